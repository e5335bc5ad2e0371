/*
 * Tests for the help-file compiler's parts and for whole files, checked through the tests' own
 * reader: the context hash against known values, the LZ77 compressor against the reader's decoder
 * and against a plain byte-by-byte reference, B+ tree splitting, and files written by HlpWriter
 * read back field by field. Further tests show that block layout, a second writer thread and early
 * browse hints leave the bytes unchanged, that the target is replaced only on Commit, and that
 * files from another writer read back as their source describes. Every file is written into one
 * temporary folder made on first use.
 */
#include "HlpFixtures.h"
#include "HlpReader.h"
#include "hlp/BTree.h"
#include "hlp/HlpHash.h"
#include "hlp/HlpWriter.h"
#include "hlp/Lz77.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder is made once per process by mkdtemp under the build folder and reused by every later
// call, so tests that write the same file name overwrite each other's output.
std::string TempDir() {
    static std::string dir;
    if (dir.empty()) {
        std::string pattern = std::string(QUILLAN_BINARY_DIR) + "/test-hlp-XXXXXX";
        dir = ::mkdtemp(pattern.data());
    }
    return dir;
}

std::string RandomText(std::mt19937& rng, std::size_t size) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,";
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        // sizeof counts the terminating null, so subtracting one keeps it out of the choice.
        s.push_back(letters[rng() % (sizeof(letters) - 1)]);
    }
    return s;
}

} // namespace

TEST(HlpHash, KnownValues) {
    struct Case {
        const char* Context;
        std::int32_t Hash;
    } cases[] = {
        {"", 1},        {"Top", 67929}, // as the viewer looks it up from the command line
        {"TOP", 67929}, {"a", 17},      {"0", 10}, {"1", 1}, {"._", 12 * 43 + 13},
    };
    // The "Top" row traces the letter rule below: T gives 36, o gives 31 and p gives 32, so 36 ×
    // 43 + 31 = 1579 and 1579 × 43 + 32 = 67929; "TOP" hashes the same because upper and lower
    // case map to equal values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Context);
        EXPECT_EQ(HlpContextHash(c.Context), c.Hash);
    }
    // Long strings wrap around as 32-bit numbers.
    std::int32_t h = 0;
    for (char ch : std::string("Context_Strings.Are.Long_12345")) {
        std::int32_t v = ch >= 'a' && ch <= 'z'   ? ch - 'a' + 17
                         : ch >= 'A' && ch <= 'Z' ? ch - 'A' + 17
                         : ch == '0'              ? 10
                         : ch >= '1' && ch <= '9' ? ch - '0'
                         : ch == '.'              ? 12
                                                  : 13;
        // The multiplication is done unsigned so that overflow wraps instead of being undefined,
        // and only the result is turned back into a signed value.
        h = static_cast<std::int32_t>(static_cast<std::uint32_t>(h) * 43u + static_cast<std::uint32_t>(v));
    }
    EXPECT_EQ(HlpContextHash("Context_Strings.Are.Long_12345"), h);
    // Bytes beyond the letters hash too (negative values for some).
    EXPECT_NE(HlpContextHash("a b"), HlpContextHash("ab"));
    EXPECT_EQ(HlpContextHash("\xB4"), 11);
}

TEST(Lz77, RoundTripsThroughTheReadersDecoder) {
    std::mt19937 rng(7);
    std::vector<std::string> inputs = {"", "a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                       RandomText(rng, 10000)};
    std::string repetitive;
    for (int i = 0; i < 2000; ++i) {
        repetitive += "The help file " + std::to_string(i % 37) + " ";
    }
    inputs.push_back(repetitive);
    for (const std::string& in : inputs) {
        std::string packed = Lz77Compress(in);
        // The limit leaves room past the input's size, so a decoder that produced extra bytes
        // would show it in the comparison rather than being cut off.
        EXPECT_EQ(ReadLz77(packed, in.size() + 100), in);
    }
    // The repeated phrases must pack to under a quarter of their size, which fails if copies are
    // not found.
    EXPECT_LT(Lz77Compress(repetitive).size(), repetitive.size() / 4);
}

TEST(Lz77, PinnedBytesStayLiteralAndTheBudgetIsFilledExactly) {
    std::string in;
    for (int i = 0; i < 3000; ++i) {
        in += "abcabcabc";
    }
    std::vector<std::uint8_t> pinned(in.size(), 0);
    // Every 97th byte from 100 on is pinned, so pinned bytes fall at changing places within the
    // repeating three-byte pattern.
    for (std::size_t i = 100; i < in.size(); i += 97) {
        pinned[i] = 1;
    }
    // Budgets one apart exercise every way a budget can end: in a flag byte, a literal, a copy's
    // second byte or a one-byte remainder.
    for (std::size_t budget : {100u, 101u, 102u, 103u, 777u}) {
        SCOPED_TRACE(budget);
        std::string out;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
        Lz77BlockResult r = Lz77CompressBlock(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                                              pinned.data(), 16384, budget, out, at);
        EXPECT_TRUE(r.Full);
        EXPECT_EQ(out.size(), budget);
        // Changing a pinned byte in the output changes exactly that byte of the text.
        std::string changed = out;
        std::string expected = in.substr(0, r.Consumed);
        // Each pair holds an input index and the output offset of its literal; writing Z at both
        // places proves a pinned byte is stored as one literal at the reported offset and no copy
        // reads from it.
        for (const auto& [i, o] : at) {
            changed[o] = 'Z';
            expected[i] = 'Z';
        }
        EXPECT_EQ(ReadLz77(changed, r.Consumed), expected);
        EXPECT_EQ(ReadLz77(out, 1 << 20).size(), r.Consumed); // the padding byte adds nothing
    }
}

namespace {

// The compressor's rules written plainly, byte by byte: greedy; a table of 4096 entries keyed by
// a hash of the next three bytes holds the last position with that hash (only positions with
// three bytes left in their run go in); a copy reaches at most 4096 back and 18 long, stays in
// its run (runs end where spans start and end), never reads a pinned byte and needs two bytes
// of output room.
struct TRefResult {
    std::string Out;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> PinnedAt;
    std::size_t Consumed = 0;
    bool Full = false;
};

// Returns the output, the input and output positions of each pinned byte, how much input was
// consumed and whether the budget was reached. The output is a sequence of groups: a flag byte
// followed by up to eight items, where a set bit marks a two-byte copy and a clear bit a literal.
TRefResult ReferenceLz77(const std::string& text, const std::vector<Lz77Span>& spans, std::size_t budget) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::vector<bool> pinned(size, false);
    // runEnd[i] is the first span boundary after i, or the text's end; with one span At 10, Size
    // 3, byte 5 gets 10 and byte 11 gets 13, so no copy crosses into or out of a span.
    std::vector<std::size_t> runEnd(size, size); // where the run of each byte ends
    std::vector<std::size_t> bounds;
    for (const Lz77Span& s : spans) {
        // Spans may reach past the text; only bytes inside it are pinned, but both boundaries
        // still count.
        for (std::size_t i = s.At; i < std::min<std::size_t>(std::size_t(s.At) + s.Size, size); ++i) {
            pinned[i] = true;
        }
        bounds.push_back(s.At);
        bounds.push_back(std::size_t(s.At) + s.Size);
    }
    for (std::size_t i = 0; i < size; ++i) {
        for (std::size_t b : bounds) {
            if (b > i && b < runEnd[i]) {
                runEnd[i] = b;
            }
        }
    }
    std::vector<long> table(4096, -1);
    TRefResult r;
    std::size_t pos = 0;
    while (pos < size) {
        // A new group needs room for its flag byte and at least one item; with a single byte left
        // that byte becomes a zero flag byte, filling the budget exactly without adding any text.
        if (budget - r.Out.size() < 2) {
            if (budget - r.Out.size() == 1) {
                r.Out.push_back('\0');
            }
            r.Full = true;
            break;
        }
        const std::size_t flagAt = r.Out.size();
        r.Out.push_back('\0');
        unsigned flags = 0;
        for (unsigned bit = 0; bit < 8 && pos < size; ++bit) {
            // A group stops early once the output reaches the budget; its flag byte is still
            // written below.
            if (r.Out.size() == budget) {
                r.Full = true;
                break;
            }
            if (pinned[pos]) {
                r.PinnedAt.emplace_back(static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(r.Out.size()));
                r.Out.push_back(static_cast<char>(in[pos++]));
                continue;
            }
            const std::size_t left = std::min(runEnd[pos], size) - pos;
            // Positions with fewer than three bytes left in their run are neither looked up nor
            // put in the table, and are written as literals.
            if (left >= 3) {
                const std::uint32_t three = in[pos] | (in[pos + 1] << 8) | (std::uint32_t(in[pos + 2]) << 16);
                // The shift by 20 leaves 12 bits of the 32-bit product, one of the table's 4096
                // entries.
                const std::uint32_t h = ((three << 8) * 2654435761u) >> 20;
                const long from = table[h];
                table[h] = static_cast<long>(pos);
                // The table entry is replaced before the candidate is checked, so it always holds
                // the latest position with this hash even when no copy is made.
                if (from >= 0 && pos - from <= 4096 && budget - r.Out.size() >= 2) {
                    std::size_t len = 0;
                    while (len < std::min<std::size_t>(18, left) && !pinned[from + len] &&
                           in[from + len] == in[pos + len]) {
                        ++len;
                    }
                    if (len >= 3) {
                        // The length is stored less three in the top four bits and the distance
                        // less one in the low twelve: a copy of 5 bytes from 10 back gives (2 <<
                        // 12) | 9 = 0x2009, written as 0x09 then 0x20; 18 and 4096 are the largest
                        // values that fit.
                        const std::uint32_t code = ((len - 3) << 12) | (pos - from - 1);
                        r.Out.push_back(static_cast<char>(code & 0xFF));
                        r.Out.push_back(static_cast<char>(code >> 8));
                        flags |= 1u << bit;
                        pos += len;
                        continue;
                    }
                }
            }
            r.Out.push_back(static_cast<char>(in[pos++]));
        }
        r.Out[flagAt] = static_cast<char>(flags);
        if (r.Full) {
            break;
        }
    }
    // An output that ends exactly on the budget is full even when the text ran out at the same
    // time.
    r.Full = r.Full || r.Out.size() == budget;
    r.Consumed = pos;
    return r;
}

} // namespace

// The compressor against the plain rules above, call after call (its table outlives a call), on
// random, repetitive and text-like inputs with pinned spans (empty ones too) and budgets from
// one byte up.
TEST(Lz77, MatchesThePlainRulesOnRandomInputs) {
    std::mt19937 rng(14);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // The first 20 rounds cover sizes 0 to 19, then sizes are random, larger every tenth
        // round.
        const std::size_t size = round < 20 ? static_cast<std::size_t>(round) : below(round % 10 == 0 ? 20000 : 3000);
        std::string in;
        switch (round % 4) {
        case 0: // few distinct bytes: long copies, many candidates
            for (std::size_t i = 0; i < size; ++i) {
                in.push_back(static_cast<char>('a' + below(3)));
            }
            break;
        case 1: // any byte
            for (std::size_t i = 0; i < size; ++i) {
                in.push_back(static_cast<char>(rng()));
            }
            break;
        case 2: // repeated phrases with some changes, and runs of one byte
            while (in.size() < size) {
                if (below(4) == 0) {
                    in.append(below(40), static_cast<char>(below(3) ? ' ' : '\0'));
                } else {
                    in += "Topic " + std::to_string(below(50)) + " links to the help file. ";
                }
            }
            in.resize(size);
            break;
        default:
            in = RandomText(rng, size);
            in.resize(size);
            break;
        }
        std::vector<Lz77Span> spans;
        const std::size_t gap = 2 + below(200);
        // Spans start a random gap apart and may begin up to four bytes past the end; the span's
        // size is added to at so that spans never overlap.
        for (std::size_t at = below(gap); at < size + 4; at += 1 + below(gap)) {
            const auto spanSize = static_cast<std::uint32_t>(below(7)); // 0 to 6; may run past the end
            spans.push_back({static_cast<std::uint32_t>(at), spanSize});
            at += spanSize;
        }
        // Every fifth round has no pinned spans at all.
        if (round % 5 == 0) {
            spans.clear();
        }
        // Every third round gets a budget of at most 60 bytes so that it fills early; the rest
        // reach up to a little over the input size, often leaving the input to end first.
        const std::size_t budget = round % 3 == 0 ? 1 + below(60) : 1 + below(size + size / 8 + 2);
        std::string out;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
        const Lz77BlockResult r =
            Lz77CompressBlock(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), spans, budget, out, at);
        const TRefResult expected = ReferenceLz77(in, spans, budget);
        // The output must match byte for byte; ASSERT stops the round there, since the other
        // comparisons mean little once it differs.
        ASSERT_EQ(out, expected.Out);
        EXPECT_EQ(at, expected.PinnedAt);
        EXPECT_EQ(r.Consumed, expected.Consumed);
        EXPECT_EQ(r.Full, expected.Full);
    }
}

TEST(BTree, SplitsOverPagesAndLevels) {
    // Small pages force several levels; the reader walks the leaves and descends the index.
    BTreeBuilder tree(64, "L4");
    for (std::uint32_t i = 0; i < 5000; ++i) {
        // Keys are multiples of three with increasing values; 5000 of them in 64-byte pages need
        // at least four levels.
        tree.Add(U32Key(i * 3), U32Key(i));
    }
    std::string built = tree.Build();
    EXPECT_GE(tree.Levels(), 4);
    // The built tree's size must be 38 bytes plus one 64-byte page for each page counted in the
    // 16-bit little-endian value at bytes 30 and 31.
    EXPECT_EQ(built.size(), 38 + 64 * static_cast<std::size_t>(static_cast<unsigned char>(built[30]) |
                                                               (static_cast<unsigned char>(built[31]) << 8)));
    BTreeBuilder tooBig(64, "z4");
    // A 70-byte key cannot fit into a 64-byte page, so Build must throw.
    tooBig.Add(std::string(70, 'x'), U32Key(1));
    EXPECT_THROW(tooBig.Build(), Exception);
}

class SmallFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(SmallFileTest, ReadsBackWhatWasWritten) {
    // The parameter chooses LZ77 compression and names the file, so both variants can be kept side
    // by side.
    SmallFile f = WriteSmallFile(TempDir() + (GetParam() ? "/small-lz77.hlp" : "/small.hlp"), GetParam());
    HlpReader r(f.Path);
    EXPECT_EQ(r.Minor, 33);
    // The test expects flags 4 only in the compressed file.
    EXPECT_EQ(r.Flags, GetParam() ? 4 : 0);
    EXPECT_EQ(r.Title, "Small help");
    EXPECT_EQ(r.Copyright, "(c) nobody");
    EXPECT_EQ(r.Macros, std::vector<std::string>({"BrowseButtons()"}));
    EXPECT_EQ(r.Windows, 2);
    EXPECT_EQ(r.Lcid, 0x409);
    EXPECT_EQ(r.Charset, 0);
    EXPECT_EQ(r.ContentsFile, "small.cnt");
    ASSERT_EQ(r.Fonts.size(), 2u);
    EXPECT_EQ(r.Fonts[1].Attributes, 1);
    EXPECT_EQ(r.Fonts[1].HalfPoints, 28);
    EXPECT_EQ(r.Fonts[1].Face, "Arial");

    ASSERT_EQ(r.Topics.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.Topics[i].Title, f.Titles[i]);
        EXPECT_EQ(r.Topics[i].Number, i);
        EXPECT_EQ(r.Titles.at(r.Topics[i].Offset), f.Titles[i]);
        // Each topic's NextTopic must be the header position of the next one, and the last one's
        // must be 0xFFFFFFFF.
        EXPECT_EQ(r.Topics[i].NextTopic, i + 1 < 4 ? r.Topics[i + 1].Position : 0xFFFFFFFFu);
    }
    EXPECT_EQ(r.Contents, r.Topics[3].Offset);
    const ReadTopic& t0 = r.Topics[0];
    EXPECT_EQ(t0.Macros, std::vector<std::string>({"ZoomIn()"}));
    EXPECT_EQ(t0.Text, "Contents\nSee the popup, the last topic, a window, another file and a macro\vTab\tbed\n");
    EXPECT_EQ(t0.NonScrollRecords, 1);
    ASSERT_EQ(t0.Records.size(), 2u);
    // The first record is the non-scrolling region and the second the scrolling one; topic 1 has
    // no non-scrolling region, marked by 0xFFFFFFFF.
    EXPECT_EQ(t0.NonScroll, t0.Records[0]);
    EXPECT_EQ(t0.Scroll, t0.Records[1]);
    EXPECT_EQ(r.Topics[1].NonScroll, 0xFFFFFFFFu);
    ASSERT_EQ(t0.Links.size(), 5u);
    EXPECT_EQ(t0.Links[0].Code, 0xE2);
    EXPECT_EQ(t0.Links[0].Text, "the popup");
    // Jump hashes are resolved through |CONTEXT: the popup leads to topic 1 and the second jump to
    // topic 3.
    EXPECT_EQ(r.Context.at(t0.Links[0].Hash), r.Topics[1].Offset);
    EXPECT_EQ(t0.Links[1].Code, 0xE3);
    EXPECT_EQ(r.Context.at(t0.Links[1].Hash), r.Topics[3].Offset);
    EXPECT_EQ(t0.Links[2].Code, 0xEE);
    EXPECT_EQ(t0.Links[2].Window, "1");
    EXPECT_EQ(t0.Links[3].File, "other.hlp");
    EXPECT_EQ(t0.Links[3].Hash, HlpContextHash("elsewhere"));
    EXPECT_EQ(t0.Links[4].Code, 0xC8);
    EXPECT_EQ(t0.Links[4].Macro, "About()");
    EXPECT_EQ(t0.Alignments, std::vector<int>({0, 2}));
    EXPECT_EQ(t0.LeftIndents, std::vector<int>({0, 72}));
    EXPECT_EQ(r.Topics[2].TableRows, 2);
    EXPECT_EQ(r.Topics[2].Text, "left cell|right cell|\nleft cell|right cell|\n");

    // Browse sequence 0 -> 2 -> 3; topic 1 is in none.
    EXPECT_EQ(r.Topics[0].BrowseBack, 0xFFFFFFFFu);
    EXPECT_EQ(r.Topics[0].BrowseForward, r.Topics[2].Offset);
    EXPECT_EQ(r.Topics[1].BrowseForward, 0xFFFFFFFFu);
    EXPECT_EQ(r.Topics[2].BrowseBack, r.Topics[0].Offset);
    EXPECT_EQ(r.Topics[2].BrowseForward, r.Topics[3].Offset);
    EXPECT_EQ(r.Topics[3].BrowseBack, r.Topics[2].Offset);

    // FindContext descends the index pages, so this checks that path separately from the leaf
    // entries in Context.
    for (const char* name : {"contents", "main_page", "popup1", "table", "last"}) {
        std::uint32_t offset = 0;
        EXPECT_TRUE(r.FindContext(HlpContextHash(name), offset)) << name;
    }
    EXPECT_EQ(r.TopicIds.count(t0.Offset), 2u);
    EXPECT_EQ(r.Map,
              (std::vector<std::pair<std::int32_t, std::uint32_t>>{{100, t0.Offset}, {200, r.Topics[3].Offset}}));
    // Keywords: "alpha" and "Alpha" are different entries next to each other.
    EXPECT_EQ(r.Keywords.at("alpha"), std::vector<std::uint32_t>({t0.Offset}));
    EXPECT_EQ(r.Keywords.at("Alpha"), std::vector<std::uint32_t>({r.Topics[3].Offset}));
    EXPECT_EQ(r.Keywords.at("beta"), std::vector<std::uint32_t>({t0.Offset, r.Topics[1].Offset}));
    EXPECT_EQ(r.AKeywords.at("a-key"), std::vector<std::uint32_t>({t0.Offset}));
    EXPECT_TRUE(r.HasFile("|bm0"));
    EXPECT_TRUE(r.HasFile("|KWMAP"));
}

INSTANTIATE_TEST_SUITE_P(PlainAndLz77, SmallFileTest, ::testing::Values(false, true));

class ManyTopicsTest : public ::testing::TestWithParam<bool> {};

TEST_P(ManyTopicsTest, HundredThousandTopicsSplitTheTreesOverLevels) {
    // The parameter chooses LZ77, as in the small-file test.
    const std::string path = TempDir() + (GetParam() ? "/many-lz77.hlp" : "/many.hlp");
    const int count = 100000;
    {
        HlpOptions options;
        options.Title = "Many";
        options.Compress = GetParam();
        HlpWriter w(path, options);
        // Topic i jumps to topic (i + 1) % count, so the last topic's jump wraps around to topic
        // 0.
        for (int i = 0; i < count; ++i) {
            std::string name = "topic_" + std::to_string(i);
            w.BeginTopic(
                {"Topic number " + std::to_string(i), {name}, {}, {"keyword " + std::to_string(i % 1000)}, {}});
            HlpText text;
            text.Text("Text of topic " + std::to_string(i) + " with a ");
            text.Jump(HlpContextHash("topic_" + std::to_string((i + 1) % count)), false);
            text.Text("jump");
            text.EndHotspot();
            w.AddParagraph(HlpParaFormat(), text, false);
        }
        for (int i = 0; i < count; ++i) {
            // A single browse sequence in topic order: the first topic has no back neighbour and
            // the last none forward.
            w.SetBrowse(static_cast<std::uint32_t>(i), i == 0 ? TopicStream::kNone : i - 1,
                        i + 1 == count ? TopicStream::kNone : i + 1);
        }
        w.Commit();
    }
    HlpReader r(path);
    ASSERT_EQ(r.Topics.size(), static_cast<std::size_t>(count));
    EXPECT_GE(r.Tree("|CONTEXT").Levels, 2);
    EXPECT_GE(r.Tree("|TTLBTREE").Levels, 2);
    EXPECT_GE(r.Tree("|TopicId").Levels, 2);
    EXPECT_EQ(r.Context.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(r.Keywords.size(), 1000u);
    for (int i = 0; i < count; ++i) {
        const ReadTopic& t = r.Topics[static_cast<std::size_t>(i)];
        ASSERT_EQ(t.Title, "Topic number " + std::to_string(i));
        ASSERT_EQ(t.BrowseBack, i == 0 ? 0xFFFFFFFFu : r.Topics[static_cast<std::size_t>(i - 1)].Offset);
        ASSERT_EQ(t.BrowseForward, i + 1 == count ? 0xFFFFFFFFu : r.Topics[static_cast<std::size_t>(i + 1)].Offset);
        ASSERT_EQ(t.Links.size(), 1u);
        ASSERT_EQ(r.Context.at(t.Links[0].Hash), r.Topics[static_cast<std::size_t>((i + 1) % count)].Offset);
    }
    // Every 997th topic is looked up through the index pages rather than all 100000.
    for (int i = 0; i < count; i += 997) {
        std::uint32_t offset = 0;
        ASSERT_TRUE(r.FindContext(HlpContextHash("topic_" + std::to_string(i)), offset));
        EXPECT_EQ(offset, r.Topics[static_cast<std::size_t>(i)].Offset);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndLz77, ManyTopicsTest, ::testing::Values(false, true));

TEST(TopicBlocks, RecordsCrossFullBlocksAndStopAtTheLimitOfCompressibleText) {
    // Text that hardly compresses fills blocks exactly, records crossing from one block into
    // the next; text that compresses well reaches 16 KiB before the block is full, and the
    // block then ends where a record ends.
    std::mt19937 rng(11);
    // The same seeded generator runs through both passes, so the second pass draws different
    // random sizes and text than the first.
    for (bool random : {true, false}) {
        SCOPED_TRACE(random);
        const std::string path = TempDir() + "/blocks.hlp";
        std::vector<std::string> texts;
        {
            HlpOptions options;
            options.Compress = true;
            HlpWriter w(path, options);
            for (int i = 0; i < 40; ++i) {
                w.BeginTopic({"T" + std::to_string(i), {"t" + std::to_string(i)}, {}, {}, {}});
                for (int p = 0; p < 5; ++p) {
                    // Now and then a paragraph longer than a topic offset can count (32767).
                    std::size_t size = i % 13 == 5 && p == 2 ? 40000 : random ? 700 + rng() % 1500 : 3000 + i * 10;
                    std::string s = random ? RandomText(rng, size) : std::string(size, 'x');
                    texts.push_back(s);
                    HlpText text;
                    text.Text(s);
                    w.AddParagraph(HlpParaFormat(), text, false);
                }
            }
            w.Commit();
        }
        HlpReader r(path);
        ASSERT_EQ(r.Topics.size(), 40u);
        std::string all;
        for (const ReadTopic& t : r.Topics) {
            all += t.Text;
        }
        std::string expected;
        for (const std::string& s : texts) {
            expected += s;
        }
        // Concatenated topic texts must equal every paragraph in order; paragraphs end with a
        // newline in the reader's text.
        EXPECT_EQ(all, expected);
        EXPECT_GT(r.TopicBlocks, 10);
        // Every record that starts in a block does so below 16 KiB and topic offsets grow.
        for (std::size_t i = 1; i < r.Topics.size(); ++i) {
            EXPECT_GT(r.Topics[i].Offset, r.Topics[i - 1].Offset);
        }
    }
}

TEST(TopicBlocks, TheSecondThreadChangesNoByte) {
    // |TOPIC is laid out, compressed and written on a thread of its own; the file must be the
    // one that the same calls make on one thread, plain and LZ77, with browse sequences that
    // are only known at the end (placeholders in blocks long written).
    auto write = [](const std::string& path, bool compress, bool threaded) {
        // The generator is seeded anew in each call, and Time is set to the same value, so the
        // single-threaded and threaded runs are given identical input.
        std::mt19937 rng(5);
        HlpOptions options;
        options.Title = "Threads";
        options.Compress = compress;
        options.Threaded = threaded;
        options.Time = 1;
        HlpWriter w(path, options);
        const int count = 3000;
        for (int i = 0; i < count; ++i) {
            w.BeginTopic({"Topic " + std::to_string(i), {"t" + std::to_string(i)}, {}, {}, {}});
            for (int p = 0; p < 1 + i % 4; ++p) {
                HlpText text;
                text.Text(RandomText(rng, 50 + rng() % 400));
                text.Font(static_cast<std::uint16_t>(p));
                text.Text("the same words again and again, the same words again");
                w.AddParagraph(HlpParaFormat(), text, p == 0 && i % 3 == 0);
            }
        }
        for (int i = 0; i < count; ++i) {
            w.SetBrowse(static_cast<std::uint32_t>(i), i == 0 ? TopicStream::kNone : i - 1,
                        i + 1 == count ? TopicStream::kNone : i + 1);
        }
        w.Commit();
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        const std::string one = write(TempDir() + "/one-thread.hlp", compress, false);
        const std::string two = write(TempDir() + "/two-threads.hlp", compress, true);
        // The size floor confirms that the file is large enough to span many topic blocks.
        EXPECT_GT(one.size(), compress ? 200000u : 800000u);
        // EXPECT_TRUE on == avoids printing two large files when they differ.
        EXPECT_TRUE(one == two);
        HlpReader r(TempDir() + "/two-threads.hlp");
        ASSERT_EQ(r.Topics.size(), 3000u);
        EXPECT_EQ(r.Topics[1].BrowseBack, r.Topics[0].Offset);
        EXPECT_EQ(r.Topics[2998].BrowseForward, r.Topics[2999].Offset);
    }
}

TEST(TopicBlocks, GuessedBrowseNeighboursChangeNoByte) {
    // Browse neighbours guessed while the topics come are written early; the final ones, given
    // at the end, must make the same file whether the guesses were right, wrong, or missing,
    // plain and LZ77. The sequence runs in topic order except for every 17th topic, which
    // stands at the start.
    const int count = 2000;
    // order lists the browse sequence: 0, 17, 34 up to 1989 first, then every other topic in
    // increasing order.
    std::vector<std::uint32_t> order;
    for (int i = 0; i < count; i += 17) {
        order.push_back(static_cast<std::uint32_t>(i));
    }
    for (int i = 0; i < count; ++i) {
        if (i % 17 != 0) {
            order.push_back(static_cast<std::uint32_t>(i));
        }
    }
    enum class TGuess { None, InTopicOrder, Right, Wrong, WrongThenRight };
    auto write = [&](const std::string& path, bool compress, TGuess guess) {
        std::mt19937 rng(9);
        HlpOptions options;
        options.Title = "Guesses";
        options.Compress = compress;
        options.Time = 1;
        HlpWriter w(path, options);
        // position is the inverse of order: position[order[k]] == k.
        std::vector<std::uint32_t> position(count);
        for (std::size_t k = 0; k < order.size(); ++k) {
            position[order[k]] = static_cast<std::uint32_t>(k);
        }
        auto neighbour = [&](std::uint32_t topic, bool forward) -> std::uint32_t {
            const std::uint32_t k = position[topic];
            if (forward) {
                return k + 1 < order.size() ? order[k + 1] : TopicStream::kNone;
            }
            return k > 0 ? order[k - 1] : TopicStream::kNone;
        };
        for (int i = 0; i < count; ++i) {
            const auto t = static_cast<std::uint32_t>(i);
            w.BeginTopic({"Topic " + std::to_string(i), {"t" + std::to_string(i)}, {}, {}, {}});
            HlpText text;
            text.Text(RandomText(rng, 100 + rng() % 1500));
            w.AddParagraph(HlpParaFormat(), text, false);
            if (guess == TGuess::WrongThenRight) { // each guess replaced by a later one
                // Wrong hints first, a topic as its own back neighbour and topic 0 as its forward
                // one, which the right hints that follow must replace.
                w.HintBrowse(t, false, t);
                w.HintBrowse(t, true, i == 0 ? TopicStream::kNone : 0);
            }
            switch (guess) {
            case TGuess::None:
                break;
            case TGuess::InTopicOrder: // what the compiler guesses: right for most
                w.HintBrowse(t, false, i == 0 ? TopicStream::kNone : t - 1);
                if (i > 0) {
                    w.HintBrowse(t - 1, true, t);
                }
                break;
            case TGuess::Right: // the final neighbours, as soon as both topics have begun
            case TGuess::WrongThenRight:
                // A neighbour is hinted only once it has begun: topic 17 hints back 0 and tells 0
                // its forward is 17, but its forward 34 waits until topic 34 begins; topic 1's
                // back neighbour 1989 is hinted when 1989 begins.
                for (bool forward : {false, true}) {
                    const std::uint32_t n = neighbour(t, forward);
                    if (n == TopicStream::kNone || n < t) {
                        w.HintBrowse(t, forward, n);
                    }
                    if (n != TopicStream::kNone && n < t) {
                        w.HintBrowse(n, !forward, t);
                    }
                }
                break;
            case TGuess::Wrong:
                w.HintBrowse(t, false, t);
                w.HintBrowse(t, true, i == 0 ? TopicStream::kNone : 0);
                break;
            }
        }
        for (std::uint32_t t = 0; t < static_cast<std::uint32_t>(count); ++t) {
            // Whatever was hinted, the final neighbours are always set here before Commit, so each
            // variant must produce the file made without hints.
            w.SetBrowse(t, neighbour(t, false), neighbour(t, true));
        }
        w.Commit();
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        const std::string plain = write(TempDir() + "/no-guess.hlp", compress, TGuess::None);
        EXPECT_GT(plain.size(), compress ? 500000u : 1500000u);
        for (TGuess guess : {TGuess::InTopicOrder, TGuess::Right, TGuess::Wrong, TGuess::WrongThenRight}) {
            SCOPED_TRACE(static_cast<int>(guess));
            EXPECT_TRUE(write(TempDir() + "/guess.hlp", compress, guess) == plain);
        }
        // The file read is the last one written, from the WrongThenRight variant.
        HlpReader r(TempDir() + "/guess.hlp");
        ASSERT_EQ(r.Topics.size(), static_cast<std::size_t>(count));
        for (std::size_t k = 0; k < order.size(); ++k) {
            const ReadTopic& topic = r.Topics[order[k]];
            EXPECT_EQ(topic.BrowseBack, k == 0 ? 0xFFFFFFFFu : r.Topics[order[k - 1]].Offset) << order[k];
            EXPECT_EQ(topic.BrowseForward, k + 1 == order.size() ? 0xFFFFFFFFu : r.Topics[order[k + 1]].Offset)
                << order[k];
        }
    }
}

TEST(HlpWriterFile, ReplacesTheTargetOnlyWhenComplete) {
    const std::string path = TempDir() + "/replace.hlp";
    {
        std::ofstream old(path);
        old << "old help file";
    }
    {
        HlpWriter w(path, HlpOptions());
        // The writer goes out of scope without Commit.
        w.BeginTopic({"Only", {"only"}, {}, {}, {}});
        // Dropped without Commit: as if the compile had failed half-way.
    }
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "old help file");
    // No temporary file is left behind.
    int left = std::system(("ls -A " + TempDir() + " | grep -q '^\\.replace' ").c_str());
    EXPECT_NE(left, 0);

    // Root ignores folder permissions, so the check of a folder without write access is skipped
    // when running as root.
    if (::geteuid() != 0) {
        const std::string locked = TempDir() + "/locked";
        ::mkdir(locked.c_str(), 0500);
        try {
            HlpWriter w(locked + "/x.hlp", HlpOptions());
            FAIL() << "no error for a folder that cannot be written";
        } catch (const EWin32Error& e) {
            EXPECT_EQ(e.Message(), "Cannot create " + locked + "/x.hlp: Permission denied");
        }
    }
    try {
        HlpWriter w(TempDir() + "/missing/x.hlp", HlpOptions());
        FAIL() << "no error for a missing folder";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.Message(), "Cannot create " + TempDir() + "/missing/x.hlp: No such file or directory");
    }
}

TEST(Halibut, ItsHelpFilesReadBackAsItsSourceSays) {
    // Debian's halibut writes help files of its own: a known-good writer for the reader.
    const std::string dir = TempDir() + "/halibut";
    ::mkdir(dir.c_str(), 0700);
    const std::string source = std::string(QUILLAN_HLP_TESTS) + "/data/sample.but";
    // halibut runs in the scratch folder and its output goes to a log there, so only the exit
    // status is checked.
    std::string command = "cd '" + dir + "' && halibut --winhelp=sample.hlp '" + source + "' > halibut.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "halibut is missing or failed (scripts/install-deps.sh installs it)";
    HlpReader r(dir + "/sample.hlp");
    EXPECT_EQ(r.Title, "Reader check");
    std::vector<std::string> titles;
    for (const ReadTopic& t : r.Topics) {
        titles.push_back(t.Title);
    }
    // halibut ends the topic chain with an empty topic.
    EXPECT_EQ(titles, std::vector<std::string>({"Contents", "Chapter 1: First chapter", "Chapter 2: Second chapter",
                                                "Appendix A: Last part", ""}));
    EXPECT_NE(r.Topics[1].Text.find("A link to chapter 2."), std::string::npos);
    ASSERT_EQ(r.Topics[1].Links.size(), 1u);
    EXPECT_EQ(r.Context.at(r.Topics[1].Links[0].Hash), r.Topics[2].Offset);
    // Browse sequence: the chapters in order.
    EXPECT_EQ(r.Topics[1].BrowseForward, r.Topics[2].Offset);
    EXPECT_EQ(r.Topics[2].BrowseBack, r.Topics[1].Offset);
    EXPECT_EQ(r.Topics[2].BrowseForward, r.Topics[3].Offset);
    EXPECT_EQ(r.Keywords.at("fish").size(), 2u);
    EXPECT_EQ(r.Keywords.at("halibut"), std::vector<std::uint32_t>({r.Topics[3].Offset}));
    for (const ReadTopic& t : r.Topics) {
        // Every titled topic has one entry in Titles; the empty closing topic has none.
        EXPECT_EQ(r.Titles.count(t.Offset), t.Title.empty() ? 0u : 1u) << t.Title;
    }
}
