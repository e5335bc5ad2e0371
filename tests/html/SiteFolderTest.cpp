/*
 * Tests TSiteFolder, which builds a site in a sibling folder named "<target>.new-..." and puts it
 * in place of the target only on Commit. A TSiteFolder destroyed without Commit removes its work
 * and leaves any old site as it was. Files go in at once with WriteFile, or queued with
 * WriteFileLater, whose failure surfaces at FinishWriting, a later WriteFileLater or Commit;
 * BytesWritten counts both kinds. Errors are EWin32Error, with text ending in the system's
 * message, and each test works in its own folder under /tmp.
 */
#include "html/SiteFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/Exceptions.h"

namespace {

class SiteFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillan-site-test.XXXXXX";
        // mkdtemp replaces the X's in place, so `pattern` holds the new folder's name afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FRoot = pattern;
    }
    void TearDown() override {
        ::chmod(FRoot.c_str(), 0700);
        RemoveTree(FRoot);
    }
    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream data;
        data << file.rdbuf();
        return data.str();
    }
    // The names in a folder, sorted.
    static std::vector<std::string> List(const std::string& path) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string FRoot;
};

} // namespace

TEST_F(SiteFolderTest, ANewSiteAppearsOnlyWhenCommitted) {
    const std::string target = FRoot + "/site";
    {
        TSiteFolder site(target);
        site.MakeFolder("pictures");
        site.WriteFile("index.html", "<p>new</p>");
        site.WriteFile("pictures/a.svg", "<svg/>");
        // Before Commit only the work folder exists beside the target, not the target itself.
        EXPECT_EQ(List(FRoot).size(), 1u);
        EXPECT_EQ(List(FRoot)[0].rfind("site.new-", 0), 0u);
        // 10 bytes of "<p>new</p>" plus 6 of "<svg/>"; folders add nothing.
        EXPECT_EQ(site.BytesWritten(), 16u);
        site.Commit();
    }
    EXPECT_EQ(List(FRoot), std::vector<std::string>{"site"});
    EXPECT_EQ(List(target), (std::vector<std::string>{"index.html", "pictures"}));
    EXPECT_EQ(Read(target + "/pictures/a.svg"), "<svg/>");
}

TEST_F(SiteFolderTest, AnExistingSiteIsReplacedOnlyWhenTheNewOneIsComplete) {
    const std::string target = FRoot + "/site/"; // a trailing slash names the same folder
    ASSERT_EQ(::mkdir((FRoot + "/site").c_str(), 0755), 0);
    std::ofstream(FRoot + "/site/old.html") << "old";
    {
        TSiteFolder site(target);
        site.WriteFile("index.html", "new");
        // Not committed (an error stopped the writer): the old site stays and the new one goes.
    }
    EXPECT_EQ(List(FRoot), std::vector<std::string>{"site"});
    EXPECT_EQ(List(FRoot + "/site"), std::vector<std::string>{"old.html"});
    {
        TSiteFolder site(target);
        site.WriteFile("index.html", "new");
        site.Commit();
    }
    EXPECT_EQ(List(FRoot), std::vector<std::string>{"site"});
    EXPECT_EQ(List(FRoot + "/site"), std::vector<std::string>{"index.html"});
    EXPECT_EQ(Read(FRoot + "/site/index.html"), "new");
}

TEST_F(SiteFolderTest, AFolderThatCannotBeWrittenGivesTheSystemsText) {
    // Root writes into read-only folders; the kernel's own /sys refuses it too.
    std::string parent = FRoot;
    std::string text = "Permission denied";
    // Root ignores mode bits, so the test needs a folder the kernel refuses, and /sys gives a
    // different system text.
    if (::geteuid() == 0) {
        parent = "/sys";
        text = "Operation not permitted";
    } else {
        // 0500 leaves the folder readable but not writable, so the work folder beside the target
        // cannot be made.
        ASSERT_EQ(::chmod(FRoot.c_str(), 0500), 0);
    }
    try {
        TSiteFolder site(parent + "/site");
        // The constructor itself must throw, before any file is written.
        FAIL() << "no error";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write the site beside \"" + parent + "/site\": " + text);
    }
}

TEST_F(SiteFolderTest, AFolderThatCannotExistGivesTheSystemsText) {
    std::ofstream(FRoot + "/file") << "x";
    struct Case {
        std::string target;
        std::string message;
    };
    // A missing parent and a parent that is a regular file each give the system's own reason.
    const Case cases[] = {
        {FRoot + "/missing/site",
         "Cannot write the site beside \"" + FRoot + "/missing/site\": No such file or directory"},
        {FRoot + "/file/site", "Cannot write the site beside \"" + FRoot + "/file/site\": Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        try {
            TSiteFolder site(c.target);
            FAIL() << "no error";
        } catch (const EWin32Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A file where the site should go is not replaced.
    TSiteFolder site(FRoot + "/file");
    site.WriteFile("index.html", "new");
    try {
        // Commit finds a regular file where the site should go and refuses to replace it.
        site.Commit();
        FAIL() << "no error";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot replace \"" + FRoot + "/file\": Not a directory");
    }
    EXPECT_EQ(Read(FRoot + "/file"), "x");
}

TEST_F(SiteFolderTest, FilesWrittenLaterAreAllThereWhenCommitted) {
    // More than the writer keeps queued at once, so that the maker also waits for the disk.
    const std::string target = FRoot + "/site";
    std::vector<std::string> expected;
    unsigned long long bytes = 0;
    {
        TSiteFolder site(target);
        site.MakeFolder("pages");
        for (int i = 0; i < 40; ++i) {
            // Every third file, 14 in all, is 1 MiB, so the queue fills and WriteFileLater has to
            // wait; the others are 100 + i bytes.
            std::string data(static_cast<std::size_t>(i % 3 == 0 ? 1 << 20 : 100 + i), static_cast<char>('a' + i % 26));
            bytes += data.size();
            expected.push_back(data);
            site.WriteFileLater("pages/" + std::to_string(100 + i) + ".html", std::move(data));
        }
        site.WriteFile("index.html", "<p>index</p>");
        bytes += 12;
        site.Commit();
        // Bytes of queued files count as well as those of the file written at once.
        EXPECT_EQ(site.BytesWritten(), bytes);
    }
    ASSERT_EQ(List(target + "/pages").size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Read(target + "/pages/" + std::to_string(100 + i) + ".html"), expected[i]);
    }
    EXPECT_EQ(Read(target + "/index.html"), "<p>index</p>");
}

TEST_F(SiteFolderTest, AFileThatCannotBeWrittenLaterStopsTheSiteWithTheSystemsText) {
    const std::string target = FRoot + "/site";
    std::string folder;
    {
        TSiteFolder site(target);
        // Folder() is the work folder and ends with a separator, which the expected message relies
        // on.
        folder = site.Folder();
        site.WriteFileLater("index.html", "<p>index</p>");
        site.WriteFileLater("missing/page.html", "<p>page</p>");
        try {
            // The second file's folder was never made, so its background write fails.
            site.FinishWriting();
            // A failure may also surface at the next file given.
            site.WriteFileLater("other.html", "<p>other</p>");
            site.Commit();
            FAIL() << "no exception";
        } catch (const EWin32Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot create \"" + folder + "missing/page.html\": No such file or directory");
        }
    }
    // Nothing is left: neither the site nor the folder beside it.
    EXPECT_TRUE(List(FRoot).empty());
}
