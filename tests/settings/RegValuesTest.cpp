// The four typed values over the hive, and the low-level key and value operations under them.
#include "settings/WinTools.h"

#include <climits>

#include "TempHive.h"

namespace {

using RegValues = TempHive;

// The explicit size keeps embedded zero bytes; building a string from a char pointer alone would
// stop at the first zero. For example, Bytes("abc\0", 4) has size 4.
std::string Bytes(const char* data, std::size_t size) {
    return std::string(data, size);
}

// Reading from a missing key returns the default and creates neither the key nor the hive file.
TEST_F(RegValues, MissingKeyGivesDefaultsAndIsNotCreated) {
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCW", "fallback"), "fallback");
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "RUN", -7), -7);
    EXPECT_FALSE(KeyPresent(AppKey));
    EXPECT_FALSE(HiveExists());

    // A sibling key exists, the asked one still does not, and reading leaves the file as it was.
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Other", "X", "1"));
    // The snapshot is taken after the sibling key exists, so the check below proves that the
    // failed reads leave the file byte-identical.
    std::string before = ReadHive();
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCW", "fallback"), "fallback");
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "RUN", 3), 3);
    EXPECT_FALSE(KeyPresent(AppKey));
    EXPECT_EQ(ReadHive(), before);
}

// When the key exists but the value does not, the caller's default comes back, as it does for a
// missing key.
TEST_F(RegValues, MissingValueInExistingKeyGivesDefault) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "HCW", "x"));
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCOPTIONS", "/c"), "/c");
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "RUN", 42), 42);
}

// How each stored form reads through RegReadString with the default "DEFAULT".
TEST_F(RegValues, TextReadsByStoredForm) {
    // Each case stores raw bytes under a given type and states the text that reading it should
    // give.
    struct Case {
        const char* what;
        std::uint32_t type;
        std::string data;
        std::string expected;
    } cases[] = {
        {"plain text", REG_SZ, Bytes("abc\0", 4), "abc"},
        {"expandable text is returned unexpanded", REG_EXPAND_SZ, Bytes("%TEMP%\\x\0", 9), "%TEMP%\\x"},
#ifndef _WIN32
        // The real registry keeps texts set through the ANSI functions as Unicode, and gives a
        // text without its terminating zero back whole.
        {"text without terminating zero loses its last character", REG_SZ, "abc", "ab"},
#endif
        {"empty data is the empty text", REG_SZ, "", ""},
        {"a single zero byte is the empty text", REG_SZ, Bytes("\0", 1), ""},
        {"an inner zero byte is kept", REG_SZ, Bytes("a\0b\0", 4), Bytes("a\0b", 3)},
        {"an integer is the default", REG_DWORD, Bytes("\1\0\0\0", 4), "DEFAULT"},
        {"binary data is the default", REG_BINARY, Bytes("ab\0", 3), "DEFAULT"},
        {"a string list is the default", REG_MULTI_SZ, Bytes("a\0\0", 3), "DEFAULT"},
    };
    // Every case reuses the value "V", so each SetRaw replaces both the type and the data of the
    // case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetRaw goes through the low-level operations, so it can store type and byte combinations
        // that the typed writers never produce.
        SetRaw(AppKey, "V", c.type, c.data);
        // Only the two text types are read, and they lose one final byte. For example, "abc\0"
        // gives "abc", and on the emulated hive "abc" gives "ab". Empty data stays empty, and any
        // other type returns the default.
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "V", "DEFAULT"), c.expected);
    }
}

// How each stored form reads through RegReadInteger with the default 777.
TEST_F(RegValues, IntegerReadsByStoredForm) {
    // Only REG_DWORD data is read, little-endian. For example, 01 02 00 00 gives 0x201 = 513, and
    // fe ff ff ff gives -2. Data of two bytes, 05 01, reads zero-extended as 0x105 = 261. Eight
    // bytes give the default.
    struct Case {
        const char* what;
        std::uint32_t type;
        std::string data;
        int expected;
    } cases[] = {
        {"little-endian dword", REG_DWORD, Bytes("\x01\x02\x00\x00", 4), 0x201},
        {"negative dword", REG_DWORD, Bytes("\xfe\xff\xff\xff", 4), -2},
        {"text holding a number is the default", REG_SZ, Bytes("12\0", 3), 777},
        {"a dword longer than 4 bytes is the default", REG_DWORD, Bytes("\1\0\0\0\0\0\0\0", 8), 777},
        {"binary of 4 bytes is the default", REG_BINARY, Bytes("\1\0\0\0", 4), 777},
        {"a short dword reads zero-extended", REG_DWORD, Bytes("\x05\x01", 2), 0x105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRaw(AppKey, "V", c.type, c.data);
        EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "V", 777), c.expected);
    }
}

// The texts hold backslashes, quotes, high bytes, line breaks, trailing blanks and text shaped
// like the hive's own lines. Each must come back byte for byte.
TEST_F(RegValues, TextsRoundTripByteForByte) {
    const std::string texts[] = {
        "",
        "C:\\Program Files\\Help Workshop\\hcw.exe",
        "say \"hi\" \\\\server\\share\\",
        "caf\xe9 \x80\xff na\xefve",
        "two\r\nlines\nand a tab\t",
        "trailing blanks   ",
        "@=[HKEY_CURRENT_USER\\x]",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "T", text));
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "T", "DEFAULT"), text);

        // Stored as REG_SZ with exactly one terminating zero.
        HKEY key = nullptr;
        ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, AppKey, &key), RegOk);
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        // A null buffer asks only for the type and size. The size is the text length plus one
        // terminating zero, so the empty text stores 1 byte.
        EXPECT_EQ(RegistryQueryValue(key, "T", &type, nullptr, &size), RegOk);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(size, text.size() + 1);
        RegistryCloseKey(key);
    }
}

TEST_F(RegValues, IntegersRoundTrip) {
    // INT_MIN and INT_MAX test both ends of the range.
    for (int value : {0, 1, -1, -123456, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "RUN", value));
        EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "RUN", 99), value);
    }
    // Stored as the 32-bit two's complement, as the Registry Editor shows it.
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "RUN", -2));
    EXPECT_NE(ReadHive().find("\"RUN\"=dword:fffffffe\n"), std::string::npos);
}

// Writing creates every missing key on the path. A trailing backslash is ignored, and any letter
// case finds the key.
TEST_F(RegValues, WriteCreatesTheWholeKeyPath) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\A\\B\\C\\", "S", "deep"));
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, "Software\\A\\B2", "I", 5));
    for (const char* path : {"Software", "Software\\A", "Software\\A\\B", "Software\\A\\B\\C", "software\\a\\b\\c\\"})
        EXPECT_TRUE(KeyPresent(path)) << path;
    // Creating B2 under A does not make any other child of A.
    EXPECT_FALSE(KeyPresent("Software\\A\\C"));
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, "Software\\A\\B\\C", "S", ""), "deep");
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, "Software\\A\\B2\\", "I", 0), 5);
}

TEST_F(RegValues, KeyAndValueNamesIgnoreLetterCase) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "File1", "a"));
    // The names differ only in letter case, so this write replaces the value above. The data
    // becomes "b", but the key and value keep their first spellings, as the hive text below shows.
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "SOFTWARE\\velmora\\QUILLAN", "FILE1", "b"));
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, "software\\VELMORA\\quillan\\", "file1", ""), "b");
    // One value under one key: the stored spellings stay.
    EXPECT_EQ(ReadHive(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Velmora\\Quillan]\n\"File1\"=\"b\"\n");
}

// When the hive path is a folder, writes return false, reads give the default, and the folder is
// left in place.
TEST_F(RegValues, WritesFailWithoutChangingAnythingWhenTheHiveCannotBeRead) {
#ifdef _WIN32
    GTEST_SKIP() << "a hive file that cannot be read is the emulated hive's case";
#endif
    // The hive path is a folder: nothing can be read, and nothing may replace it.
    std::filesystem::create_directory(FHive);
    EXPECT_FALSE(RegWriteString(HKEY_CURRENT_USER, AppKey, "HCW", "x"));
    EXPECT_FALSE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "RUN", 1));
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCW", "d"), "d");
    EXPECT_TRUE(std::filesystem::is_directory(FHive));
}

using RegistryOps = TempHive;

// The query follows a size protocol. A null buffer reports the needed size; a buffer one byte
// short gets RegMoreData with the needed 7. A large enough buffer gets RegOk, with the size cut to
// the 7 bytes stored rather than the 16 offered.
TEST_F(RegistryOps, QueryReportsSizeWithoutBufferAndFailsOnTooSmallOne) {
    SetRaw(AppKey, "V", REG_EXPAND_SZ, Bytes("abcdef\0", 7));
    HKEY key = nullptr;
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, AppKey, &key), RegOk);

    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(RegistryQueryValue(key, "V", &type, nullptr, &size), RegOk);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(size, 7u);

    std::uint8_t buffer[16] = {};
    size = 6;
    EXPECT_EQ(RegistryQueryValue(key, "V", &type, buffer, &size), RegMoreData);
    EXPECT_EQ(size, 7u);

    size = sizeof buffer;
    EXPECT_EQ(RegistryQueryValue(key, "V", &type, buffer, &size), RegOk);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), Bytes("abcdef\0", 7));

    // An unknown value name gives RegNotFound, even when the key opens fine.
    EXPECT_EQ(RegistryQueryValue(key, "missing", &type, nullptr, &size), RegNotFound);
    EXPECT_EQ(RegistryCloseKey(key), RegOk);
}

// Opening a missing key fails without creating it and leaves the handle null. No hive file
// appears.
TEST_F(RegistryOps, OpenNeverCreatesAndKeysOpenRelativeToKeys) {
    HKEY key = nullptr;
    EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, "Software\\Nothing", &key), RegNotFound);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(HiveExists());

    HKEY software = nullptr;
    ASSERT_EQ(RegistryCreateKey(HKEY_CURRENT_USER, "Software", &software), RegOk);
    HKEY app = nullptr;
    // The path is relative to the opened key, so this creates Software\Velmora\Quillan, the key
    // that AppKey names.
    ASSERT_EQ(RegistryCreateKey(software, "Velmora\\Quillan", &app), RegOk);
    const std::uint8_t one[4] = {1, 0, 0, 0};
    ASSERT_EQ(RegistrySetValue(app, "RUN", REG_DWORD, one, 4), RegOk);
    RegistryCloseKey(app);
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "RUN", 0), 1);

    HKEY opened = nullptr;
    // Relative opening ignores letter case and a trailing backslash. Quillan is not a direct child
    // of Software, so the next open fails.
    ASSERT_EQ(RegistryOpenKey(software, "velmora\\", &opened), RegOk);
    RegistryCloseKey(opened);
    EXPECT_EQ(RegistryOpenKey(software, "Quillan", &opened), RegNotFound);
    RegistryCloseKey(software);
}

TEST_F(RegistryOps, MalformedPathsAndHandlesAreRefused) {
    HKEY key = nullptr;
#ifdef _WIN32
    // The real registry takes empty parts and line breaks in names; only a leading "\" is refused.
    const std::vector<const char*> malformed = {"\\Software"};
#else
    // The emulated hive refuses a leading backslash, an empty part and a line break. Create and
    // open both report RegBadPath.
    const std::vector<const char*> malformed = {"\\Software", "Software\\\\Velmora", "a\nb"};
#endif
    for (const char* path : malformed) {
        SCOPED_TRACE(path);
        EXPECT_EQ(RegistryCreateKey(HKEY_CURRENT_USER, path, &key), RegBadPath);
        EXPECT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, path, &key), RegBadPath);
    }
#ifndef _WIN32
    // The typed writers return false for the same faults, whether in the key path or in the value
    // name.
    EXPECT_FALSE(RegWriteString(HKEY_CURRENT_USER, "a\\\\b", "X", "y"));
    EXPECT_FALSE(RegWriteString(HKEY_CURRENT_USER, AppKey, "line\nbreak", "y"));
#endif
    // A null handle is refused by open and close alike. Closing the predefined root succeeds.
    EXPECT_EQ(RegistryOpenKey(nullptr, "Software", &key), RegInvalidHandle);
    EXPECT_EQ(RegistryCloseKey(nullptr), RegInvalidHandle);
    EXPECT_EQ(RegistryCloseKey(HKEY_CURRENT_USER), RegOk);
}

// RegistryOpenKey gives a handle for reading only. Setting a value through it returns
// RegAccessDenied and leaves the stored text as it was.
TEST_F(RegistryOps, KeyOpenedForReadingCannotChangeValues) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "HCW", "old"));
    HKEY key = nullptr;
    ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, AppKey, &key), RegOk);
    const std::uint8_t text[] = "new";
    EXPECT_EQ(RegistrySetValue(key, "HCW", REG_SZ, text, sizeof text), RegAccessDenied);
    RegistryCloseKey(key);
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "HCW", ""), "old");
}

// The empty name is the key's default value, written as @= in the hive text. A value literally
// named "@" is quoted, so the two never collide.
TEST_F(RegistryOps, DefaultValueIsNotTheValueNamedAt) {
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "", "default"));
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "@", "at"));
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "", "-"), "default");
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "@", "-"), "at");
    EXPECT_EQ(ReadHive(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Velmora\\Quillan]\n@=\"default\"\n\"@\"=\"at\"\n");
}

} // namespace
