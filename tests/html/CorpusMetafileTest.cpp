// Every metafile the converter writes for the corpus documents becomes an SVG a browser draws,
// or a clear problem text (the empty equation frame of one document).

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "html/HtmlText.h"
#include "html/MetafileSvg.h"
#include "html/SiteFolder.h"

namespace {

// Returns the bare names, not paths, of a folder's entries that end with `ending` and are longer
// than it. The comparison is case-sensitive, so ".WMF" does not match ".wmf". Sorting keeps the
// order of documents and pictures the same on every run. A folder that cannot be opened gives an
// empty list.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& ending) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode keeps the RTF and metafile bytes unchanged as they are copied and converted.
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream data;
    data << file.rdbuf();
    return data.str();
}

} // namespace

TEST(CorpusMetafileTest, EveryMetafileBecomesAnSvgOrAClearProblem) {
    char pattern[] = "/tmp/quillan-corpus-wmf.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::vector<std::string> documents = FilesIn(QUILLAN_CORPUS, ".rtf");
    ASSERT_FALSE(documents.empty());
    int drawn = 0;
    std::map<std::string, std::string> problems;
    for (const std::string& document : documents) {
        // Each document gets its own folder named by the document without its four-byte ".rtf"
        // ending, e.g. "a.rtf" goes to root + "/a". The ASSERT stops the test if that folder
        // already exists.
        const std::string folder = root + "/" + document.substr(0, document.size() - 4);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::ofstream(folder + "/" + document, std::ios::binary) << Read(std::string(QUILLAN_CORPUS) + "/" + document);
        // The converter runs as a separate program on the copy, with its output discarded; only
        // its exit status is checked.
        const std::string command = std::string("\"") + QUILLAN_CONVERT + "\" -o \"" + folder + "\" \"" + folder + "/" +
                                    document + "\" > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << document;
        for (const std::string& picture : FilesIn(folder, ".WMF")) {
            SCOPED_TRACE(document + " " + picture);
            // A metafile either gives an SVG with a size, or no SVG and a problem text, which is
            // recorded under the document and picture names.
            const TMetafileSvg svg = MetafileToSvg(Read(folder + "/" + picture));
            if (svg.Ok) {
                ++drawn;
                EXPECT_GT(svg.Width, 0u);
                EXPECT_GT(svg.Height, 0u);
                EXPECT_TRUE(IsValidUtf8(svg.Svg));
                // rfind at position 0 is zero only when the SVG starts with exactly this XML
                // declaration followed by the svg element.
                EXPECT_EQ(svg.Svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=", 0), 0u);
            } else {
                problems[document + " " + picture] = svg.Problem;
            }
        }
    }
    // The temporary tree is removed before the totals are checked, so a failing expectation below
    // still leaves nothing behind.
    RemoveTree(root);
    const std::map<std::string, std::string> expected = {
        {"word2003_science_toc_pageref_pict.rtf BMP0007.WMF", "the metafile draws nothing (its picture has no size)"}};
    // Exactly one metafile of the corpus may fail, with this text. Any other failure, or that one
    // being drawn, breaks the equality.
    EXPECT_EQ(problems, expected);
    EXPECT_GE(drawn, 60);
    std::printf("%d metafiles drawn, %zu not\n", drawn, problems.size());
}
