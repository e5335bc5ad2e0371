// quillan-hc run as a program: usage, --help, --version, --check output and exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/engine/TestFiles.h"

// environ is passed to posix_spawn, so the child runs with the same environment as the test
// process.
extern char** environ;

namespace {

// ExitCode stays -1 when the program cannot be spawned or does not end with a normal exit (for
// example, when a signal stops it). Out and Err hold the complete output of one run.
struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs quillan-hc with `args`, its output and errors kept in files of `folder`.
TRun RunHc(const TTempFolder& folder, const std::vector<std::string>& args) {
    // argv[0] is also the file posix_spawn runs, so QUILLAN_HC must be a path: posix_spawn, unlike
    // posix_spawnp, does not search PATH.
    std::vector<std::string> argvText = {QUILLAN_HC};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Each pointer refers to a string inside argvText, so argvText must outlive the spawn. Looping
    // by reference keeps the pointers on those strings rather than on loop copies.
    for (std::string& a : argvText)
        argv.push_back(a.data());
    // The argument list handed to the child must end with a null pointer.
    argv.push_back(nullptr);
    const std::string out = folder / "out.txt";
    const std::string err = folder / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are opened in the child, not in the test. O_TRUNC makes each run replace
    // the output of the previous run in the same folder.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    TRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // waitpid is called again for as long as it fails, so a wait cut short does not lose the
        // child's status.
        while (::waitpid(pid, &status, 0) < 0) {
        }
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The files are read only after waitpid, when the child can no longer be writing to them.
    run.Out = ReadWholeFile(out);
    run.Err = ReadWholeFile(err);
    return run;
}

TEST(HelpCompilerCommand, UsageHelpAndVersion) {
    TTempFolder folder;
    TRun run = RunHc(folder, {"--help"});
    EXPECT_EQ(run.ExitCode, 0);
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with the usage line and allows more text after it.
    EXPECT_EQ(run.Out.rfind("Usage: quillan-hc [--check | --html DIR] PROJECT.HPJ [/c] [/e] [/m] [/r]\n", 0), 0u)
        << run.Out;
    run = RunHc(folder, {"--version"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out.rfind("quillan-hc V1.0", 0), 0u) << run.Out;

    struct TUsageCase {
        std::vector<std::string> Args;
        const char* Message;
    };
    // Every case must exit with status 2, write nothing to standard output, and write its message
    // plus the --help hint to standard error. A lone --check still lacks a project.
    const TUsageCase usage[] = {
        {{}, "no project file given"},
        {{"--check"}, "no project file given"},
        {{"--bogus", "a.hpj"}, "unknown option '--bogus'"},
        {{"--check", "a.hpj", "b.hpj"}, "only one project file can be given"},
    };
    for (const TUsageCase& c : usage) {
        SCOPED_TRACE(c.Message);
        run = RunHc(folder, c.Args);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Err,
                  std::string("quillan-hc: ") + c.Message + "\nTry 'quillan-hc --help' for more information.\n");
        EXPECT_EQ(run.Out, "");
    }
}

TEST(HelpCompilerCommand, CheckPrintsDiagnosticsAndSummary) {
    TTempFolder folder;
    // ok.rtf has two topics: a has a title, keyword k and one jump to b, and b has only a title.
    // This gives the summary's 2 topics, 1 jumps and 1 keywords.
    WriteWholeFile(folder / "ok.rtf", "{\\rtf1\\ansi\r\n#{\\footnote a}${\\footnote A}K{\\footnote k}"
                                      "{\\uldb b}{\\v b}\\par\\page\r\n#{\\footnote b}${\\footnote B}x\\par}");
    WriteWholeFile(folder / "ok.hpj", "[OPTIONS]\r\nCONTENTS=a\r\n[FILES]\r\nok.rtf\r\n");
    // The switches of the configured compiler options are taken and ignored.
    TRun run = RunHc(folder, {"/c", "--check", folder / "ok.hpj", "/e"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, "2 topics, 1 jumps, 1 keywords, 0 pictures: 0 errors, 0 warnings\n");
    EXPECT_EQ(run.Err, "");

    // bad.rtf leaves topic a without a $ footnote and jumps to an undefined string. bad.hpj names
    // that same string as CONTENTS, which gives two warnings and one error.
    WriteWholeFile(folder / "bad.rtf", "{\\rtf1\\ansi\r\n#{\\footnote a}x{\\uldb b}{\\v nowhere}\\par}");
    WriteWholeFile(folder / "bad.hpj", "[OPTIONS]\r\nCONTENTS=nowhere\r\n[FILES]\r\nbad.rtf\r\n");
    run = RunHc(folder, {"--check", folder / "bad.hpj"});
    // The status is 1 here because of the error. The code page test below shows that a warning
    // alone still ends with 0.
    EXPECT_EQ(run.ExitCode, 1);
    // Each diagnostic reads path:line: severity: message, and the summary comes last.
    // folder.Path() must end with a separator, since the file name is appended to it directly.
    EXPECT_EQ(run.Out, folder / "bad.rtf:2: warning: topic has no title ($ footnote)\n" + folder.Path() +
                           "bad.rtf:2: warning: jump to undefined context string \"nowhere\"\n" + folder.Path() +
                           "bad.hpj:2: error: CONTENTS names the undefined context string \"nowhere\"\n"
                           "1 topics, 1 jumps, 0 keywords, 0 pictures: 1 errors, 2 warnings\n");

    // A project that cannot be opened gives one error with no line number, and the summary is
    // still printed, with zero counts.
    run = RunHc(folder, {"--check", folder / "none.hpj"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, folder / "none.hpj: error: Error opening \"" + folder.Path() +
                           "none.hpj\": No such file or directory\n"
                           "0 topics, 0 jumps, 0 keywords, 0 pictures: 1 errors, 0 warnings\n");
}

// The code page converters are opened on first use: a character given by number still reads as
// its byte of the document's code page, and one the code page lacks as its fallback.
TEST(HelpCompilerCommand, CharactersGivenByNumberReadInTheDocumentsCodePage) {
    TTempFolder folder;
    WriteWholeFile(folder / "u.rtf", "{\\rtf1\\ansi\\ansicpg1251\r\n#{\\footnote a}${\\footnote A}"
                                     "x{\\uldb b}{\\v \\u1078?\\u233?}\\par}");
    WriteWholeFile(folder / "u.hpj", "[FILES]\r\nu.rtf\r\n");
    const TRun run = RunHc(folder, {"--check", folder / "u.hpj"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, folder / "u.rtf:2: warning: jump to undefined context string \"\xE6?\"\n"
                                "1 topics, 1 jumps, 0 keywords, 0 pictures: 0 errors, 1 warnings\n");
    EXPECT_EQ(run.Err, "");
}

} // namespace
