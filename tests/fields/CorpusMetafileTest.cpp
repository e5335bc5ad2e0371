// Every placeable metafile written from the real documents must open in an independent
// reader (wmf2svg) and carry a correct header.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/fields/FieldsTestSupport.h"

extern char** environ;

using namespace fieldstest;

namespace {

const char* const Reader = "/usr/bin/wmf2svg";

// Runs the reader on `wmf` with its output in `svg` and its error report in `errors`; gives
// the exit status, -1 when it did not run or ended by a signal. No shell: the paths are
// passed as arguments.
int RunReader(const std::string& wmf, const std::string& svg, const std::string& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string a0 = Reader, a1 = "-o", a2 = svg, a3 = wmf;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, Reader, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint32_t Le32(const std::string& d, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(d.data()) + at;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Walks the records behind the metafile header: every record at least three words long and
// inside the file, up to the end record (function 0). Word may pad the data behind it.
bool RecordsReachTheEnd(const std::string& file) {
    std::size_t pos = 22 + 18;
    while (pos + 6 <= file.size()) {
        const std::uint32_t words = Le32(file, pos);
        const unsigned function =
            static_cast<unsigned char>(file[pos + 4]) | (static_cast<unsigned char>(file[pos + 5]) << 8);
        if (words < 3 || pos + 2 * static_cast<std::size_t>(words) > file.size())
            return false;
        if (function == 0)
            return true;
        pos += 2 * static_cast<std::size_t>(words);
    }
    return false;
}

TEST(CorpusMetafiles, OpenInAnIndependentReader) {
    if (!std::filesystem::is_directory(QUILLAN_CORPUS))
        GTEST_SKIP() << "corpus folder absent: " << QUILLAN_CORPUS;
    if (::access(Reader, X_OK) != 0)
        GTEST_SKIP() << Reader << " not installed (Debian package libwmf-bin)";

    std::vector<std::string> documents;
    for (auto& e : std::filesystem::directory_iterator(QUILLAN_CORPUS))
        if (e.path().extension() == ".rtf")
            documents.push_back(e.path().string());
    std::sort(documents.begin(), documents.end());

    int checked = 0;
    int empty = 0;
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        TempFolder work, images;
        ASSERT_TRUE(work.Valid() && images.Valid());
        int count = -1;
        EXPECT_NO_THROW(ConvertRtfToHelp(document, work / "out.RT2", work / "out.HPJ", work / "out.HLP",
                                         work / "out.CNT", images.Prefix(), count));
        for (const std::string& name : Listing(images.Path())) {
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".WMF") != 0)
                continue;
            SCOPED_TRACE(name);
            const std::string data = ReadAll(images / name);
            ASSERT_GE(data.size(), 22u + 18u); // header and the metafile's own header
            const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
            EXPECT_EQ(Hex(data.substr(0, 4)), "D7 CD C6 9A");
            EXPECT_EQ(bytes[20] | (bytes[21] << 8), PlaceableHeaderChecksum(bytes));
            EXPECT_EQ(Hex(data.substr(22, 4)), "01 00 09 00");
            EXPECT_TRUE(RecordsReachTheEnd(data));
            const std::string svg = work / "out.svg";
            const std::string errors = work / "errors.txt";
            const int status = RunReader(images / name, svg, errors);
            if (status == 0) {
                EXPECT_FALSE(ReadAll(svg).empty());
            } else {
                // The reader plays every record before it sizes the drawing; a metafile that
                // draws nothing (an equation's empty frame) is refused only at that point.
                const std::string report = ReadAll(errors);
                EXPECT_NE(report.find("bounding box has null or negative size"), std::string::npos) << report;
                EXPECT_EQ(report.find("player.c"), std::string::npos) << report;
                ++empty;
            }
            std::filesystem::remove(svg);
            ++checked;
        }
    }
    // The corpus holds metafile pictures; a run that wrote none checked nothing.
    EXPECT_GT(checked, 0);
    std::printf("metafiles checked: %d, of which draw nothing: %d\n", checked, empty);
}

} // namespace

#else

#include <gtest/gtest.h>

TEST(CorpusMetafiles, SkippedOnWindows) {
    GTEST_SKIP() << "the independent metafile reader (wmf2svg of libwmf) is a Linux program; the Windows build writes "
                    "the same metafiles, which the comparison with the Linux build checks";
}

#endif
