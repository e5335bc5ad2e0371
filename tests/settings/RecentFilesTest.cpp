// The recent-file list and its menu items.
#include "settings/WinTools.h"

#include <QAction>
#include <QGuiApplication>

#include <memory>

#include "TempHive.h"

namespace {

// Fixture with five menu items. FOwned owns the QActions and FItems hands the same objects to
// handlers as raw pointers, in the same order. Both vectors live as long as the fixture, so every
// handler made inside a test is gone before its items are.
class RecentFiles : public TempHive {
protected:
    void SetUp() override {
        TempHive::SetUp();
        for (int i = 0; i < 5; ++i) {
            // Captions start as "&1" to "&5", so a test can tell whether the handler has rewritten
            // an item yet.
            FOwned.push_back(std::make_unique<QAction>(QString("&%1").arg(i + 1)));
            FItems.push_back(FOwned.back().get());
        }
    }

    // Neither helper checks bounds, so the slot must be 0 to 4.
    std::string Caption(int slot) const { return FItems[static_cast<std::size_t>(slot)]->text().toStdString(); }
    bool Shown(int slot) const { return FItems[static_cast<std::size_t>(slot)]->isVisible(); }

    // The five items as "caption|shown" texts, for comparing a whole menu at once.
    std::vector<std::string> Menu() const {
        std::vector<std::string> menu;
        // Example: an item with caption "&2 ?" that is not visible becomes "&2 ? (hidden)".
        for (int i = 0; i < 5; ++i)
            menu.push_back(Caption(i) + (Shown(i) ? "" : " (hidden)"));
        return menu;
    }

    // Gives the handler `files` through the registry, as a start-up would.
    void Load(TRecentFileMenuHandler& handler, const std::vector<std::string>& files) {
        // Removing the hive first leaves only the FILEn values written below. Entry i goes to
        // FILE(i+1), so the list order is the FILE order.
        std::filesystem::remove(FHive);
        for (std::size_t i = 0; i < files.size(); ++i)
            ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "FILE" + std::to_string(i + 1), files[i]));
        handler.LoadFromRegistry(HKEY_CURRENT_USER, AppKey);
        // A list the handler would not keep as given fails here, before the behaviour under test
        // runs. Examples are more than five entries or an empty path.
        ASSERT_EQ(handler.Files(), files);
    }

    std::vector<std::unique_ptr<QAction>> FOwned;
    std::vector<QAction*> FItems;
};

using Files = std::vector<std::string>;

// With no stored values, loading hides every item, gives it the caption "&N ?", and creates no
// key.
TEST_F(RecentFiles, FreshStartHidesAllItems) {
    TRecentFileMenuHandler handler(FItems);
    EXPECT_EQ(Caption(0), "&1"); // the constructor leaves the items alone
    handler.LoadFromRegistry(HKEY_CURRENT_USER, AppKey);
    EXPECT_TRUE(handler.Files().empty());
    EXPECT_EQ(Menu(), Files({"&1 ? (hidden)", "&2 ? (hidden)", "&3 ? (hidden)", "&4 ? (hidden)", "&5 ? (hidden)"}));
    EXPECT_FALSE(KeyPresent(AppKey));
}

// Loading reads FILE1 up to FILEn, where n is the item count. It skips missing and empty values,
// keeps duplicates, and replaces whatever the handler held. Example: with five items, of FILE5,
// FILE6 and FILE10 only FILE5 is read, giving just "/e.rtf".
TEST_F(RecentFiles, LoadTakesTheStoredValuesInOrderClosingGaps) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> stored;
        Files expected;
    } cases[] = {
        {"FILE2 missing", {{"FILE1", "/a.rtf"}, {"FILE3", "/c.rtf"}}, {"/a.rtf", "/c.rtf"}},
        {"FILE1 missing", {{"FILE2", "/b.rtf"}}, {"/b.rtf"}},
        {"empty value skipped", {{"FILE1", ""}, {"FILE2", "/b.rtf"}}, {"/b.rtf"}},
        {"the same path twice", {{"FILE1", "/a.rtf"}, {"FILE2", "/a.rtf"}}, {"/a.rtf", "/a.rtf"}},
        {"only as many as there are items",
         {{"FILE5", "/e.rtf"}, {"FILE6", "/f.rtf"}, {"FILE10", "/j.rtf"}},
         {"/e.rtf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(FHive);
        for (const auto& [name, path] : c.stored)
            ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, name, path));
        TRecentFileMenuHandler handler(FItems);
        // This path must be gone after loading, which shows that loading replaces the list rather
        // than adding to it.
        handler.AddFile("/replaced.rtf");
        handler.LoadFromRegistry(HKEY_CURRENT_USER, AppKey);
        EXPECT_EQ(handler.Files(), c.expected);
    }

    // FILE1 and FILE3 show in the first two items.
    std::filesystem::remove(FHive);
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "FILE1", "C:\\Docs\\Manual.rtf"));
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, "FILE3", "C:\\Docs\\Guide.rtf"));
    TRecentFileMenuHandler handler(FItems);
    handler.LoadFromRegistry(HKEY_CURRENT_USER, AppKey);
    // Item numbers follow list position, not the FILE number: FILE3's path lands in item "&2".
    EXPECT_EQ(Menu(), Files({"&1 C:\\Docs\\Manual.rtf", "&2 C:\\Docs\\Guide.rtf", "&3 ? (hidden)", "&4 ? (hidden)",
                             "&5 ? (hidden)"}));
}

// AddFile removes the first entry that matches exactly, letter case included, and puts the path on
// top. An empty path leaves the list alone.
TEST_F(RecentFiles, AddFilePutsThePathOnTop) {
    struct Case {
        const char* what;
        Files before;
        std::string added;
        Files after;
    } cases[] = {
        {"new path", {"/a", "/b"}, "/c", {"/c", "/a", "/b"}},
        {"path in the list moves up, no duplicate", {"/a", "/b", "/c"}, "/c", {"/c", "/a", "/b"}},
        {"path already on top", {"/a", "/b"}, "/a", {"/a", "/b"}},
        {"only the first equal entry goes", {"/a", "/b", "/a"}, "/a", {"/a", "/b", "/a"}},
        {"paths differing in letter case are two files",
         {"/docs/Guide.rtf"},
         "/docs/guide.rtf",
         {"/docs/guide.rtf", "/docs/Guide.rtf"}},
        {"empty path changes nothing", {"/a", "/b"}, "", {"/a", "/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRecentFileMenuHandler handler(FItems);
        Load(handler, c.before);
        // A stale caption shows whether AddFile refreshed the menu.
        FItems[4]->setText("stale");
        handler.AddFile(c.added);
        EXPECT_EQ(handler.Files(), c.after);
        // No case fills item 5, and every case expects it rewritten to "&5 ?" instead of "stale".
        // So AddFile refreshes the whole menu even when the list does not change.
        EXPECT_EQ(Caption(4), "&5 ?");
        EXPECT_EQ(Caption(0), "&1 " + c.after[0]);
    }
}

// The handler keeps more entries than it has items. Six added paths show as five items, save as
// six values, and a fresh load takes only five.
TEST_F(RecentFiles, SixFilesShowFiveSaveSixAndLoadFive) {
    {
        TRecentFileMenuHandler handler(FItems);
        handler.LoadFromRegistry(HKEY_CURRENT_USER, AppKey);
        for (int i = 1; i <= 6; ++i)
            handler.AddFile("/docs/f" + std::to_string(i) + ".rtf");
        EXPECT_EQ(Menu(), Files({"&1 /docs/f6.rtf", "&2 /docs/f5.rtf", "&3 /docs/f4.rtf", "&4 /docs/f3.rtf",
                                 "&5 /docs/f2.rtf"}));
        handler.SaveToRegistry(HKEY_CURRENT_USER, AppKey);
    }
    // Saving goes newest first, so FILEn holds f(7-n): FILE1 is f6 and FILE6 is f1.
    for (int n = 1; n <= 6; ++n)
        EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "FILE" + std::to_string(n), ""),
                  "/docs/f" + std::to_string(7 - n) + ".rtf");

    TRecentFileMenuHandler next(FItems);
    next.LoadFromRegistry(HKEY_CURRENT_USER, AppKey);
    // f1 is still in FILE6, but the new handler reads only FILE1 to FILE5.
    EXPECT_EQ(next.Files(), Files({"/docs/f6.rtf", "/docs/f5.rtf", "/docs/f4.rtf", "/docs/f3.rtf", "/docs/f2.rtf"}));
}

// Saving overwrites FILE1 to FILEn for a list of n entries and leaves higher-numbered values in
// place. Here one entry rewrites FILE1, and the old FILE2 and FILE3 stay.
TEST_F(RecentFiles, SaveNeverDeletesAndDestructionNeitherSavesNorTouchesItems) {
    for (const char* name : {"FILE1", "FILE2", "FILE3"})
        ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, AppKey, name, std::string("/old/") + name));
    // A unique_ptr lets the test choose the moment of destruction.
    auto handler = std::make_unique<TRecentFileMenuHandler>(FItems);
    handler->AddFile("/new.rtf");
    handler->SaveToRegistry(HKEY_CURRENT_USER, AppKey);
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "FILE1", ""), "/new.rtf");
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "FILE2", ""), "/old/FILE2");
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, AppKey, "FILE3", ""), "/old/FILE3");

    handler->AddFile("/unsaved.rtf");
    std::string hive = ReadHive();
    std::vector<std::string> menu = Menu();
    // After this the hive and menu must match the snapshots, so the destructor neither saves the
    // unsaved "/unsaved.rtf" nor resets the items.
    handler.reset();
    EXPECT_EQ(ReadHive(), hive);
    EXPECT_EQ(Menu(), menu);
}

// Adding Notes, Guide and Manual leaves Manual, Guide, Notes, so item 2 holds Notes. TakeFile
// returns that path and moves it to the top.
TEST_F(RecentFiles, TakeFileMovesTheClickedEntryToTheTop) {
    TRecentFileMenuHandler handler(FItems);
    for (const char* path : {"Notes", "Guide", "Manual"})
        handler.AddFile(path);
    EXPECT_EQ(handler.TakeFile(FItems[2]), "Notes");
    EXPECT_EQ(handler.Files(), Files({"Notes", "Manual", "Guide"}));
    EXPECT_EQ(Menu(), Files({"&1 Notes", "&2 Manual", "&3 Guide", "&4 ? (hidden)", "&5 ? (hidden)"}));

    // Taking the top entry returns it and leaves the order as it was.
    EXPECT_EQ(handler.TakeFile(FItems[0]), "Notes");
    EXPECT_EQ(handler.Files(), Files({"Notes", "Manual", "Guide"}));

    // An object that is not one of the items, or none at all.
    QAction foreign("&1 Notes");
    QObject plain;
    const QObject* senders[] = {&foreign, &plain, nullptr};
    // TakeFile matches items by object, not by caption. An action whose text equals item 1's, a
    // plain QObject, and null all give "" and change nothing.
    for (const QObject* sender : senders) {
        EXPECT_EQ(handler.TakeFile(sender), "");
        EXPECT_EQ(handler.Files(), Files({"Notes", "Manual", "Guide"}));
    }
}

// Taking an item whose slot lies past the list end throws EStringListError naming the slot. The
// list and menu stay unchanged.
TEST_F(RecentFiles, TakeFileOfAnEmptySlotRaisesTheListIndexError) {
    struct Case {
        Files list;
        int slot;
        const char* message;
    } cases[] = {
        {{}, 0, "List index out of bounds (0)"},
        {{"/a", "/b"}, 2, "List index out of bounds (2)"},
        {{"/a"}, 4, "List index out of bounds (4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TRecentFileMenuHandler handler(FItems);
        Load(handler, c.list);
        std::vector<std::string> menu = Menu();
        try {
            handler.TakeFile(FItems[static_cast<std::size_t>(c.slot)]);
            ADD_FAILURE() << "no error raised";
        } catch (const EStringListError& e) {
            EXPECT_STREQ(e.what(), c.message);
            // Checking through an Exception reference shows the base class carries the same
            // message as what().
            const Exception& base = e;
            EXPECT_EQ(base.Message(), c.message);
        }
        EXPECT_EQ(handler.Files(), c.list);
        EXPECT_EQ(Menu(), menu);
    }
}

// The caption holds the path as given, and no "&" is doubled. Adding the same path again still
// leaves one entry.
TEST_F(RecentFiles, CaptionShowsThePathAsStored) {
    TRecentFileMenuHandler handler(FItems);
    handler.AddFile("/docs/Q&A && more.rtf");
    EXPECT_EQ(Caption(0), "&1 /docs/Q&A && more.rtf");
    handler.AddFile("/docs/Q&A && more.rtf");
    EXPECT_EQ(handler.Files().size(), 1u);
}

// Adding /f12 down to /f1 leaves /f1 to /f12 in order. Items 10 to 12 get two-digit numbers, and
// item 20 lies past the list, so it shows "&20 ?".
TEST_F(RecentFiles, NumbersBeyondNineAndTheTwentyItemTable) {
    std::vector<std::unique_ptr<QAction>> owned;
    std::vector<QAction*> items;
    for (int i = 0; i < 25; ++i) {
        owned.push_back(std::make_unique<QAction>("unused"));
        items.push_back(owned.back().get());
    }
    TRecentFileMenuHandler handler(items);
    for (int i = 12; i >= 1; --i)
        handler.AddFile("/f" + std::to_string(i));
    EXPECT_EQ(items[9]->text().toStdString(), "&10 /f10");
    EXPECT_EQ(items[11]->text().toStdString(), "&12 /f12");
    EXPECT_EQ(items[19]->text().toStdString(), "&20 ?");
    // Items past the table's twenty are not taken.
    EXPECT_EQ(items[20]->text().toStdString(), "unused");
    // Item 21 is outside the twenty the handler uses. Taking it gives "" rather than the index
    // error that empty slots within the table raise.
    EXPECT_EQ(handler.TakeFile(items[20]), "");
}

} // namespace

int main(int argc, char** argv) {
    // QGuiApplication is built first and lives until every test has run. It also strips Qt's own
    // arguments before Google Test parses the rest.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
