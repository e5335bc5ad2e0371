// The background writer: order of appends, new files, back-pressure, failures and the end.

#include "engine/FileWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "tests/engine/TestFiles.h"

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
    writer.Drain();

    std::string next = Block('b', 300000);
    writer.Append(file, next);
    EXPECT_GE(next.capacity(), 300000u);
    EXPECT_TRUE(next.empty());
    writer.Drain();
    EXPECT_EQ(ReadWholeFile(folder / "out"), Block('a', 300000) + Block('b', 300000));
    EXPECT_EQ(ReadWholeFile(folder / "pic"), Block('p', 1000));
}

TEST(FileWriter, NewFilesAreCompleteWhenTheWriterEndsWithoutDrain) {
    TTempFolder folder;
    WriteWholeFile(folder / "old", "a much longer older content");
    {
        TFileWriter writer;
        for (int i = 0; i < 50; ++i) {
            std::string bytes = Block(static_cast<char>('A' + i % 26), 1000 + i);
            writer.WriteNewFile(folder / ("f" + std::to_string(i)), bytes);
        }
        std::string replaced = "new";
        writer.WriteNewFile(folder / "old", replaced);
        // A file that cannot be created is passed over without a word.
        std::string lost = "x";
        writer.WriteNewFile(folder / "missing-folder/f", lost);
    }
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ReadWholeFile(folder / ("f" + std::to_string(i))), Block(static_cast<char>('A' + i % 26), 1000 + i));
    EXPECT_EQ(ReadWholeFile(folder / "old"), "new");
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
    writer.Drain();
    EXPECT_EQ(ReadWholeFile(folder / "p"), "still written");
    EXPECT_EQ(writer.AppendError(), ENOSPC);
}

INSTANTIATE_TEST_SUITE_P(BackgroundAndInPlace, FileWriterModes, ::testing::Bool());

TEST(FileWriter, AnUnusedWriterStartsNoThreadAndEndsAtOnce) {
    TFileWriter writer;
    writer.Drain();
    EXPECT_EQ(writer.AppendError(), 0);
}

} // namespace
