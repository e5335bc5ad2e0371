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
        EXPECT_EQ(List(FRoot).size(), 1u);
        EXPECT_EQ(List(FRoot)[0].rfind("site.new-", 0), 0u);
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
    if (::geteuid() == 0) {
        parent = "/sys";
        text = "Operation not permitted";
    } else {
        ASSERT_EQ(::chmod(FRoot.c_str(), 0500), 0);
    }
    try {
        TSiteFolder site(parent + "/site");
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
        site.Commit();
        FAIL() << "no error";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot replace \"" + FRoot + "/file\": Not a directory");
    }
    EXPECT_EQ(Read(FRoot + "/file"), "x");
}
