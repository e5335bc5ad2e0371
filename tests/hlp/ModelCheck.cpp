/*
 * Rebuilds the project's model by reading its sources again through a sink that keeps, for each
 * topic, its title, context strings, K and A keywords, count of distinct hot spots and whether it
 * is in a browse sequence, and then checks the compiled file against that model topic by topic.
 * Topics are matched by position, so the reader and the source reader must deliver them in the
 * same order. Context strings whose hash is shared by contexts of different topics are skipped,
 * because the reader's Context map keeps only one offset per hash.
 */
#include "ModelCheck.h"

#include "helpsource/HelpSource.h"
#include "hlp/HlpHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

struct TKeptTopic {
    std::string Title;
    std::vector<std::string> Contexts, Keywords, AKeywords;
    int Hotspots = 0;
    bool InBrowse = false;
};

// Receives each topic as the help-source reader parses it and keeps only what the comparison
// needs, appending to Topics in arrival order so that index i lines up with the reader's i-th
// topic.
class TKeep : public THelpSink {
public:
    std::vector<TKeptTopic> Topics;
    void Topic(TTopic& topic) override {
        TKeptTopic t;
        t.Title = topic.Title.Text;
        for (const auto& c : topic.Contexts) {
            t.Contexts.push_back(c.Text);
        }
        for (const auto& k : topic.Keywords) {
            t.Keywords.push_back(k.Text);
        }
        for (const auto& k : topic.AKeywords) {
            t.AKeywords.push_back(k.Text);
        }
        // Hot spot numbers go into a set, so a hot spot whose text spans several runs or
        // paragraphs is counted once; runs with a negative Hotspot belong to no hot spot.
        std::set<int> used;
        auto runs = [&used](const TParagraph& p) {
            for (const TRun& r : p.Runs) {
                if (r.Hotspot >= 0) {
                    used.insert(r.Hotspot);
                }
            }
        };
        // Plain blocks carry one paragraph; tables carry theirs in rows and cells, and every cell
        // paragraph is scanned as well.
        for (const TBlock& b : topic.Body) {
            if (!b.IsTable) {
                runs(b.Paragraph);
                continue;
            }
            for (const TTableRow& row : b.Table.Rows) {
                for (const TTableCell& cell : row.Cells) {
                    for (const TParagraph& p : cell.Paragraphs) {
                        runs(p);
                    }
                }
            }
        }
        // A hot spot whose visible text is split by a picture or a cell counts once per piece
        // in the file; the model's count is a lower bound then.
        t.Hotspots = static_cast<int>(used.size());
        // A topic counts as part of a browse sequence when its BrowseSequence has a nonzero Line.
        t.InBrowse = topic.BrowseSequence.Line != 0;
        Topics.push_back(std::move(t));
    }
};

} // namespace

void ExpectHelpFileMatchesProject(const HlpReader& r, const std::string& projectPath) {
    THelpDiagnostics quiet;
    THelpProject project = ReadHelpProject(projectPath, quiet);
    TKeep keep;
    ReadHelpSources(project, quiet, keep);
    // Nothing below can pair topics up if the counts differ, so this stops the whole check.
    ASSERT_EQ(r.Topics.size(), keep.Topics.size());
    // Collects hashes reached from contexts of two different topics; a context hash repeated
    // within one topic leaves it unambiguous, because emplace keeps the first topic index and only
    // a different index marks it.
    std::set<std::int32_t> ambiguous;
    {
        std::map<std::int32_t, std::size_t> seen;
        for (std::size_t i = 0; i < keep.Topics.size(); ++i) {
            for (const std::string& c : keep.Topics[i].Contexts) {
                auto [it, fresh] = seen.emplace(HlpContextHash(c), i);
                if (!fresh && it->second != i) {
                    ambiguous.insert(it->first);
                }
            }
        }
    }
    for (std::size_t i = 0; i < keep.Topics.size(); ++i) {
        const TKeptTopic& m = keep.Topics[i];
        const ReadTopic& t = r.Topics[i];
        SCOPED_TRACE(m.Title);
        EXPECT_EQ(t.Title, m.Title);
        if (!m.Title.empty()) {
            // A titled topic must have exactly one entry at its offset in the reader's Titles map;
            // untitled topics are not checked there.
            EXPECT_EQ(r.Titles.count(t.Offset), 1u);
        }
        for (const std::string& c : m.Contexts) {
            std::int32_t h = HlpContextHash(c);
            if (ambiguous.count(h)) {
                continue;
            }
            auto it = r.Context.find(h);
            ASSERT_NE(it, r.Context.end()) << c;
            EXPECT_EQ(it->second, t.Offset) << c;
            // The context must also be named in the reader's TopicIds for this topic's offset,
            // which can hold several names per offset.
            bool named = false;
            for (auto [a, b] = r.TopicIds.equal_range(t.Offset); a != b; ++a) {
                named = named || a->second == c;
            }
            EXPECT_TRUE(named) << c;
        }
        for (const std::string& k : m.Keywords) {
            // at throws when the keyword is absent from the file, which fails the test as an
            // uncaught exception rather than a plain expectation.
            const auto& list = r.Keywords.at(k);
            EXPECT_NE(std::find(list.begin(), list.end(), t.Offset), list.end()) << k;
        }
        for (const std::string& k : m.AKeywords) {
            const auto& list = r.AKeywords.at(k);
            EXPECT_NE(std::find(list.begin(), list.end(), t.Offset), list.end()) << k;
        }
        EXPECT_GE(static_cast<int>(t.Links.size()), m.Hotspots);
        // Browse sequences: neighbours point back at each other; topics in none have none.
        if (!m.InBrowse) {
            EXPECT_EQ(t.BrowseBack, 0xFFFFFFFFu);
            EXPECT_EQ(t.BrowseForward, 0xFFFFFFFFu);
        }
        // Following each forward link and checking the back link of its target covers every
        // neighbouring pair once, so the back links are never walked on their own.
        if (t.BrowseForward != 0xFFFFFFFFu) {
            const ReadTopic* next = r.TopicAt(t.BrowseForward);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->BrowseBack, t.Offset);
        }
    }
}
