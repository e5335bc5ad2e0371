// quillan-convert and what it leaves on disk: outputs written whole or not at all, links
// replaced rather than followed, a picture folder of each document's own, and every failure
// to write a file reported with exit status 1.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CommandSupport.h"

namespace {

// A small file system at `folder`, mounted in a mount namespace of this test process's own so
// that nothing outside sees it. Where this process may not mount one, Mounted() is false and
// the test limits the size of files instead (TFileSizeLimit).
class TSmallFileSystem {
public:
    TSmallFileSystem(const std::string& folder, int kib) : FFolder(folder) {
        static const bool privateMounts =
            ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
        FMounted = privateMounts && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TSmallFileSystem() {
        if (FMounted)
            ::umount2(FFolder.c_str(), MNT_DETACH);
    }
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;

    bool Mounted() const { return FMounted; }
    // The system's text for a file that does not fit.
    const char* FullText() const { return FMounted ? "No space left on device" : "File too large"; }
    // Fills the file system until `room` bytes are left.
    void LeaveRoom(std::size_t room) const {
        struct statvfs st {};
        ASSERT_EQ(::statvfs(FFolder.c_str(), &st), 0);
        const std::size_t free = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
        ASSERT_GT(free, room);
        WriteWholeFile(FFolder + "/filler", std::string(free - room, 'f'));
    }

private:
    std::string FFolder;
    bool FMounted = false;
};

// Limits the size of files while a command runs on a file system that could not be mounted.
std::unique_ptr<TFileSizeLimit> LimitUnlessMounted(const TSmallFileSystem& fs, rlim_t bytes) {
    return fs.Mounted() ? nullptr : std::make_unique<TFileSizeLimit>(bytes);
}

// The BMROOT line of a project file.
std::string PictureRoot(const std::string& projectPath) {
    const std::string project = ReadWholeFile(projectPath);
    const std::size_t at = project.find("\r\nBMROOT=");
    if (at == std::string::npos)
        return std::string();
    return project.substr(at + 9, project.find("\r\n", at + 2) - at - 9);
}

// Every file of the outputs of `base` (.RT2, .HPJ, .CNT) and of the picture folder, by name.
std::map<std::string, std::string> Snapshot(const std::string& base, const std::string& pictures) {
    std::map<std::string, std::string> files;
    for (const char* ext : {".RT2", ".HPJ", ".CNT"})
        if (PathExists(base + ext))
            files[ext] = ReadWholeFile(base + ext);
    for (const std::string& name : NamesStartingWith(pictures, "BMP"))
        files[name] = ReadWholeFile(pictures + name);
    return files;
}

TEST(OutputSafety, PlantedLinksAreReplacedNotFollowed) {
    TCommandFolder folder;
    ::mkdir((folder / "img").c_str(), 0700);
    WriteWholeFile(folder / "home/victim", "the victim's bytes");
    WriteWholeFile(folder / "doc.rtf", PictureDocument);
    ASSERT_EQ(::symlink((folder / "home/victim").c_str(), (folder / "img/BMP0000.WMF").c_str()), 0);
    ASSERT_EQ(::symlink((folder / "home/victim").c_str(), (folder / "doc.HPJ").c_str()), 0);
    // A hard link of the source at the help source's name.
    ASSERT_EQ(::link((folder / "doc.rtf").c_str(), (folder / "doc.RT2").c_str()), 0);

    TRun run = folder.Run({"-o", folder / "img", folder / "doc.rtf"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(ReadWholeFile(folder / "home/victim"), "the victim's bytes");
    EXPECT_EQ(ReadWholeFile(folder / "doc.rtf"), PictureDocument);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "img/BMP0000.WMF"));
    EXPECT_EQ(ReadWholeFile(folder / "img/BMP0000.WMF").size(), 22u + 18u);
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "doc.HPJ"));
    EXPECT_EQ(ReadWholeFile(folder / "doc.RT2"), "{\\rtf1+{\\footnote SEQ:0000}\\{bmc BMP0000.WMF\\}}\r\n");
}

TEST(OutputSafety, TwoDocumentsInOneCommandKeepTheirPicturesApart) {
    TCommandFolder folder;
    WriteWholeFile(folder / "a.rtf", "{\\rtf1" + PictureGroup(100, 1) + "}\r\n");
    WriteWholeFile(folder / "b.rtf", "{\\rtf1" + PictureGroup(200, 2) + "}\r\n");
    TRun run = folder.Run({folder / "a.rtf", folder / "b.rtf"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string a = PictureRoot(folder / "a.HPJ");
    const std::string b = PictureRoot(folder / "b.HPJ");
    EXPECT_NE(a, b);
    const std::vector<std::string> messages = Messages(run.Out);
    ASSERT_EQ(messages.size(), 14u);
    EXPECT_EQ(messages[5], "1 image files generated in : " + a);
    EXPECT_EQ(messages[12], "1 image files generated in : " + b);
    EXPECT_EQ(ReadWholeFile(a + "BMP0000.WMF").size(), 22u + 3u + 100u);
    EXPECT_EQ(ReadWholeFile(b + "BMP0000.WMF").size(), 22u + 3u + 200u);
}

// A folder, a FIFO or another user's file at a picture's name in a folder given with -o: the
// job fails with the picture's path and the reason, and does not wait on the FIFO.
TEST(OutputSafety, ThingsAtAPictureNameInTheGivenFolderAreErrors) {
    const struct {
        const char* What;
        std::function<void(const std::string&)> Plant;
        const char* Error;
        bool NeedsRoot;
    } cases[] = {
        {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, "Is a directory", false},
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }, "File exists", false},
        {"another user's read-only file",
         [](const std::string& p) {
             WriteWholeFile(p, "theirs");
             ::chmod(p.c_str(), 0444);
             EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         "Permission denied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.NeedsRoot && ::geteuid() != 0)
            continue; // only the superuser can give a file away
        TCommandFolder folder;
        ::mkdir((folder / "img").c_str(), 0700);
        const std::string picture = folder / "img/BMP0000.WMF";
        c.Plant(picture);
        // Large enough that writing it into a FIFO would block for ever.
        WriteWholeFile(folder / "doc.rtf", "{\\rtf1" + PictureGroup(400000, 3) + "}\r\n");
        WriteWholeFile(folder / "doc.RT2", "previous");

        TRun run = folder.Run({"-o", folder / "img", folder / "doc.rtf"});
        EXPECT_EQ(run.ExitCode, 1);
        const std::string error = "Error creating \"" + picture + "\": " + c.Error;
        EXPECT_EQ(Messages(run.Out), (std::vector<std::string>{"Converting \"" + folder / "doc.rtf\"", error}));
        EXPECT_EQ(Messages(run.Err), std::vector<std::string>{error});
        EXPECT_EQ(ReadWholeFile(folder / "doc.RT2"), "previous");
        EXPECT_FALSE(PathExists(folder / "doc.HPJ"));
        if (c.NeedsRoot) {
            EXPECT_EQ(ReadWholeFile(picture), "theirs");
        }
        EXPECT_EQ(Leftovers(folder / "img"), std::vector<std::string>());
        EXPECT_EQ(Leftovers(folder.Path()), std::vector<std::string>());
    }
}

// The document grew and no longer fits: the error is reported, the outputs of the last
// conversion are all there as they were, and no temporary file is left.
TEST(OutputSafety, AFullFileSystemOnReconversionKeepsThePreviousOutputs) {
    TCommandFolder folder;
    const std::string docs = folder / "docs";
    ::mkdir(docs.c_str(), 0700);
    TSmallFileSystem fs(docs, 1024);
    ::mkdir((docs + "/img").c_str(), 0700);
    const std::string source = docs + "/d.rtf";
    WriteWholeFile(source, "{\\rtf1\\par Text" + PictureGroup(1000, 4) + "}\r\n");
    TRun first = folder.Run({"-o", docs + "/img", source});
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    const auto before = Snapshot(docs + "/d", docs + "/img/");
    ASSERT_EQ(before.size(), 4u);

    std::string text;
    while (text.size() < 300 * 1024)
        text += "A paragraph that makes the document grow\\par\r\n";
    WriteWholeFile(source, "{\\rtf1\\par Text" + PictureGroup(20000, 5) + "\r\n" + text + "}\r\n");
    if (fs.Mounted())
        fs.LeaveRoom(100 * 1024);
    TRun run;
    {
        const auto limit = LimitUnlessMounted(fs, 100 * 1024);
        run = folder.Run({"-o", docs + "/img", source});
    }
    EXPECT_EQ(run.ExitCode, 1);
    const std::string error = "Error writing \"" + docs + "/d.RT2\": " + fs.FullText();
    EXPECT_EQ(Messages(run.Out), (std::vector<std::string>{"Converting \"" + source + "\"", error}));
    EXPECT_EQ(Messages(run.Err), std::vector<std::string>{error});
    EXPECT_EQ(Snapshot(docs + "/d", docs + "/img/"), before);
    EXPECT_EQ(Leftovers(docs), std::vector<std::string>());
    EXPECT_EQ(Leftovers(docs + "/img"), std::vector<std::string>());
}

TEST(OutputSafety, APictureFolderThatFillsUpIsAnError) {
    TCommandFolder folder;
    const std::string img = folder / "img";
    ::mkdir(img.c_str(), 0700);
    TSmallFileSystem fs(img, 64);
    WriteWholeFile(folder / "doc.rtf", "{\\rtf1 x" + PictureGroup(1000, 6) + PictureGroup(400000, 7) + "}\r\n");
    TRun run;
    {
        const auto limit = LimitUnlessMounted(fs, 64 * 1024);
        run = folder.Run({"-o", img, folder / "doc.rtf"});
    }
    EXPECT_EQ(run.ExitCode, 1);
    const std::string error = "Error writing \"" + img + "/BMP0001.WMF\": " + fs.FullText();
    EXPECT_EQ(Messages(run.Out), (std::vector<std::string>{"Converting \"" + folder / "doc.rtf\"", error}));
    EXPECT_EQ(Messages(run.Err), std::vector<std::string>{error});
    // Neither the picture that fitted nor the outputs are put in place.
    EXPECT_EQ(NamesStartingWith(img, "BMP"), std::vector<std::string>());
    EXPECT_FALSE(PathExists(folder / "doc.RT2"));
    EXPECT_EQ(Leftovers(img), std::vector<std::string>());
}

// Copies of linked pictures land in the document's folder under the user's private folder,
// and no copy can be read by anyone who could not read the linked file. The temporary folder
// is shared, as /tmp is.
TEST(OutputSafety, CopiesOfPrivateLinkedFilesStayPrivate) {
    TCommandFolder folder;
    ASSERT_EQ(::chmod((folder / "tmp").c_str(), 01777), 0);
    WriteWholeFile(folder / "home/private.png", "private");
    ::chmod((folder / "home/private.png").c_str(), 0600);
    std::string doc = "{\\rtf1 {\\field{\\*\\fldinst INCLUDEPICTURE \"" + folder / "home/private.png" + "\"}}";
    const bool root = ::geteuid() == 0;
    if (root) {
        // Readable by a group that the copy, of the user's own group, would open it to.
        WriteWholeFile(folder / "home/group.png", "group");
        ::chmod((folder / "home/group.png").c_str(), 0640);
        ASSERT_EQ(::chown((folder / "home/group.png").c_str(), 0, 65534), 0);
        doc += "{\\field{\\*\\fldinst INCLUDEPICTURE \"" + folder / "home/group.png" + "\"}}";
    }
    WriteWholeFile(folder / "doc.rtf", doc + "}\r\n");
    TRun run = folder.Run({folder / "doc.rtf"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::string pictures = PictureRoot(folder / "doc.HPJ");
    ASSERT_EQ(pictures.rfind(folder / "tmp/", 0), 0u) << pictures;
    EXPECT_EQ(ReadWholeFile(pictures + "BMP0000.png"), "private");
    std::vector<std::string> copies = {pictures + "BMP0000.png"};
    if (root)
        copies.push_back(pictures + "BMP0001.png");
    for (const std::string& copy : copies) {
        SCOPED_TRACE(copy);
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // Every folder below the shared one is the user's alone.
    for (std::string at = pictures; at.size() > (folder / "tmp/").size();
         at = at.substr(0, at.rfind('/', at.size() - 2) + 1)) {
        SCOPED_TRACE(at);
        struct stat st {};
        ASSERT_EQ(::lstat(at.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
}

// Conversions killed at random points of a large document: every output and every picture is
// whole, the last complete conversion's or the new one's, and the next run removes what the
// killed ones left.
TEST(OutputSafety, KilledConversionsLeaveWholeOutputs) {
    TCommandFolder folder;
    const std::string img = folder / "img/";
    ::mkdir(img.c_str(), 0700);
    const std::string source = folder / "big.rtf";
    const std::string base = folder / "big";
    // Two versions of one document, each of text and pictures, about 8 MB.
    std::string versions[2];
    for (int v = 0; v < 2; ++v) {
        std::string& doc = versions[v];
        doc = "{\\rtf1\\ansi\r\n";
        for (int n = 0; doc.size() < 8 * 1024 * 1024; ++n) {
            doc += "{\\*\\bkmkstart Topic" + std::to_string(n) + "}Topic " + std::to_string(n) + " of version " +
                   std::to_string(v) + "\\par\r\n";
            for (int p = 0; p < 20; ++p)
                doc += "Some text of the topic, long enough to look like a paragraph of a manual.\\par\r\n";
            if (n % 4 == 0)
                doc += PictureGroup(20000 + 1000 * v, static_cast<unsigned>(n * 2 + v)) + "\\page\r\n";
        }
        doc += "}\r\n";
    }
    // The outputs of each version, converted whole.
    std::map<std::string, std::string> expected[2];
    double seconds = 0;
    for (int v = 0; v < 2; ++v) {
        WriteWholeFile(source, versions[v]);
        const auto started = std::chrono::steady_clock::now();
        TRun run = folder.Run({"-o", img, source});
        seconds = std::max(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        expected[v] = Snapshot(base, img);
    }
    // The pictures of both versions lie in one folder; a name of one version only is the older
    // version's, or is not there.
    std::mt19937 random(12);
    std::uniform_real_distribution<double> when(0.0, seconds * 1.2);
    int current = 1;
    int killed = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int next = 1 - current;
        WriteWholeFile(source, versions[next]);
        const pid_t pid = folder.Start({"-o", img, source});
        ASSERT_NE(pid, 0);
        std::this_thread::sleep_for(std::chrono::duration<double>(when(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        killed += WIFSIGNALED(status) ? 1 : 0;

        const auto now = Snapshot(base, img);
        bool allNew = true;
        for (const auto& [name, bytes] : now) {
            SCOPED_TRACE(name);
            const auto older = expected[current].find(name);
            const auto newer = expected[next].find(name);
            const bool isOlder = older != expected[current].end() && older->second == bytes;
            const bool isNewer = newer != expected[next].end() && newer->second == bytes;
            EXPECT_TRUE(isOlder || isNewer) << bytes.size() << " bytes, neither version";
            allNew = allNew && isNewer;
        }
        for (const char* ext : {".RT2", ".HPJ", ".CNT"})
            EXPECT_EQ(now.count(ext), 1u) << ext;
        if (allNew && now.size() >= expected[next].size()) {
            current = next;
        } else if (!(now == expected[current])) {
            // Killed while putting the files in place: the next round starts from whole outputs.
            TRun whole = folder.Run({"-o", img, source});
            ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
            current = next;
        }
    }
    std::printf("%d of 20 conversions killed before they ended\n", killed);

    // The next conversion removes what the killed ones left.
    TRun last = folder.Run({"-o", img, source});
    ASSERT_EQ(last.ExitCode, 0) << last.Err;
    EXPECT_EQ(Leftovers(folder.Path()), std::vector<std::string>());
    EXPECT_EQ(Leftovers(img), std::vector<std::string>());
}

} // namespace
