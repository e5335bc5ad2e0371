// Wine's help viewer opens the files we write: what it traces agrees with the tests' reader.

#include "HlpFixtures.h"
#include "HlpReader.h"
#include "WineTrace.h"
#include "hlp/HlpHash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

std::string WorkDir() {
    static std::string dir;
    if (dir.empty()) {
        std::string pattern = std::string(QUILLAN_BINARY_DIR) + "/test-hlp-viewer-XXXXXX";
        dir = ::mkdtemp(pattern.data());
    }
    return dir;
}

// The Wine prefix is kept in the build folder, so that wineboot runs once.
std::string PrefixDir() { return std::string(QUILLAN_BINARY_DIR) + "/winhlp-prefix"; }

} // namespace

// Checks one trace against the reader's view of the same file.
void ExpectTraceAgrees(const WineTrace& t, const HlpReader& r) {
    for (const std::string& p : t.Problems) {
        ADD_FAILURE() << "viewer problem: " << p;
    }
    EXPECT_TRUE(t.SystemHeader);
    EXPECT_EQ(t.Minor, 33);
    EXPECT_EQ(t.Flags, r.Flags);
    EXPECT_TRUE(t.HasTitle);
    EXPECT_EQ(t.Title, r.Title);
    ASSERT_EQ(t.Fonts.size(), r.Fonts.size());
    for (std::size_t i = 0; i < t.Fonts.size(); ++i) {
        EXPECT_EQ(t.Fonts[i].Face, r.Fonts[i].Face);
        EXPECT_EQ(t.Fonts[i].Size, r.Fonts[i].HalfPoints);
        EXPECT_EQ(t.Fonts[i].Flags, r.Fonts[i].Attributes);
    }
    ASSERT_EQ(t.Pages.size(), r.Topics.size());
    std::set<std::uint32_t> offsets;
    for (const TracePage& p : t.Pages) {
        offsets.insert(p.Offset);
    }
    for (std::size_t i = 0; i < t.Pages.size(); ++i) {
        const TracePage& p = t.Pages[i];
        const ReadTopic& topic = r.Topics[i];
        EXPECT_EQ(p.Title, topic.Title);
        EXPECT_EQ(p.Offset, topic.Offset);
        EXPECT_EQ(p.Back, topic.BrowseBack);
        EXPECT_EQ(p.Forward, topic.BrowseForward);
        EXPECT_TRUE(p.Back == 0xFFFFFFFF || offsets.count(p.Back)) << p.Title;
        EXPECT_TRUE(p.Forward == 0xFFFFFFFF || offsets.count(p.Forward)) << p.Title;
    }
    // The links of the page shown lead to topics.
    for (std::uint32_t hash : t.LinkHashes) {
        auto it = r.Context.find(static_cast<std::int32_t>(hash));
        if (it != r.Context.end()) {
            EXPECT_TRUE(offsets.count(it->second)) << hash;
        }
    }
}

TEST(WinHelpViewer, OpensWhatTheWriterMakes) {
    SmallFile plain = WriteSmallFile(WorkDir() + "/small.hlp", false);
    SmallFile packed = WriteSmallFile(WorkDir() + "/small-lz77.hlp", true);
    std::vector<WineTrace> traces = RunWinHelp(PrefixDir(), {plain.Path, packed.Path, packed.Path + "::table"});
    ASSERT_EQ(traces.size(), 3u);
    HlpReader rp(plain.Path);
    HlpReader rz(packed.Path);
    {
        SCOPED_TRACE("plain");
        ExpectTraceAgrees(traces[0], rp);
    }
    {
        SCOPED_TRACE("LZ77");
        ExpectTraceAgrees(traces[1], rz);
    }
    // CONTENTS names "last": that page is shown first.
    EXPECT_EQ(traces[0].FirstOffset, rp.Topics[3].Offset);
    {
        SCOPED_TRACE("-i table");
        ExpectTraceAgrees(traces[2], rz);
        ASSERT_EQ(traces[2].LookedUpHashes.size(), 1u);
        EXPECT_EQ(static_cast<std::int32_t>(traces[2].LookedUpHashes[0]), HlpContextHash("table"));
        ASSERT_FALSE(traces[2].ShownOffsets.empty());
        EXPECT_EQ(traces[2].ShownOffsets[0], rz.Topics[2].Offset);
    }
}
