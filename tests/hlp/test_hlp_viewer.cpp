// Wine's help viewer opens the help files of the sample, of every corpus document and of the
// features project: what it traces agrees with the tests' reader and with the projects' model.

#include "HlpReader.h"
#include "ModelCheck.h"
#include "WineTrace.h"
#include "engine/QuillanUtil.h"
#include "hlp/HelpFileCompiler.h"
#include "hlp/HlpHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
std::string PrefixDir() {
    return std::string(QUILLAN_BINARY_DIR) + "/winhlp-prefix";
}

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

namespace {

struct TCompiled {
    std::string Name, Project, HelpFile;
    int Errors = 0;
};

// Converts a document as the converter does, then compiles its project.
TCompiled ConvertAndCompile(const std::string& source) {
    namespace fs = std::filesystem;
    TCompiled c;
    c.Name = fs::path(source).stem().string();
    const std::string dir = WorkDir() + "/" + c.Name;
    fs::create_directories(dir);
    const std::string base = dir + "/" + c.Name;
    fs::copy_file(source, base + ".rtf", fs::copy_options::overwrite_existing);
    int images = 0;
    ConvertRtfToHelp(base + ".rtf", base + ".RT2", base + ".HPJ", base + ".HLP", base + ".CNT", dir + "/", images);
    c.Project = base + ".HPJ";
    THelpDiagnostics diagnostics;
    THelpFileReport report = CompileHelpProject(c.Project, diagnostics);
    c.HelpFile = report.Path;
    c.Errors = diagnostics.Errors();
    return c;
}

} // namespace

TEST(WinHelpViewer, OpensTheSampleEveryCorpusDocumentAndTheFeatures) {
    namespace fs = std::filesystem;
    std::vector<std::string> sources = {QUILLAN_SAMPLE};
    for (const auto& entry : fs::directory_iterator(QUILLAN_CORPUS)) {
        if (entry.path().extension() == ".rtf") {
            sources.push_back(entry.path().string());
        }
    }
    std::sort(sources.begin() + 1, sources.end());
    std::vector<TCompiled> compiled;
    std::vector<std::string> refused;
    for (const std::string& s : sources) {
        TCompiled c = ConvertAndCompile(s);
        if (c.Errors > 0) {
            // The check found errors in the converted document (they are listed by
            // quillan-hc --check): nothing may have been written.
            EXPECT_TRUE(c.HelpFile.empty()) << c.Name;
            EXPECT_FALSE(fs::exists(WorkDir() + "/" + c.Name + "/" + c.Name + ".HLP")) << c.Name;
            refused.push_back(c.Name);
            continue;
        }
        ASSERT_FALSE(c.HelpFile.empty()) << c.Name;
        compiled.push_back(c);
    }
    // The hand-made project of every feature, plain and LZ77.
    for (const char* compress : {"0", "24"}) {
        const std::string dir = WorkDir() + "/features-" + compress;
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(std::string(QUILLAN_HLP_TESTS) + "/data/features")) {
            fs::copy_file(entry.path(), dir + "/" + entry.path().filename().string(),
                          fs::copy_options::overwrite_existing);
        }
        std::ifstream in(dir + "/features.hpj");
        std::string hpj((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        hpj.replace(hpj.find("COMPRESS=0"), 10, std::string("COMPRESS=") + compress);
        std::ofstream(dir + "/features.hpj") << hpj;
        TCompiled c;
        c.Name = std::string("features-") + compress;
        c.Project = dir + "/features.hpj";
        THelpDiagnostics diagnostics;
        c.HelpFile = CompileHelpProject(c.Project, diagnostics).Path;
        ASSERT_EQ(diagnostics.Errors(), 0);
        compiled.push_back(c);
    }
    EXPECT_GE(compiled.size(), 15u);

    std::vector<std::string> items;
    for (const TCompiled& c : compiled) {
        items.push_back(c.HelpFile);
    }
    items.push_back(compiled.back().HelpFile + "::IDH_TABLE"); // -i: the topic of a context string
    std::vector<WineTrace> traces = RunWinHelp(PrefixDir(), items);
    ASSERT_EQ(traces.size(), items.size());
    for (std::size_t i = 0; i < compiled.size(); ++i) {
        SCOPED_TRACE(compiled[i].Name);
        HlpReader r(compiled[i].HelpFile);
        ExpectHelpFileMatchesProject(r, compiled[i].Project);
        ExpectTraceAgrees(traces[i], r);
        // The first page shown is the contents topic.
        EXPECT_EQ(traces[i].FirstOffset, r.Contents == 0xFFFFFFFF ? r.Topics.at(0).Offset : r.Contents);
        // The links of the page shown lead to topics of the file (external jumps aside).
        for (std::uint32_t hash : traces[i].LinkHashes) {
            if (r.Context.count(static_cast<std::int32_t>(hash))) {
                EXPECT_NE(r.TopicAt(r.Context.at(static_cast<std::int32_t>(hash))), nullptr);
            }
        }
    }
    const WineTrace& byContext = traces.back();
    HlpReader features(compiled.back().HelpFile);
    ASSERT_EQ(byContext.LookedUpHashes.size(), 1u);
    EXPECT_EQ(static_cast<std::int32_t>(byContext.LookedUpHashes[0]), HlpContextHash("IDH_TABLE"));
    ASSERT_EQ(byContext.ShownOffsets.size(), 1u);
    EXPECT_EQ(byContext.ShownOffsets[0], features.Topics.at(2).Offset);
    EXPECT_TRUE(byContext.Problems.empty());
    std::string list;
    for (const std::string& name : refused) {
        list += name + " ";
    }
    std::printf("converted documents whose check found errors (no help file): %s\n", list.c_str());
}
