// The hive file itself: what it looks like, hand-written files, and damaged files.
#ifndef _WIN32

#include "platform/RegistryHive.h"
#include "settings/WinTools.h"

#include <optional>
#include <random>

#include "TempHive.h"

namespace {

using HiveFile = TempHive;

// Window settings are a subkey of the application key; EntryEnd finds its entries by searching
// only after the window section's header, because the application key may hold values with the
// same names.
const std::string WindowKey = AppKey + "Window";

// Reads in binary mode so CR LF line ends stay as written. A missing file yields an empty string,
// which HandWrittenFileIsRead checks for first.
std::string Fixture(const char* name) {
    std::ifstream in(std::string(QUILLAN_TEST_DATA) + "/settings/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces only the first occurrence. A missing pattern is reported as a test failure, and the
// text is left as it was, so the later comparison fails with a readable diff.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Pins the exact output: the REGEDIT4 header, one section per key separated by blank lines, and
// backslashes and quotes escaped in strings. Integers are written as dword with eight hex digits.
// Values that are not plain NUL-terminated strings are written as hex(type) byte lists so their
// bytes survive exactly: the expand string, and the REG_SZ "ab" stored without a NUL.
TEST_F(HiveFile, WrittenFileIsPlainRegistryEditorText) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "FILE1", "/home/ann/Guide.rtf"));
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "HCW", "C:\\Program Files\\Help Workshop\\hcw.exe"));
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "HCOPTIONS", "/c \"quoted\""));
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "RUN", 1));
    SetRaw(AppKey, "Expand", REG_EXPAND_SZ, std::string("%T%\0", 4));
    SetRaw(AppKey, "Cut", REG_SZ, "ab");
    // An empty value name is the key's default value, which the file writes as @.
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Velmora\\Other", "", "x"));
    EXPECT_EQ(ReadHive(), "REGEDIT4\n"
                          "\n"
                          "[HKEY_CURRENT_USER\\Software\\Velmora\\Quillan]\n"
                          "\"FILE1\"=\"/home/ann/Guide.rtf\"\n"
                          "\"HCW\"=\"C:\\\\Program Files\\\\Help Workshop\\\\hcw.exe\"\n"
                          "\"HCOPTIONS\"=\"/c \\\"quoted\\\"\"\n"
                          "\"RUN\"=dword:00000001\n"
                          "\"Expand\"=hex(2):25,54,25,00\n"
                          "\"Cut\"=hex(1):61,62\n"
                          "\n"
                          "[HKEY_CURRENT_USER\\Software\\Velmora\\Other]\n"
                          "@=\"x\"\n");
}

// Multiplying by 7 and narrowing to char spreads 300 bytes over many values. As hex pairs that is
// about 900 characters, so the writer must break lines with a trailing backslash and keep each
// line within 80 columns. The value must still read back byte for byte.
TEST_F(HiveFile, LongDataIsWrappedOntoContinuationLines) {
    std::string data;
    for (int i = 0; i < 300; ++i)
        data.push_back(static_cast<char>(i * 7));
    SetRaw(AppKey, "Blob", REG_BINARY, data);
    std::string text = ReadHive();
    std::istringstream lines(text);
    std::string line;
    int continued = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 80u) << line;
        continued += !line.empty() && line.back() == '\\';
    }
    EXPECT_GT(continued, 2);

    HKEY key = nullptr;
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, AppKey, &key), RegOk);
    // The buffer of 400 bytes holds the 300 bytes. size goes in as the capacity and comes back as
    // the stored length.
    std::vector<std::uint8_t> buffer(400);
    std::uint32_t type = 0;
    auto size = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(RegistryQueryValue(key, "Blob", &type, buffer.data(), &size), RegOk);
    RegistryCloseKey(key);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), size), data);
}

// Reads of the hand-written fixture, with LF and with CR LF line ends.
TEST_F(HiveFile, HandWrittenFileIsRead) {
    std::string lf = Fixture("handwritten.reg");
    ASSERT_FALSE(lf.empty());
    // Each LF becomes CR LF, so the loop below runs the same reads on both line-end styles.
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    for (const std::string& text : {lf, crlf}) {
        SCOPED_TRACE(&text == &lf ? "LF" : "CR LF");
        WriteHive(text);
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCW", ""), "C:\\Tools\\Help Workshop\\hcw.exe");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "hcoptions", ""), "/c /m");
        EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "RUN", 0), 42);
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "", ""), "the default");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "FILE3", ""), "C:\\Docs\\A & B.rtf");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "Loose", ""), "C:\\Temp\\x");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "Path", ""), "%TEMP%\\quillan");
        // Each of these names gives the caller's default. The fixture marks "Gone" with a =-
        // deletion line (see the Replace in the next test), so it reads as absent.
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "Blob", "d"), "d");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "Gone", "d"), "d");
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "FILE2", "d"), "d");
        EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, WindowKey, "Left", 0), 16);
        EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, WindowKey, "Width", 0), 500);
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, WindowKey, "Caption", ""), "Nalliuq \"main\"");
        // The other root is kept but is not the current user's.
        EXPECT_FALSE(KeyPresent("HKEY_LOCAL_MACHINE"));
        // A key that the file does not contain reads as the default.
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, "Software\\Velmora\\Quillan\\Missing", "HCW", "d"), "d");
    }
}

TEST_F(HiveFile, WriteChangesOnlyItsOwnLinesOfAHandWrittenFile) {
    std::string original = Fixture("handwritten.reg");
    WriteHive(original);
    // Written under a lowercase name, yet the expected text keeps the existing "HCW" line, only
    // with new data. Name matching therefore ignores case and keeps the name as first written.
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "hcw", "E:\\hcw.exe"));
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "NEW", 7));
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "Gone", "back"));
    // Storing what is already stored leaves the file alone.
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, WindowKey, "Left", 16));

    std::string expected =
        Replace(original, "\"HCW\"=\"C:\\\\Tools\\\\Help Workshop\\\\hcw.exe\"\n", "\"HCW\"=\"E:\\\\hcw.exe\"\n");
    // Writing "Gone" replaces its deletion line in place. The new value NEW appears directly after
    // it in the expected text.
    expected = Replace(expected, "\"Gone\"=-\n", "\"Gone\"=\"back\"\n\"NEW\"=dword:00000007\n");
    EXPECT_EQ(ReadHive(), expected);
    // The hand-written file parses without damage, so no damaged copy may be made.
    EXPECT_FALSE(std::filesystem::exists(FHive + ".damaged"));
}

// A value as a test reads it back, or nothing when the read gave the default.
struct StoredValue {
    // Key path under HKEY_CURRENT_USER.
    std::string key;
    std::string name;
    // Registry type; ReadRaw treats a different stored type as absent.
    std::uint32_t type;
    // Raw bytes, including any terminating NUL.
    std::string data;
};

// Queries twice: first with a null buffer to learn the size, then into a buffer of that size. It
// returns nothing if the key or value is missing, the type differs, or the second read fails.
std::optional<std::string> ReadRaw(const StoredValue& v) {
    HKEY key = nullptr;
    if (RegistryOpenKey(HKEY_CURRENT_USER, v.key, &key) != RegOk)
        return std::nullopt;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::optional<std::string> result;
    if (RegistryQueryValue(key, v.name, &type, nullptr, &size) == RegOk && type == v.type) {
        std::string data(size, '\0');
        if (RegistryQueryValue(key, v.name, &type, reinterpret_cast<std::uint8_t*>(data.data()), &size) == RegOk)
            result = data;
    }
    RegistryCloseKey(key);
    return result;
}

// Covers escaped strings, a DWORD with its top bit set, an expand string, a value in the subkey
// and a default value. It also covers a 70-byte binary value: "hex:" plus 70 times three
// characters is more than 80 columns, so it wraps.
std::vector<StoredValue> SampleValues() {
    std::string longData;
    for (int i = 0; i < 70; ++i)
        longData.push_back(static_cast<char>(i));
    return {
        {AppKey, "HCW", REG_SZ, std::string("C:\\Program Files\\hcw.exe\0", 25)},
        {AppKey, "RUN", REG_DWORD, std::string("\x01\x00\x00\x80", 4)},
        {AppKey, "FILE1", REG_SZ, std::string("/home/ann/a \"b\".rtf\0", 20)},
        {AppKey, "Expand", REG_EXPAND_SZ, std::string("%HOME%\0", 7)},
        {AppKey, "Long", REG_BINARY, longData},
        {WindowKey, "Left", REG_DWORD, std::string("\x10\x00\x00\x00", 4)},
        {WindowKey, "", REG_SZ, std::string("x\0", 2)},
    };
}

// Where the file text of a value ends (its last line end), or npos.
std::size_t EntryEnd(const std::string& text, const StoredValue& v) {
    // The default value's entry starts with @=, and any other entry starts with its quoted name
    // followed by =.
    std::string head = (v.name.empty() ? std::string("@") : "\"" + v.name + "\"") + "=";
    std::size_t at = v.key == WindowKey ? text.find(head, text.find("Quillan\\Window]")) : text.find(head);
    // A line end right after a backslash continues the entry, so the entry ends at the first line
    // end not preceded by one. If at is npos, find returns npos and so does the function. The lf
    // == 0 check keeps text[lf - 1] in range.
    for (std::size_t lf = text.find('\n', at); lf != std::string::npos; lf = text.find('\n', lf + 1))
        if (lf == 0 || text[lf - 1] != '\\')
            return lf;
    return std::string::npos;
}

// The file cut after every byte: no read gives a wrong value, every value whose text is
// complete reads back, and the next write keeps those values, drops the rest and keeps a copy.
TEST_F(HiveFile, FileCutAnywhereNeverGivesWrongValues) {
    std::vector<StoredValue> values = SampleValues();
    for (const StoredValue& v : values)
        SetRaw(v.key, v.name, v.type, v.data);
    const std::string good = ReadHive();

    // Each prefix from 0 bytes up to one byte short of the whole file is tried.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        std::string prefix = good.substr(0, cut);
        WriteHive(prefix);
        std::vector<std::optional<std::string>> before;
        for (const StoredValue& v : values) {
            std::optional<std::string> got = ReadRaw(v);
            if (got) {
                EXPECT_EQ(*got, v.data) << v.name;
            }
            // EntryEnd < cut means the entry's final LF lies inside the prefix, so the value is
            // complete and must be readable.
            if (EntryEnd(good, v) < cut) {
                EXPECT_TRUE(got.has_value()) << v.name;
            }
            before.push_back(got);
        }

        // A write to an unrelated key forces the cut file to be rewritten.
        ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, "Software\\After", "Cut", 1));
        std::string rewritten = ReadHive();
        EXPECT_FALSE(hive::Parse(rewritten).damaged) << rewritten;
        // The rewrite must keep exactly what was readable before it, neither adding nor losing
        // values.
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(ReadRaw(values[i]), before[i]) << values[i].name;
        EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, "Software\\After", "Cut", 0), 1);

        bool damaged = hive::Parse(prefix).damaged;
        // A copy must exist exactly when the prefix itself parses as damaged, and it must hold the
        // prefix unchanged.
        EXPECT_EQ(std::filesystem::exists(FHive + ".damaged"), damaged);
        if (damaged) {
            EXPECT_EQ(ReadText(FHive + ".damaged"), prefix);
        }
        // Removing the copy makes the next cut start without one. Otherwise the next copy would go
        // to a numbered name, as the next-but-one test shows.
        std::filesystem::remove(FHive + ".damaged");
    }
}

TEST_F(HiveFile, RandomBytesGiveDefaultsAndAreKeptAsACopy) {
    // A fixed seed makes every run use the same junk.
    std::mt19937 random(20240611);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // The length is between 1 and 3000 bytes.
        std::string junk(1 + random() % 3000, '\0');
        // About one byte in seven is an LF, so the junk splits into many lines.
        for (char& c : junk)
            c = static_cast<char>(random() % 7 == 0 ? '\n' : random() % 256);
        WriteHive(junk);
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCW", "d"), "d");
        EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "RUN", 5), 5);
        EXPECT_FALSE(KeyPresent(AppKey));

        ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "HCW", "new"));
        // Only blank and comment lines of the junk can survive; the rest is in the copy.
        std::string rewritten = ReadHive();
        // The rewrite starts with the header, whatever the junk held.
        EXPECT_EQ(rewritten.compare(0, 9, "REGEDIT4\n"), 0);
        EXPECT_FALSE(hive::Parse(rewritten).damaged);
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCW", "d"), "new");
        // The copy is the junk byte for byte.
        EXPECT_EQ(ReadText(FHive + ".damaged"), junk);
        std::filesystem::remove(FHive + ".damaged");
    }
}

TEST_F(HiveFile, DamagedLinesAmongGoodOnesLoseOnlyThemselves) {
    // HCW and HCOPTIONS are well formed. The lines between them break in different ways: an
    // unclosed quote, control bytes, a dword of nine hex digits, and hex bytes of one digit. The
    // rewrite below keeps only the two good values plus the new RUN.
    std::string text = "REGEDIT4\n"
                       "\n"
                       "[HKEY_CURRENT_USER\\Software\\Velmora\\Quillan]\n"
                       "\"HCW\"=\"kept\"\n"
                       "\"Broken\"=\"no closing quote\n"
                       "\x01\x02garbage\xff\n"
                       "\"RUN\"=dword:123456789\n"
                       "\"Odd\"=hex:1,2\n"
                       "\"HCOPTIONS\"=\"/x\"\n";
    WriteHive(text);
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCW", ""), "kept");
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCOPTIONS", ""), "/x");
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "Broken", "d"), "d");
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "RUN", 9), 9);

    // A second damage later does not overwrite the first copy.
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "RUN", 1));
    EXPECT_EQ(ReadHive(), "REGEDIT4\n"
                          "\n"
                          "[HKEY_CURRENT_USER\\Software\\Velmora\\Quillan]\n"
                          "\"HCW\"=\"kept\"\n"
                          "\"HCOPTIONS\"=\"/x\"\n"
                          "\"RUN\"=dword:00000001\n");
    EXPECT_EQ(ReadText(FHive + ".damaged"), text);
    // Appending an unterminated name damages the file a second time.
    WriteHive(ReadHive() + "\"cut");
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "RUN", 2));
    EXPECT_EQ(ReadText(FHive + ".damaged"), text);
    // The second copy goes to .damaged.1, while the first copy stays unchanged.
    EXPECT_NE(ReadText(FHive + ".damaged.1").find("\"cut"), std::string::npos);
}

// Only .new- files named after the hive are removed. A file with the same suffix but another base
// name is left alone.
TEST_F(HiveFile, LeftoverNewFilesOfAKilledWriterAreRemovedByTheNextWrite) {
    std::ofstream(FHive + ".new-AbC123") << "half";
    std::ofstream(FDir + "/unrelated.new-AbC123") << "not ours";
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "RUN", 1));
    EXPECT_FALSE(std::filesystem::exists(FHive + ".new-AbC123"));
    EXPECT_TRUE(std::filesystem::exists(FDir + "/unrelated.new-AbC123"));
}

// Where the hive lives when QUILLAN_REGISTRY does not say.
TEST_F(HiveFile, HiveFileLocation) {
    // The hive path and environment are saved so they can be restored at the end. Other tests rely
    // on QUILLAN_REGISTRY pointing at the fixture's hive.
    std::string saved = FHive;
    const char* oldHome = std::getenv("HOME");
    std::string home = oldHome ? oldHome : "";
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    std::string xdg = oldXdg ? oldXdg : "";

    // Each case sets or unsets the two variables and names the path expected. HOME is fixed to a
    // folder under FDir for the fallback cases.
    struct Case {
        const char* what;
        const char* registry;
        const char* xdgConfig;
        std::string expected;
    } cases[] = {
        {"explicit file", "/x/y.reg", "/cfg", "/x/y.reg"},
        {"config folder", nullptr, "/cfg", "/cfg/quillan/registry.reg"},
        {"empty variable is unset", "", "", FDir + "/home/.config/quillan/registry.reg"},
        {"relative config folder is ignored", nullptr, "rel", FDir + "/home/.config/quillan/registry.reg"},
    };
    ::setenv("HOME", (FDir + "/home").c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null pointer in a case means the variable is unset.
        c.registry ? ::setenv("QUILLAN_REGISTRY", c.registry, 1) : ::unsetenv("QUILLAN_REGISTRY");
        c.xdgConfig ? ::setenv("XDG_CONFIG_HOME", c.xdgConfig, 1) : ::unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(RegistryHivePath(), c.expected);
    }

    // The folders of the hive are made by the first write.
    ::unsetenv("QUILLAN_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", (FDir + "/config").c_str(), 1);
    // With no explicit file, the first write must create the config folder's quillan directory and
    // the file in it.
    EXPECT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "RUN", 1));
    EXPECT_TRUE(std::filesystem::is_regular_file(FDir + "/config/quillan/registry.reg"));

    // Restores HOME and XDG_CONFIG_HOME, unsetting them if they were unset before.
    oldHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
    oldXdg ? ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("QUILLAN_REGISTRY", saved.c_str(), 1);
}

} // namespace

#else

#include <gtest/gtest.h>

// This test only reports the skip, so the suite still lists HiveFile on Windows.
TEST(HiveFile, SkippedOnWindows) {
    GTEST_SKIP() << "the emulated hive file exists only on Linux; Windows has the real registry";
}

#endif
