// The engine's source reader and keyword scanner.

#include "engine/QuillanUtil.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include "engine/ByteScan.h"
#include "platform/Exceptions.h"

TSourceReader SourceReader;

namespace {

// Longest line (with the groups gathered into it) whose positions a 1-based int can address.
constexpr std::size_t MaxLineLength = static_cast<std::size_t>(INT_MAX) - 16;

void CheckLineLength(std::size_t length) {
    if (length > MaxLineLength)
        throw Exception("A line or group of the source is longer than " + std::to_string(MaxLineLength) + " bytes");
}

// Refills the reader when it is used up; false when no byte is to be had.
bool Refill(const FileHandle& file) {
    TSourceReader& r = SourceReader;
    if (r.Position < r.FillLevel)
        return true;
    r.FillLevel = ReadFileBytes(file, r.Buffer, TSourceReader::Capacity);
    r.Position = 0;
    if (r.FillLevel < 0 && r.ReadError == 0)
        r.ReadError = errno != 0 ? errno : EIO;
    return r.Position < r.FillLevel;
}

// Appends the next source line to `line`; gives the count of bytes appended. Works on the
// reader's buffer in runs rather than byte by byte; the result is the same.
std::size_t AppendSourceLine(const FileHandle& file, std::string& line) {
    TSourceReader& r = SourceReader;
    const std::size_t before = line.size();
    while (Refill(file)) {
        const char* begin = r.Buffer + r.Position;
        const char* end = r.Buffer + r.FillLevel;
        const char* stop = bytescan::FindLineBreakOrDropped(begin, end);
        line.append(begin, stop);
        CheckLineLength(line.size());
        if (stop == end) {
            r.Position = r.FillLevel;
            continue;
        }
        r.Position = static_cast<int>(stop - r.Buffer) + 1;
        if (*stop == '\n') {
            line.push_back('\n');
            break;
        }
        // Any other control byte is dropped.
    }
    return line.size() - before;
}

struct TFoldTable {
    unsigned char Map[256];
    TFoldTable() {
        for (int i = 0; i < 256; ++i)
            Map[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
    }
};
const TFoldTable Fold;

inline unsigned char Upper(char c) { return Fold.Map[static_cast<unsigned char>(c)]; }

// A keyword list prepared for scanning: the keywords with folded letters, the keywords that
// may start at each byte (in list order), and the set of bytes where a match can begin.
struct TKeywordMatcher {
    std::vector<std::string> Keywords;
    std::vector<std::string> Folded;
    std::vector<int> Depth;
    std::array<std::vector<int>, 256> ByFirst;
    bool Candidate[256] = {};
    int EmptyIndex = -1;
    // When matches can begin at no more than two byte values, the scan looks for just those.
    int CandidateCount = 0;
    char CandidateA = 0;
    char CandidateB = 0;

    explicit TKeywordMatcher(const std::vector<std::string>& keywords) : Keywords(keywords) {
        for (std::size_t k = 0; k < keywords.size(); ++k) {
            std::string folded(keywords[k]);
            for (char& c : folded)
                c = static_cast<char>(Upper(c));
            Folded.push_back(folded);
            Depth.push_back(CountChar(keywords[k], '{'));
            if (folded.empty()) {
                if (EmptyIndex < 0)
                    EmptyIndex = static_cast<int>(k);
                for (int b = 0; b < 256; ++b)
                    ByFirst[b].push_back(static_cast<int>(k));
                continue;
            }
            for (int b = 0; b < 256; ++b)
                if (Fold.Map[b] == static_cast<unsigned char>(folded[0]))
                    ByFirst[b].push_back(static_cast<int>(k));
        }
        for (int b = 0; b < 256; ++b) {
            Candidate[b] = !ByFirst[b].empty();
            if (Candidate[b]) {
                if (CandidateCount == 0)
                    CandidateA = static_cast<char>(b);
                else if (CandidateCount == 1)
                    CandidateB = static_cast<char>(b);
                ++CandidateCount;
            }
        }
        if (CandidateCount == 1)
            CandidateB = CandidateA;
    }

    const char* NextCandidate(const char* p, const char* end) const {
        if (CandidateCount == 0)
            return end;
        if (CandidateCount <= 2)
            return bytescan::FindEither(p, end, CandidateA, CandidateB);
        return bytescan::FindInTable(p, end, Candidate);
    }

    // The index of the first keyword in list order that matches at `p`, or -1.
    int MatchAt(const char* p, const char* end) const {
        const std::size_t room = static_cast<std::size_t>(end - p);
        for (int k : ByFirst[static_cast<unsigned char>(*p)]) {
            const std::string& key = Folded[static_cast<std::size_t>(k)];
            if (key.size() > room)
                continue;
            std::size_t j = 1;
            while (j < key.size() && Upper(p[j]) == static_cast<unsigned char>(key[j]))
                ++j;
            if (j >= key.size())
                return k;
        }
        return -1;
    }
};

const TKeywordMatcher& MatcherFor(const std::vector<std::string>& keywords) {
    if (&keywords == &ConversionKeyword) {
        static const TKeywordMatcher conversion(ConversionKeyword);
        return conversion;
    }
    // Callers scan one line many times with the same list; keep the last one prepared.
    thread_local std::unique_ptr<TKeywordMatcher> last;
    if (!last || last->Keywords != keywords)
        last = std::make_unique<TKeywordMatcher>(keywords);
    return *last;
}

} // namespace

bool ReadSourceByte(const FileHandle& file, char& byte) {
    if (!Refill(file))
        return false;
    byte = SourceReader.Buffer[SourceReader.Position++];
    return true;
}

int ReadSourceLine(const FileHandle& file, std::string& line) {
    line.clear();
    AppendSourceLine(file, line);
    return line.empty() ? 0 : 1;
}

int FindKeywordGroup(const FileHandle& file, std::string& line, int startPos, const std::vector<std::string>& keywords,
                     std::string& groupText, int& keywordPos, int& posAfter) {
    groupText.clear();
    keywordPos = -1;
    const TKeywordMatcher& m = MatcherFor(keywords);
    const std::size_t start = startPos < 1 ? 0 : static_cast<std::size_t>(startPos - 1);
    if (start >= line.size()) {
        // Only an empty keyword matches just past the end of the line.
        if (start == line.size() && m.EmptyIndex >= 0) {
            keywordPos = posAfter = static_cast<int>(start) + 1;
            return m.EmptyIndex;
        }
        posAfter = std::max(startPos, static_cast<int>(line.size()) + 1);
        return -1;
    }

    const char* const begin = line.data();
    const char* const end = begin + line.size();
    const char* p = begin + start;
    int index = -1;
    for (;;) {
        p = m.NextCandidate(p, end);
        if (p == end)
            break;
        index = m.MatchAt(p, end);
        if (index >= 0)
            break;
        ++p;
    }
    if (index < 0) {
        posAfter = static_cast<int>(line.size()) + 1;
        return -1;
    }

    std::size_t scan = static_cast<std::size_t>(p - begin);
    keywordPos = static_cast<int>(scan) + 1;
    scan += keywords[static_cast<std::size_t>(index)].size();
    int depth = m.Depth[static_cast<std::size_t>(index)];
    // Gather the group; `line` may grow (and move) while the group runs on over further lines.
    while (depth > 0) {
        if (scan >= line.size()) {
            if (AppendSourceLine(file, line) == 0)
                break;
            continue;
        }
        const char* from = line.data() + scan;
        const char* lineEnd = line.data() + line.size();
        const char* brace = bytescan::FindEither(from, lineEnd, '{', '}');
        groupText.append(from, brace);
        scan = static_cast<std::size_t>(brace - line.data());
        if (brace == lineEnd)
            continue;
        ++scan;
        if (*brace == '{') {
            ++depth;
        } else if (--depth == 0) {
            break;
        }
        groupText.push_back(*brace);
    }
    posAfter = static_cast<int>(scan) + 1;
    return index;
}

std::string TopLevelText(const std::string& text, int pos) {
    std::string result;
    int depth = 0;
    const std::size_t n = text.size();
    for (std::size_t i = pos < 1 ? 0 : static_cast<std::size_t>(pos - 1); i < n; ++i) {
        const char c = text[i];
        if (c == '{' || c == '}') {
            if (!result.empty())
                break;
            depth += c == '{' ? 1 : -1;
        } else if (depth == 0) {
            result.push_back(c);
        }
    }
    return result;
}

int CountChar(const std::string& text, char c) { return static_cast<int>(std::count(text.begin(), text.end(), c)); }
