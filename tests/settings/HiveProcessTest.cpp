// Several running copies writing one hive at the same time, and a writer killed mid-write.
#ifndef _WIN32

#include "platform/RegistryHive.h"
#include "settings/WinTools.h"

#include <csignal>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include "TempHive.h"

namespace {

using HiveProcesses = TempHive;

int ExitCode(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string LongText(int round, int i) {
    return "R" + std::to_string(round) + "#" + std::to_string(i) + std::string(600, 'x');
}

TEST_F(HiveProcesses, TwoWritersAtOnceLoseNoValue) {
    constexpr int PerWriter = 500;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            // Both start together, once the parent closes the gate.
            ::close(gate[1]);
            char c;
            while (::read(gate[0], &c, 1) > 0) {
            }
            bool ok = true;
            for (int i = 0; i < PerWriter; ++i) {
                std::string name = (w ? "B" : "A") + std::to_string(i);
                ok &= w ? RegWriteString(HKEY_CURRENT_USER, AppKey, name, "text " + name)
                        : RegWriteInteger(HKEY_CURRENT_USER, AppKey, name, -i);
            }
            ::_exit(ok ? 0 : 1);
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    EXPECT_EQ(ExitCode(writers[0]), 0);
    EXPECT_EQ(ExitCode(writers[1]), 0);

    int missing = 0;
    for (int i = 0; i < PerWriter; ++i) {
        std::string a = "A" + std::to_string(i);
        std::string b = "B" + std::to_string(i);
        missing += RegReadInteger(HKEY_CURRENT_USER, AppKey, a, 1) != -i;
        missing += RegReadString(HKEY_CURRENT_USER, AppKey, b, "") != "text " + b;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_FALSE(hive::Parse(ReadHive()).damaged);
}

// A writer killed at a random moment leaves the old file or the new one: every value it
// finished is there, in order, and nothing is broken.
TEST_F(HiveProcesses, WriterKilledAtARandomMomentLeavesAWholeFile) {
    std::random_device device;
    const unsigned start = device();
    SCOPED_TRACE("start " + std::to_string(start));
    std::mt19937 random(start);

    std::vector<int> finished; // values each earlier round left behind
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            for (int i = 0;; ++i) {
                RegWriteString(HKEY_CURRENT_USER, AppKey, "R" + std::to_string(round) + "_" + std::to_string(i),
                               LongText(round, i));
                RegWriteInteger(HKEY_CURRENT_USER, AppKey, "Last" + std::to_string(round), i);
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + random() % 40000));
        ::kill(writer, SIGKILL);
        EXPECT_EQ(ExitCode(writer), 128 + SIGKILL);

        std::string text = ReadHive();
        ASSERT_FALSE(hive::Parse(text).damaged) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
        int count = 0;
        while (RegReadString(HKEY_CURRENT_USER, AppKey, "R" + std::to_string(round) + "_" + std::to_string(count),
                             "") == LongText(round, count))
            ++count;
        // Nothing beyond the first gap: writes land in order.
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey,
                                "R" + std::to_string(round) + "_" + std::to_string(count + 1), "-"),
                  "-");
        // The round's counter is written after its value: one behind at most.
        int last = RegReadInteger(HKEY_CURRENT_USER, AppKey, "Last" + std::to_string(round), -1);
        EXPECT_TRUE(last == count - 1 || last == count - 2) << last << " after " << count;
        finished.push_back(count);
        for (int r = 0; r < round; ++r)
            for (int i = 0; i < finished[static_cast<std::size_t>(r)]; ++i)
                ASSERT_EQ(
                    RegReadString(HKEY_CURRENT_USER, AppKey, "R" + std::to_string(r) + "_" + std::to_string(i), ""),
                    LongText(r, i));
    }

    // The lock died with the writer; the next write goes through and tidies up after it.
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, AppKey, "Last", -5));
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, AppKey, "Last", 0), -5);
    for (const auto& entry : std::filesystem::directory_iterator(FDir)) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "registry.reg" || name == "registry.reg.lock") << name;
    }
}

} // namespace

#else

#include <gtest/gtest.h>

TEST(HiveProcesses, SkippedOnWindows) {
    GTEST_SKIP() << "the emulated hive file exists only on Linux; Windows has the real registry";
}

#endif
