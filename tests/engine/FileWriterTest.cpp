// The background writer: order of appends, new files, back-pressure, failures and the end.

#include "engine/FileWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <functional>
#include <string>

#include "platform/Exceptions.h"
#include "tests/engine/TestFiles.h"
#include "tests/support/PortableTest.h"

namespace {

std::string Block(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(FileWriter, AppendsReachTheFileInOrderAndBuffersComeBackEmpty) {
    TTempFolder folder;
    const FileHandle file = CreateFileAnew(folder / "out");
    ASSERT_TRUE(file.IsOpen());
    std::string expected;
    {
        TFileWriter writer;
        // More than the pending limit in all, so the producer must wait for the thread at times;
        // one block alone is larger than the limit and still goes.
        const std::size_t sizes[] = {1, 300000, 7, TFileWriter::MaxPendingBytes + 5, 65536, 3, 2000000};
        char c = 'a';
        for (std::size_t n : sizes) {
            std::string bytes = Block(c, n);
            expected += bytes;
            writer.Append(file, bytes);
            EXPECT_TRUE(bytes.empty());
            ++c;
        }
        writer.Drain();
        EXPECT_EQ(ReadWholeFile(folder / "out"), expected);
        EXPECT_EQ(writer.AppendError(), 0);
    }
}

class FileWriterModes : public ::testing::TestWithParam<bool> {};

TEST_P(FileWriterModes, InterleavedBlocksAndFilesAllArriveWhateverTheBufferSizes) {
    // The pass hands over output blocks and picture files in turn, and reuses the buffers that
    // come back; sizes above and below each other and above the kept-buffer limit. Without a
    // thread the same calls write in place.
    TTempFolder folder;
    const FileHandle file = CreateFileAnew(folder / "out");
    ASSERT_TRUE(file.IsOpen());
    std::string expected;
    std::string block;
    std::string picture;
    const std::size_t blockSizes[] = {300000, 10, 2000000, 300000, 300000, 5, 700000};
    const std::size_t pictureSizes[] = {20000, 400000, 3, 1500000, 64, 300000, 20000};
    {
        TFileWriter writer(GetParam());
        for (int round = 0; round < 6; ++round) {
            for (std::size_t i = 0; i < 7; ++i) {
                const char c = static_cast<char>('a' + (round * 7 + static_cast<int>(i)) % 26);
                block.append(blockSizes[i], c);
                expected += block;
                writer.Append(file, block);
                EXPECT_TRUE(block.empty());
                picture.append(pictureSizes[i], c);
                writer.WriteNewFile(folder / ("p" + std::to_string(round) + "_" + std::to_string(i)), picture);
                EXPECT_TRUE(picture.empty());
            }
        }
        EXPECT_TRUE(writer.CommitFiles());
    }
    EXPECT_EQ(ReadWholeFile(folder / "out"), expected);
    for (int round = 0; round < 6; ++round)
        for (std::size_t i = 0; i < 7; ++i) {
            const char c = static_cast<char>('a' + (round * 7 + static_cast<int>(i)) % 26);
            EXPECT_EQ(ReadWholeFile(folder / ("p" + std::to_string(round) + "_" + std::to_string(i))),
                      std::string(pictureSizes[i], c));
        }
}

// Written buffers come back for reuse, but an output block's buffer is not handed to a new
// file: the pass would then take fresh memory for its next block.
TEST(FileWriter, OutputBuffersComeBackToAppendsOnly) {
    TTempFolder folder;
    const FileHandle file = CreateFileAnew(folder / "out");
    ASSERT_TRUE(file.IsOpen());
    TFileWriter writer;
    std::string block = Block('a', 300000);
    writer.Append(file, block);
    writer.Drain();

    std::string picture = Block('p', 1000);
    writer.WriteNewFile(folder / "pic", picture);
    EXPECT_LT(picture.capacity(), 300000u);
    EXPECT_TRUE(writer.CommitFiles());

    std::string next = Block('b', 300000);
    writer.Append(file, next);
    EXPECT_GE(next.capacity(), 300000u);
    EXPECT_TRUE(next.empty());
    writer.Drain();
    EXPECT_EQ(ReadWholeFile(folder / "out"), Block('a', 300000) + Block('b', 300000));
    EXPECT_EQ(ReadWholeFile(folder / "pic"), Block('p', 1000));
}

// New files of the same names in turn into a folder, one beside it with a shorter name and one
// inside it, made and then compared and replaced by a second writer: each lands in its own
// folder, whichever folder the writer looked names up in last.
TEST_P(FileWriterModes, NewFilesInTurnIntoSeveralFolders) {
    TTempFolder top;
    const std::string folders[] = {top / "abc/", top / "a/", top / "abc/b/"};
    for (const std::string& folder : folders)
        ASSERT_TRUE(portable::MakeFolder(folder));
    const auto content = [](std::size_t f, int i, int round) {
        return Block(static_cast<char>('a' + f), 100 + static_cast<std::size_t>(i)) + std::to_string(round * (i % 2));
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TFileWriter writer(GetParam());
        for (int i = 0; i < 6; ++i)
            for (std::size_t f = 0; f < 3; ++f) {
                std::string bytes = content(f, i, round);
                writer.WriteNewFile(folders[f] + "picture" + std::to_string(i), bytes);
            }
        EXPECT_TRUE(writer.CommitFiles());
        for (int i = 0; i < 6; ++i)
            for (std::size_t f = 0; f < 3; ++f)
                EXPECT_EQ(ReadWholeFile(folders[f] + "picture" + std::to_string(i)), content(f, i, round))
                    << folders[f];
        for (const std::string& folder : folders)
            EXPECT_EQ(Leftovers(folder), std::vector<std::string>());
    }
}

// New files reach their names only when put in place; a writer that ends without that leaves
// the older files as they were and no temporary file behind.
TEST_P(FileWriterModes, NewFilesReachTheirNamesOnlyWhenCommitted) {
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "dropped");
        TTempFolder folder;
        WriteWholeFile(folder / "old", "a much longer older content");
        {
            TFileWriter writer(GetParam());
            for (int i = 0; i < 50; ++i) {
                std::string bytes = Block(static_cast<char>('A' + i % 26), 1000 + i);
                writer.WriteNewFile(folder / ("f" + std::to_string(i)), bytes);
            }
            std::string replaced = "new";
            writer.WriteNewFile(folder / "old", replaced);
            if (commit)
                EXPECT_TRUE(writer.CommitFiles());
            else
                writer.Drain();
        }
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(ReadWholeFile(folder / ("f" + std::to_string(i))),
                      commit ? Block(static_cast<char>('A' + i % 26), 1000 + i) : "");
        EXPECT_EQ(ReadWholeFile(folder / "old"), commit ? "new" : "a much longer older content");
        EXPECT_EQ(Leftovers(folder.Path()), std::vector<std::string>());
    }
}

// A new file that cannot be made is a failure with its message; nothing is put in place then,
// and the files queued after it are passed over.
TEST_P(FileWriterModes, ANewFileThatCannotBeMadeFailsTheWhole) {
    TTempFolder folder;
    WriteWholeFile(folder / "file", "a file, not a folder");
    WriteWholeFile(folder / "older", "older");
    {
        TFileWriter writer(GetParam());
        std::string first = "first";
        writer.WriteNewFile(folder / "first", first);
        std::string replacing = "replacing";
        writer.WriteNewFile(folder / "older", replacing);
        std::string lost = "x";
        writer.WriteNewFile(folder / "file/f", lost);
        std::string after = "after";
        writer.WriteNewFile(folder / "after", after);
        EXPECT_FALSE(writer.CommitFiles());
        std::string message;
        const int notAFolder = static_cast<int>(portable::ThroughAFileCode());
        const std::string notAFolderText = portable::ThroughAFileText();
        EXPECT_EQ(writer.FileError(message), notAFolder);
        EXPECT_EQ(message, "Error creating \"" + folder / "file/f" + "\": ");
        try {
            writer.CheckFiles();
            ADD_FAILURE() << "nothing raised";
        } catch (const EWin32Error& e) {
            EXPECT_EQ(e.Message(), "Error creating \"" + folder / "file/f" + "\": " + notAFolderText);
        }
    }
    // A file put where nothing was is removed again; the older file stays as it was.
    EXPECT_FALSE(PathExists(folder / "first"));
    EXPECT_FALSE(PathExists(folder / "after"));
    EXPECT_EQ(ReadWholeFile(folder / "older"), "older");
    EXPECT_EQ(Leftovers(folder.Path()), std::vector<std::string>());
}

TEST_P(FileWriterModes, AFailedAppendIsReportedAndNewFilesStillWritten) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not writable here";
    const FileHandle full = CreateFileAnew("/dev/full");
    ASSERT_TRUE(full.IsOpen());
    TTempFolder folder;
    TFileWriter writer(GetParam());
    std::string bytes = "lost";
    writer.Append(full, bytes);
    writer.Drain();
    EXPECT_EQ(writer.AppendError(), ENOSPC);
    // New files do not depend on the appends.
    std::string picture = "still written";
    writer.WriteNewFile(folder / "p", picture);
    EXPECT_TRUE(writer.CommitFiles());
    EXPECT_EQ(ReadWholeFile(folder / "p"), "still written");
    EXPECT_EQ(writer.AppendError(), ENOSPC);
}

// A reconversion finds most files as they were: one that holds the same bytes is compared and
// left as it is (same file, same time), one that differs is replaced.
TEST_P(FileWriterModes, AFileHoldingTheSameBytesIsLeftAsItIs) {
#ifdef _WIN32
    GTEST_SKIP() << "tells a kept file by its inode, which Windows does not give";
#else
    TTempFolder folder;
    const std::string bytes = Block('s', 100000) + "end";
    const struct {
        const char* What;
        std::string Old;
        bool Kept;
    } cases[] = {
        {"same bytes", bytes, true},
        {"one byte differs", Block('s', 100000) + "enD", false},
        {"shorter", bytes.substr(1), false},
        {"longer", bytes + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string path = folder / "pic";
        WriteWholeFile(path, c.Old);
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        TFileWriter writer(GetParam());
        std::string copy = bytes;
        writer.WriteNewFile(path, copy);
        EXPECT_TRUE(writer.CommitFiles());
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_TRUE(ReadWholeFile(path) == bytes);
        EXPECT_EQ(after.st_ino == before.st_ino, c.Kept);
        EXPECT_EQ(after.st_mtime == before.st_mtime, c.Kept);
    }
#endif
}

// What stands at a new file's name: a link is replaced and its target left alone; a folder, a
// FIFO and another user's file are errors, and none is opened for writing (a FIFO would block).
TEST_P(FileWriterModes, ThingsAtANewFilesNameThatAreNoFileOfTheUsersOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "links, FIFOs and owners are POSIX matters";
#else
    TTempFolder folder;
    WriteWholeFile(folder / "victim", "victim");
    const struct {
        const char* What;
        std::function<void(const std::string&)> Plant;
        int Error; // 0: replaced
        bool NeedsRoot;
    } cases[] = {
        {"symbolic link", [&](const std::string& p) { ::symlink((folder / "victim").c_str(), p.c_str()); }, 0, false},
        {"hard link", [&](const std::string& p) { ::link((folder / "victim").c_str(), p.c_str()); }, 0, false},
        {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, EISDIR, false},
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }, EEXIST, false},
        {"another user's read-only file",
         [](const std::string& p) {
             WriteWholeFile(p, "theirs");
             ::chmod(p.c_str(), 0444);
             EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         EACCES, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.NeedsRoot && ::geteuid() != 0)
            continue; // only the superuser can give a file away
        const std::string path = folder / "BMP0000.WMF";
        c.Plant(path);
        // Large enough that a write into a FIFO would block.
        std::string bytes = Block('m', 400000);
        TFileWriter writer(GetParam());
        writer.WriteNewFile(path, bytes);
        EXPECT_EQ(writer.CommitFiles(), c.Error == 0);
        std::string message;
        EXPECT_EQ(writer.FileError(message), c.Error);
        if (c.Error == 0) {
            EXPECT_TRUE(ReadWholeFile(path) == Block('m', 400000));
        } else {
            EXPECT_EQ(message, "Error creating \"" + path + "\": ");
            if (c.Error == EACCES) {
                EXPECT_EQ(ReadWholeFile(path), "theirs");
            }
        }
        EXPECT_EQ(ReadWholeFile(folder / "victim"), "victim");
        EXPECT_EQ(Leftovers(folder.Path()), std::vector<std::string>());
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
#endif
}

// A copy is never more readable than its source: the owner reads and writes it, the group and
// others read it only where they read the source (the group only when it is the copy's own).
// A copy already there with the same bytes but wider rights is replaced.
TEST(FileWriter, CopiesAreNeverMoreReadableThanTheirSource) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits";
#else
    TTempFolder folder;
    const struct {
        const char* What;
        mode_t Source;
        bool OtherGroup;
        mode_t Copy;
    } cases[] = {
        {"private", 0600, false, 0600},
        {"private, read-only", 0400, false, 0600},
        {"readable by all, executable", 0755, false, 0644},
        {"group of the copy", 0640, false, 0640},
        {"another group", 0640, true, 0600},
        {"others but not the group", 0604, false, 0604},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.OtherGroup && ::geteuid() != 0)
            continue;
        const std::string source = folder / "linked.png";
        const std::string copy = folder / "BMP0000.png";
        WriteWholeFile(source, "png bytes");
        ASSERT_EQ(::chmod(source.c_str(), c.Source), 0);
        if (c.OtherGroup) {
            ASSERT_EQ(::chown(source.c_str(), ::geteuid(), 65534), 0);
        }
        // An older copy with the same bytes, readable by all.
        WriteWholeFile(copy, "png bytes");
        ::chmod(copy.c_str(), 0666);
        const FileHandle in = OpenFileForReading(source);
        TFileWriter writer;
        writer.CopyNewFile(in, copy);
        EXPECT_TRUE(writer.CommitFiles());
        EXPECT_EQ(ReadWholeFile(copy), "png bytes");
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.Copy);
        ::unlink(source.c_str());
        ::unlink(copy.c_str());
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(BackgroundAndInPlace, FileWriterModes, ::testing::Bool());

TEST(FileWriter, AnUnusedWriterStartsNoThreadAndEndsAtOnce) {
    TFileWriter writer;
    writer.Drain();
    EXPECT_EQ(writer.AppendError(), 0);
}

} // namespace
