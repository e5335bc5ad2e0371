#include "html/HtmlSite.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "html/HtmlText.h"
#include "html/MetafileSvg.h"
#include "html/SiteAssets.h"
#include "html/SiteFolder.h"
#include "platform/Files.h"

namespace {

using namespace std::string_view_literals;

constexpr const char* PictureFolder = "pictures/";
constexpr std::size_t SnippetLength = 160;
constexpr std::size_t LongestIndexedWord = 40;

std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void AppendUtf8(std::string& out, UChar32 c) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, c, error);
    if (!error)
        out.append(buffer, static_cast<std::size_t>(length));
}

// UTF-8 text in lower case (simple case mapping, as the site's script does for ASCII and most letters).
std::string LowerUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const char* s = text.data();
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            continue;
        AppendUtf8(out, u_tolower(c));
    }
    return out;
}

bool IsWordCharacter(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Letters and digits of ASCII in lower case; 0 for every other byte.
struct TAsciiWord {
    char Map[128] = {};
    constexpr TAsciiWord() {
        for (int c = '0'; c <= '9'; ++c)
            Map[c] = static_cast<char>(c);
        for (int c = 'a'; c <= 'z'; ++c)
            Map[c] = static_cast<char>(c);
        for (int c = 'A'; c <= 'Z'; ++c)
            Map[c] = static_cast<char>(c - 'A' + 'a');
    }
};
constexpr TAsciiWord AsciiWord{};

// The place of the lowest bit set (`bits` is not zero).
inline std::size_t LowestBit(std::uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<std::size_t>(__builtin_ctzll(bits));
#else
    std::size_t at = 0;
    for (; (bits & 1) == 0; bits >>= 1)
        ++at;
    return at;
#endif
}

// The search's words and, for each, the topics that hold it. Words are runs of letters and
// digits in lower case; a word is hashed as it is read and looked up in a table of its own, so
// that the many repeated words of a text cost no allocation.
class TWordIndex {
public:
    TWordIndex() { GrowShort(); } // the table of short words is looked up before anything is kept

    // Adds every word of the UTF-8 text for `topic`; the text is used as room to put words in
    // lower case and is left changed. Topics come in rising order but for the few pages that wait
    // for a pop-up; a topic is listed once per word.
    void Add(std::string& text, std::uint32_t topic) {
        const std::size_t size = text.size();
        // Room to read a word eight bytes at a time up to its end.
        text.append(Padding, '\0');
        char* s = text.data();
        // Most text is ASCII: its letters and digits are written over in lower case, so that a
        // word can be hashed and kept from where it stands; its words are then found from the
        // marks, without looking at the bytes again.
        MarkBytes(s, size);
        // Runs of letters, digits and bytes from 0x80 on, found 64 bytes at a time: where a run
        // starts its bit is set and the one before is clear; where it ends, the other way round.
        // Runs start and end in turn; the bits beyond the text are clear, so the last run ends.
        const TShortSlot* shorts = FShort.data();
        std::size_t mask = FShort.size() - 1;
        constexpr std::size_t NoRun = ~std::size_t(0);
        std::size_t start = NoRun; // of the run open, if any
        std::uint64_t carry = 0;   // the last bit of the 64 before
        for (std::size_t w = 0; w < FMarkBits.size(); ++w) {
            const std::uint64_t marks = FMarkBits[w];
            const std::uint64_t highs = FHighBits[w];
            const std::uint64_t before = marks << 1 | carry;
            std::uint64_t starts = marks & ~before;
            std::uint64_t ends = ~marks & before;
            carry = marks >> 63;
            for (;;) {
                if (start == NoRun) {
                    if (starts == 0)
                        break;
                    start = (w << 6) + LowestBit(starts);
                    starts &= starts - 1;
                }
                if (ends == 0)
                    break;
                const std::size_t end = (w << 6) + LowestBit(ends);
                ends &= ends - 1;
                const std::size_t length = end - start;
                // A run within these 64 bytes holds a high byte only when they hold one.
                if ((highs != 0 || start >> 6 != w) && HighWithin(start, end)) {
                    // Read as UTF-8, a word at a time, up to the character after the run.
                    for (std::size_t i = start; i < end;)
                        i = static_cast<std::size_t>(AddWordBeyondAscii(text, static_cast<int32_t>(i), topic));
                    shorts = FShort.data();
                    mask = FShort.size() - 1;
                } else if (length <= 8) {
                    // The common case, looked up here: a short word already listed for this topic.
                    const std::uint64_t key = Load(s + start, length);
                    std::size_t slot = ShortSlot(key, mask);
                    while (shorts[slot].Key != key && shorts[slot].Key != 0)
                        slot = (slot + 1) & mask;
                    if (shorts[slot].Key != key || FEntries[shorts[slot].Entry].Last != topic) {
                        NoteShort(s + start, length, topic);
                        shorts = FShort.data();
                        mask = FShort.size() - 1;
                    }
                } else if (length <= LongestIndexedWord) {
                    Note(s + start, length, topic);
                }
                start = NoRun;
            }
        }
        text.resize(size);
    }

    // The words in byte order, each with its topics in rising order.
    template <typename F> void ForEachSorted(F give) const {
        std::vector<std::uint32_t> order(FEntries.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<std::uint32_t>(i);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return Word(a) < Word(b); });
        std::vector<std::uint32_t> topics;
        for (std::uint32_t i : order) {
            topics = FEntries[i].Topics;
            std::sort(topics.begin(), topics.end());
            topics.erase(std::unique(topics.begin(), topics.end()), topics.end());
            give(Word(i), topics);
        }
    }

private:
    struct TEntry {
        std::uint64_t Hash;
        std::uint32_t Offset, Length;
        std::uint32_t Last; // the topic added last
        std::vector<std::uint32_t> Topics;
    };

    std::string_view Word(std::uint32_t entry) const {
        return std::string_view(FText.data() + FEntries[entry].Offset, FEntries[entry].Length);
    }

    // Marks, a bit a byte, the ASCII letters and digits of the text and its bytes from 0x80 on
    // (FMarkBits), the latter also apart (FHighBits), and writes the letters over in lower case.
    // The bits beyond the text are clear, one word of bits at least.
    void MarkBytes(char* s, std::size_t size) {
        const std::size_t words = size / 64 + 1;
        FMarkBits.assign(words, 0);
        FHighBits.assign(words, 0);
        std::size_t i = 0;
        for (; size - i >= 16; i += 16)
            Mark16(s + i, i);
        if (i < size) {
            // The last bytes through a block of zeros, which are neither letters nor high bytes.
            char block[16] = {};
            std::memcpy(block, s + i, size - i);
            Mark16(block, i);
            std::memcpy(s + i, block, size - i);
        }
    }

    // Marks the sixteen bytes at `p`, which stand at `at` in the text (a multiple of 16).
    void Mark16(char* p, std::size_t at) {
#if defined(__SSE2__)
        // Bytes from 0x80 on are negative, so no range below takes them.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
        const __m128i lower =
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
        const __m128i digit =
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        const unsigned mark =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(upper, lower), digit))) | high;
        v = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
#else
        unsigned mark = 0, high = 0;
        for (unsigned k = 0; k < 16; ++k) {
            const unsigned char c = static_cast<unsigned char>(p[k]);
            if (c >= 0x80) {
                high |= 1u << k;
            } else if (AsciiWord.Map[c] != 0) {
                mark |= 1u << k;
                p[k] = AsciiWord.Map[c];
            }
        }
        mark |= high;
#endif
        FMarkBits[at >> 6] |= static_cast<std::uint64_t>(mark) << (at & 63);
        FHighBits[at >> 6] |= static_cast<std::uint64_t>(high) << (at & 63);
    }

    // True when a byte from 0x80 on stands in [from, to) (from < to).
    bool HighWithin(std::size_t from, std::size_t to) const {
        std::size_t w = from >> 6;
        const std::size_t last = (to - 1) >> 6;
        std::uint64_t bits = FHighBits[w] & (~std::uint64_t(0) << (from & 63));
        for (; w < last; bits = FHighBits[++w])
            if (bits != 0)
                return true;
        return (bits & (~std::uint64_t(0) >> (63 - ((to - 1) & 63)))) != 0;
    }

    // A word that holds letters beyond ASCII, from `start`; gives where the text goes on.
    int32_t AddWordBeyondAscii(const std::string& text, int32_t start, std::uint32_t topic) {
        char word[LongestIndexedWord + 4 + Padding] = {};
        std::size_t length = 0;
        bool tooLong = false;
        const char* s = text.data();
        const int32_t size = static_cast<int32_t>(text.size() - Padding);
        int32_t i = start;
        while (i < size) {
            UChar32 c;
            const int32_t at = i;
            U8_NEXT(s, i, size, c);
            if (c < 0x80 && c >= 0) {
                const char lower = AsciiWord.Map[c];
                if (lower == 0) {
                    i = at;
                    break;
                }
                c = lower;
            } else if (c < 0 || !IsWordCharacter(c)) {
                i = at;
                break;
            } else {
                c = u_tolower(c);
            }
            char bytes[4];
            int32_t count = 0;
            UBool error = false;
            U8_APPEND(reinterpret_cast<std::uint8_t*>(bytes), count, 4, c, error);
            if (error || tooLong)
                continue;
            if (length + static_cast<std::size_t>(count) > LongestIndexedWord) {
                tooLong = true;
                continue;
            }
            for (int32_t k = 0; k < count; ++k)
                word[length++] = bytes[k];
        }
        if (length > 0 && !tooLong)
            Note(word, length, topic);
        // The character that ended the word is no letter: step over it.
        if (i < size) {
            UChar32 c;
            U8_NEXT(s, i, size, c);
        }
        return i;
    }

    // Words are read eight bytes at a time, the bytes beyond their end masked out: every word
    // has at least Padding bytes after it.
    static std::uint64_t Load(const char* p, std::size_t length) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return length >= 8 ? v : v & ((std::uint64_t(1) << (8 * length)) - 1);
    }

    static std::uint64_t Hash(const char* word, std::size_t length) {
        std::uint64_t hash = length * 0x9E3779B97F4A7C15ull;
        for (std::size_t k = 0; k < length; k += 8) {
            hash = (hash ^ Load(word + k, length - k)) * 0xBF58476D1CE4E5B9ull;
            hash ^= hash >> 31;
        }
        return hash;
    }

    static bool Same(const char* a, const char* b, std::size_t length) {
        for (std::size_t k = 0; k < length; k += 8)
            if (Load(a + k, length - k) != Load(b + k, length - k))
                return false;
        return true;
    }

    // A word of up to eight bytes is its own key: its bytes, zeros after them (no word holds a
    // zero byte); such words have a table of their own.
    void NoteShort(const char* word, std::size_t length, std::uint32_t topic) {
        if (FShortCount * 2 >= FShort.size())
            GrowShort();
        const std::uint64_t key = Load(word, length);
        const std::size_t mask = FShort.size() - 1;
        for (std::size_t slot = ShortSlot(key, mask);; slot = (slot + 1) & mask) {
            TShortSlot& at = FShort[slot];
            if (at.Key == key) {
                TEntry& entry = FEntries[at.Entry];
                if (entry.Last != topic) {
                    entry.Last = topic;
                    entry.Topics.push_back(topic);
                }
                return;
            }
            if (at.Key == 0) {
                at.Key = key;
                at.Entry = static_cast<std::uint32_t>(FEntries.size());
                ++FShortCount;
                Keep(0, word, length, topic);
                return;
            }
        }
    }

    static std::size_t ShortSlot(std::uint64_t key, std::size_t mask) {
        std::uint64_t hash = key * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
        return static_cast<std::size_t>(hash) & mask;
    }

    void GrowShort() {
        std::vector<TShortSlot> slots(FShort.empty() ? 1024 : FShort.size() * 2, TShortSlot{0, 0});
        const std::size_t mask = slots.size() - 1;
        for (const TShortSlot& old : FShort) {
            if (old.Key == 0)
                continue;
            std::size_t slot = ShortSlot(old.Key, mask);
            while (slots[slot].Key != 0)
                slot = (slot + 1) & mask;
            slots[slot] = old;
        }
        FShort.swap(slots);
    }

    // A new word's entry, its bytes kept in FText.
    void Keep(std::uint64_t hash, const char* word, std::size_t length, std::uint32_t topic) {
        if (FText.empty())
            FText.assign(Padding, '\0');
        const std::size_t offset = FText.size() - Padding;
        FEntries.push_back(
            {hash, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length), topic, {topic}});
        FText.insert(offset, word, length);
    }

    void Note(const char* word, std::size_t length, std::uint32_t topic) {
        if (length <= 8) {
            NoteShort(word, length, topic);
            return;
        }
        if ((FEntries.size() - FShortCount) * 2 >= FSlots.size())
            Grow();
        const std::uint64_t hash = Hash(word, length);
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t at = FSlots[slot];
            if (at == 0) {
                FSlots[slot] = static_cast<std::uint32_t>(FEntries.size() + 1);
                Keep(hash, word, length, topic);
                return;
            }
            TEntry& entry = FEntries[at - 1];
            if (entry.Hash == hash && entry.Length == length && Same(FText.data() + entry.Offset, word, length)) {
                if (entry.Last != topic) {
                    entry.Last = topic;
                    entry.Topics.push_back(topic);
                }
                return;
            }
        }
    }

    void Grow() {
        std::vector<std::uint32_t> slots(FSlots.empty() ? 4096 : FSlots.size() * 2, 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = 0; i < FEntries.size(); ++i) {
            if (FEntries[i].Length <= 8)
                continue; // in FShort
            std::size_t slot = static_cast<std::size_t>(FEntries[i].Hash) & mask;
            while (slots[slot] != 0)
                slot = (slot + 1) & mask;
            slots[slot] = static_cast<std::uint32_t>(i + 1);
        }
        FSlots.swap(slots);
    }

    struct TShortSlot {
        std::uint64_t Key; // 0: empty
        std::uint32_t Entry;
    };
    std::vector<TShortSlot> FShort; // words of up to eight bytes
    std::size_t FShortCount = 0;
    std::vector<std::uint32_t> FSlots; // longer words: 0 empty, else an entry's index + 1
    std::vector<TEntry> FEntries;
    static constexpr std::size_t Padding = 8;
    std::string FText; // the words, one after the other, and Padding zero bytes
    // The marks of the text being added (see MarkBytes).
    std::vector<std::uint64_t> FMarkBits, FHighBits;
};

// The word index filled on a thread of its own, so that it grows while the next page is made.
class TWordIndexThread {
public:
    TWordIndexThread() : FThread([this] { Run(); }) {}
    TWordIndexThread(const TWordIndexThread&) = delete;
    TWordIndexThread& operator=(const TWordIndexThread&) = delete;
    ~TWordIndexThread() { Stop(); }

    // Adds the words of a topic's title and text.
    // Topics are handed over a batch at a time, so that the two threads seldom meet at the lock.
    void Add(std::uint32_t topic, std::string title, std::string text) {
        FBatchBytes += title.size() + text.size();
        FBatch.push_back({topic, std::move(title), std::move(text)});
        if (FBatchBytes >= WakeBytes)
            HandOver();
    }

    // Waits for every topic given, then gives the index.
    const TWordIndex& Index() {
        Stop();
        if (FFailure)
            std::rethrow_exception(FFailure);
        return FIndex;
    }

private:
    static constexpr std::size_t MostQueuedBytes = 8 << 20;
    static constexpr std::size_t WakeBytes = 1 << 20;

    struct TJob {
        std::uint32_t Topic;
        std::string Title, Text;
    };

    void HandOver() {
        std::unique_lock<std::mutex> lock(FMutex);
        // Memory stays bounded: a fast maker waits.
        if (FQueuedBytes >= MostQueuedBytes) {
            ++FWaiters;
            FRoom.wait(lock, [this] { return FQueuedBytes < MostQueuedBytes; });
            --FWaiters;
        }
        FQueuedBytes += FBatchBytes;
        for (TJob& job : FBatch)
            FQueue.push_back(std::move(job));
        FBatch.clear();
        FBatchBytes = 0;
        // A thread that has done everything sleeps until there is a batch worth waking it for.
        const bool wake = FSleeping && FQueuedBytes >= WakeBytes;
        lock.unlock();
        if (wake)
            FWork.notify_one();
    }

    void Stop() {
        if (!FBatch.empty() && FThread.joinable())
            HandOver();
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStop = true;
        }
        FWork.notify_all();
        if (FThread.joinable())
            FThread.join();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            if (FQueue.empty()) {
                FSleeping = true;
                FWork.wait(lock, [this] { return FStop || FQueuedBytes >= WakeBytes; });
                FSleeping = false;
            }
            if (FQueue.empty())
                return; // stopped with everything done
            TJob job = std::move(FQueue.front());
            FQueue.pop_front();
            lock.unlock();
            try {
                if (!FFailure) {
                    FIndex.Add(job.Title, job.Topic);
                    FIndex.Add(job.Text, job.Topic);
                }
            } catch (...) {
                FFailure = std::current_exception();
            }
            lock.lock();
            FQueuedBytes -= job.Title.size() + job.Text.size();
            if (FWaiters > 0)
                FRoom.notify_all();
        }
    }

    TWordIndex FIndex;
    std::exception_ptr FFailure;
    std::mutex FMutex;
    std::condition_variable FWork; // the thread waits for topics
    std::condition_variable FRoom; // the maker waits for room in the queue
    int FWaiters = 0;
    std::deque<TJob> FQueue;
    std::size_t FQueuedBytes = 0;
    bool FSleeping = false; // the thread waits for a batch of topics
    bool FStop = false;
    std::vector<TJob> FBatch; // the maker's, not handed over yet
    std::size_t FBatchBytes = 0;
    std::thread FThread; // last: starts when everything it uses is ready
};

void AppendNumber(std::string& out, std::uint32_t number) {
    char digits[12];
    char* p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    out.append(p, static_cast<std::size_t>(digits + sizeof digits - p));
}

void AppendJsString(std::string& out, std::string_view text) {
    static const char Hex[] = "0123456789abcdef";
    out += '"';
    // Bytes that need no escape are copied a stretch at a time.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '"' && c != '\\' && c >= 0x20)
            continue;
        out.append(text.data() + from, i - from);
        from = i + 1;
        if (c < 0x20) {
            out += "\\u00"sv;
            out += Hex[c >> 4];
            out += Hex[c & 15];
        } else {
            out += '\\';
            out += static_cast<char>(c);
        }
    }
    out.append(text.data() + from, text.size() - from);
    out += '"';
}

std::string TrimSpaces(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// The first `limit` bytes of UTF-8 text, cut at a character's start, with "…" when cut.
std::string Snippet(const std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return TrimSpaces(text.substr(0, cut)) + "\xE2\x80\xA6";
}

// The address of a macro that opens a web or mail address ("EF('https://...')", "ExecFile(...)");
// empty for any other macro.
std::string WebAddressOf(const std::string& macro) {
    const std::size_t open = macro.find('(');
    if (open == std::string::npos)
        return std::string();
    const std::string name = AsciiLower(TrimSpaces(macro.substr(0, open)));
    if (name != "ef" && name != "execfile")
        return std::string();
    std::size_t start = open + 1;
    while (start < macro.size() && macro[start] == ' ')
        ++start;
    if (start >= macro.size())
        return std::string();
    const char quote = macro[start];
    if (quote != '\'' && quote != '"' && quote != '`')
        return std::string();
    const char close = quote == '`' ? '\'' : quote;
    const std::size_t end = macro.find(close, start + 1);
    if (end == std::string::npos)
        return std::string();
    const std::string address = macro.substr(start + 1, end - start - 1);
    const std::string lower = AsciiLower(address);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0 && lower.rfind("mailto:", 0) != 0)
        return std::string();
    // Blanks and bytes that an address may not hold are written as %XX.
    static const char Hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : address) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += Hex[c >> 4];
            escaped += Hex[c & 15];
        }
    }
    return escaped;
}

// A help file named by a jump ("other.hlp", "C:\HELP\OTHER.HLP") as the folder of its site
// beside this one: the file's name without folder and extension.
std::string SiblingSite(const std::string& file) {
    std::string name = file;
    const std::size_t slash = name.find_last_of("/\\:");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string PageNameOf(const std::string& context) {
    std::unordered_set<std::string> none;
    return UniquePageName(context, none);
}

// What the first pass learns of a topic.
struct TTopicInfo {
    std::string Page;   // file name of its page
    std::string Title;  // UTF-8; empty when the topic has none
    std::string Browse; // the + footnote
    bool InBrowse = false;
    std::string FirstContext;
    int Prev = -1, Next = -1; // neighbours in the browse sequence
    std::string Snippet;      // UTF-8, for the search's results (second pass)
    bool Written = false;
};

struct TKeyword {
    std::string Text; // UTF-8, as written first
    std::vector<int> Topics;
};

// The code pages' converters, opened once each.
class TConverters {
public:
    std::string ToUtf8(const std::string& bytes, int codePage) { return Of(codePage).ToUtf8(bytes); }

    const TCodePageText& Of(int codePage) {
        auto& converter = FConverters[codePage];
        if (!converter)
            converter = std::make_unique<TCodePageText>(static_cast<unsigned>(codePage));
        return *converter;
    }

private:
    std::unordered_map<int, std::unique_ptr<TCodePageText>> FConverters;
};

// What the first reading has found: names, titles, browse sequence and keywords.
struct TNames {
    std::vector<TTopicInfo> Topics;                // in topic order, as far as the reading has come
    std::unordered_map<std::string, int> Contexts; // lower-case context string -> topic (first definition)
    std::map<std::string, TKeyword> Keywords;      // by lower-case text; when Complete
    int FirstCodePage = 0;
    int FirstLanguage = 0;
    bool HeaderRead = false; // the first document's header has been read (or the reading has ended)
    bool Complete = false;   // the reading has ended: a context string not found is not defined
};

// The first reading, over the footnotes only, on a thread of its own beside the second one. The
// writer takes what it has found so far and waits only for a name it has not reached yet.
class TNameReader : private THelpSink {
public:
    TNameReader(const THelpProject& project, bool onDemand)
        : FProject(project),
          FOnDemand(onDemand), FTaken{"index", "keywords", "search", "search-index", "quillan", "contexts"},
          FThread([this] { Run(); }) {}
    TNameReader(const TNameReader&) = delete;
    TNameReader& operator=(const TNameReader&) = delete;
    ~TNameReader() {
        FCancel.store(true, std::memory_order_relaxed);
        if (FThread.joinable())
            FThread.join();
    }

    // Moves into `names` what the reading has found since the last call, without waiting.
    // Raises the reading's failure.
    void Take(TNames& names) {
        if (FOnDemand || FVersion.load(std::memory_order_acquire) == FTakenVersion)
            return;
        std::lock_guard<std::mutex> lock(FMutex);
        MoveOut(names);
    }

    // True when the reading has ended (what it found may not be taken yet).
    bool Ended() const { return FEndedSoon.load(std::memory_order_acquire); }

    // As Take, and then waits for more while `more()` holds and the reading goes on.
    template <typename F> void TakeWhile(TNames& names, F more) {
        Take(names);
        if (names.Complete || !more())
            return;
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            MoveOut(names);
            if (names.Complete || !more())
                return;
            FWaiting.fetch_add(1, std::memory_order_relaxed);
            FNews.wait(lock, [this] { return FVersion.load(std::memory_order_relaxed) != FTakenVersion; });
            FWaiting.fetch_sub(1, std::memory_order_relaxed);
        }
    }

private:
    struct TCancelled {};

    // Under FMutex. On demand, one topic a call.
    void MoveOut(TNames& names) {
        const std::size_t count =
            FOnDemand ? std::min<std::size_t>(FFound.size() - FFoundFirst, 1) : FFound.size() - FFoundFirst;
        for (std::size_t k = 0; k < count; ++k)
            names.Topics.push_back(std::move(FFound[FFoundFirst++]));
        const int reached = static_cast<int>(names.Topics.size());
        for (; FContextFirst < FFoundContexts.size() && FFoundContexts[FContextFirst].second < reached; ++FContextFirst)
            names.Contexts.emplace(std::move(FFoundContexts[FContextFirst].first),
                                   FFoundContexts[FContextFirst].second);
        if (FContextFirst == FFoundContexts.size()) {
            FFoundContexts.clear();
            FContextFirst = 0;
        }
        const bool all = FFoundFirst == FFound.size();
        if (all) {
            FFound.clear();
            FFoundFirst = 0;
            FTakenVersion = FVersion.load(std::memory_order_relaxed);
        }
        if (FHeaderRead && !names.HeaderRead) {
            names.FirstCodePage = FFirstCodePage;
            names.FirstLanguage = FFirstLanguage;
            names.HeaderRead = true;
        }
        if (FEnded && all && !names.Complete) {
            if (FFailure)
                std::rethrow_exception(FFailure);
            names.Keywords = std::move(FKeywords);
            names.HeaderRead = names.Complete = true;
        }
    }

    // Hands the waiting writer what was found.
    void Publish() {
        FVersion.fetch_add(1, std::memory_order_release);
        if (FWaiting.load(std::memory_order_relaxed) > 0)
            FNews.notify_one();
    }

    // Hands over the topics found since the last time.
    void PublishFound() {
        std::lock_guard<std::mutex> lock(FMutex);
        for (TTopicInfo& info : FLocalFound)
            FFound.push_back(std::move(info));
        for (auto& context : FLocalContexts)
            FFoundContexts.push_back(std::move(context));
        FLocalFound.clear();
        FLocalContexts.clear();
        Publish();
    }

    void Run() {
        try {
            THelpDiagnostics quiet; // the second reading reports what the reader finds
            ReadHelpSourceFootnotes(FProject, quiet, *this);
        } catch (const TCancelled&) {
        } catch (...) {
            FFailure = std::current_exception();
        }
        PublishFound();
        std::lock_guard<std::mutex> lock(FMutex);
        FEnded = true;
        FEndedSoon.store(true, std::memory_order_release);
        Publish();
    }

    void BeginDocument(const THelpDocument& document) override {
        FCodePage = document.CodePage;
        std::lock_guard<std::mutex> lock(FMutex);
        if (FFirstCodePage == 0)
            FFirstCodePage = document.CodePage;
        if (FFirstLanguage == 0)
            FFirstLanguage = document.DefaultLanguage;
        if (!FHeaderRead) {
            FHeaderRead = true;
            Publish();
        }
    }

    // A topic's page: named after its first context string, unique in the site.
    void Name(TTopicInfo& info, int number) {
        info.Page = UniquePageName(
            info.FirstContext.empty() ? "topic-" + std::to_string(number + 1) : info.FirstContext, FTaken);
    }

    void Topic(TTopic& topic) override {
        if (FCancel.load(std::memory_order_relaxed))
            throw TCancelled();
        if (topic.Number < FNext)
            return; // topic numbers only rise
        // Pages are named in topic order (numbers the reading skipped included).
        std::vector<TTopicInfo> found(static_cast<std::size_t>(topic.Number - FNext) + 1);
        for (std::size_t k = 0; k + 1 < found.size(); ++k)
            Name(found[k], FNext + static_cast<int>(k));
        TTopicInfo& info = found.back();
        if (topic.HasTitle())
            info.Title = TrimSpaces(FConverters.ToUtf8(topic.Title.Text, FCodePage));
        info.InBrowse = topic.BrowseSequence.Line != 0;
        info.Browse = topic.BrowseSequence.Text;
        if (!topic.Contexts.empty())
            info.FirstContext = topic.Contexts.front().Text;
        Name(info, topic.Number);
        for (const TFootnoteText& keyword : topic.Keywords) {
            const std::string text = TrimSpaces(FConverters.ToUtf8(keyword.Text, FCodePage));
            if (text.empty())
                continue;
            TKeyword& entry = FKeywords[LowerUtf8(text)];
            if (entry.Text.empty())
                entry.Text = text;
            if (entry.Topics.empty() || entry.Topics.back() != topic.Number)
                entry.Topics.push_back(topic.Number);
        }
        FNext = topic.Number + 1;
        for (TTopicInfo& each : found)
            FLocalFound.push_back(std::move(each));
        for (const TFootnoteText& context : topic.Contexts)
            FLocalContexts.emplace_back(AsciiLower(context.Text), topic.Number);
        // Handed over a batch at a time, or at once to a writer that waits.
        if (FLocalFound.size() >= 64 || FWaiting.load(std::memory_order_relaxed) > 0)
            PublishFound();
    }

    const THelpProject& FProject;
    const bool FOnDemand; // for tests: hand over only what the writer waits for
    // The thread's own: the reading's state.
    TConverters FConverters;
    int FCodePage = 1252;
    int FNext = 0; // the next topic's number
    std::unordered_set<std::string> FTaken;
    std::map<std::string, TKeyword> FKeywords; // handed over when the reading has ended
    std::vector<TTopicInfo> FLocalFound;       // found, not handed over yet
    std::vector<std::pair<std::string, int>> FLocalContexts;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FEndedSoon{false}; // FEnded, read without the lock
    // Shared, under FMutex: found and not yet taken.
    std::mutex FMutex;
    std::condition_variable FNews;
    std::atomic<int> FWaiting{0};
    std::atomic<unsigned> FVersion{0}; // rises with every hand-over
    unsigned FTakenVersion = 0;        // the writer's: the version it took last
    std::vector<TTopicInfo> FFound;    // from FFoundFirst on
    std::size_t FFoundFirst = 0;
    std::vector<std::pair<std::string, int>> FFoundContexts; // from FContextFirst on
    std::size_t FContextFirst = 0;
    int FFirstCodePage = 0, FFirstLanguage = 0;
    bool FHeaderRead = false;
    bool FEnded = false;
    std::exception_ptr FFailure;
    std::thread FThread; // last: starts when everything it uses is ready
};

// A picture as the site shows it.
struct TPictureOut {
    bool Ok = false;
    std::string Src;
    unsigned Width = 0, Height = 0;
};

bool ReadWholeFile(const std::string& path, std::string& data) {
    FileHandle file = OpenFileForReading(path);
    if (!file.IsOpen())
        return false;
    data.clear();
    char buffer[65536];
    for (;;) {
        const int count = ReadFileBytes(file, buffer, sizeof buffer);
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        data.append(buffer, static_cast<std::size_t>(count));
    }
}

std::uint32_t Le32(const std::string& d, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24;
}

std::uint32_t Be32(const std::string& d, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

enum class TPictureKind { Metafile, Bmp, Png, Jpeg, Gif, Unknown };

TPictureKind PictureKind(const std::string& d) {
    if (d.size() >= 4 && Le32(d, 0) == 0x9AC6CDD7u)
        return TPictureKind::Metafile;
    if (d.size() >= 18 && (d[0] == 1 || d[0] == 2) && d[1] == 0 && d[2] == 9 && d[3] == 0)
        return TPictureKind::Metafile;
    if (d.size() >= 26 && d[0] == 'B' && d[1] == 'M')
        return TPictureKind::Bmp;
    if (d.size() >= 24 && d.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        return TPictureKind::Png;
    if (d.size() >= 3 && d.compare(0, 3, "\xFF\xD8\xFF") == 0)
        return TPictureKind::Jpeg;
    if (d.size() >= 10 && d.compare(0, 4, "GIF8") == 0)
        return TPictureKind::Gif;
    return TPictureKind::Unknown;
}

const char* ExtensionOf(TPictureKind kind) {
    switch (kind) {
    case TPictureKind::Metafile:
        return ".svg";
    case TPictureKind::Bmp:
        return ".bmp";
    case TPictureKind::Png:
        return ".png";
    case TPictureKind::Jpeg:
        return ".jpg";
    case TPictureKind::Gif:
        return ".gif";
    default:
        return "";
    }
}

std::string FileStem(const std::string& name) {
    std::string stem = name;
    const std::size_t slash = stem.find_last_of("/\\:");
    if (slash != std::string::npos)
        stem.erase(0, slash + 1);
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.erase(dot);
    return stem;
}

// How the text of one font is written.
struct TFontOut {
    const TCodePageText* Converter = nullptr;
    const TCodePageText::TByteText* Table = nullptr; // null: through Converter (several bytes a character)
    bool Monospace = false;
};

bool IsMonospace(const THelpFont* font) {
    if (!font)
        return false;
    if (font->Family == TFontFamily::Modern)
        return true;
    const std::string name = AsciiLower(font->Name);
    return name.find("courier") != std::string::npos || name.find("mono") != std::string::npos ||
           name.find("consolas") != std::string::npos;
}

// A document's header with what its fonts need for writing, worked out once.
class TDocumentOut {
public:
    TDocumentOut(const THelpDocument& document, TConverters& converters) : Document(document) {
        // A symbol font: its bullets are the common case in help text; its other bytes are read as 1252.
        const TCodePageText& ansi = converters.Of(1252);
        std::copy(ansi.ByteTable(), ansi.ByteTable() + 256, FSymbol);
        FSymbol[0xB7] = {{'\xE2', '\x80', '\xA2', 0}, 3};
        FDefault = Out(nullptr, document.CodePage, converters);
        for (const THelpFont& font : document.Fonts)
            FFonts.emplace(font.Number, Out(&font, document.CodePageOfFont(font.Number), converters));
        // Font numbers are small: most are found by index.
        for (const auto& font : FFonts)
            if (font.first >= 0 && font.first < 4096) {
                if (static_cast<std::size_t>(font.first) >= FByNumber.size())
                    FByNumber.resize(static_cast<std::size_t>(font.first) + 1, nullptr);
                FByNumber[static_cast<std::size_t>(font.first)] = &font.second;
            }
    }
    TDocumentOut(const TDocumentOut&) = delete;
    TDocumentOut& operator=(const TDocumentOut&) = delete;

    const TFontOut& Font(int number) const {
        if (number >= 0 && static_cast<std::size_t>(number) < FByNumber.size()) {
            const TFontOut* font = FByNumber[static_cast<std::size_t>(number)];
            return font ? *font : FDefault;
        }
        const auto found = FFonts.find(number);
        return found == FFonts.end() ? FDefault : found->second;
    }

    const THelpDocument Document;

private:
    TFontOut Out(const THelpFont* font, int codePage, TConverters& converters) const {
        TFontOut out;
        out.Converter = &converters.Of(codePage);
        out.Table = font && font->Charset == 2 ? FSymbol : out.Converter->ByteTable();
        out.Monospace = IsMonospace(font);
        return out;
    }

    TCodePageText::TByteText FSymbol[256];
    TFontOut FDefault;
    std::unordered_map<int, TFontOut> FFonts;
    std::vector<const TFontOut*> FByNumber; // into FFonts; null: not defined
};

// Bytes that end a run of text copied as it is: markup characters and bytes of other code pages.
struct TStopBytes {
    bool Stop[256] = {};
    constexpr TStopBytes() {
        for (int c = 0x80; c < 256; ++c)
            Stop[c] = true;
        Stop[static_cast<unsigned char>('&')] = Stop[static_cast<unsigned char>('<')] = true;
        Stop[static_cast<unsigned char>('>')] = Stop[static_cast<unsigned char>('"')] = true;
    }
};
constexpr TStopBytes StopBytes{};

// True when `text` holds nothing but spaces and tabs.
bool OnlyBlanks(std::string_view text) {
    for (const char c : text)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

#if defined(__SSE2__)
// The bytes of `v` that end a run copied as it is, a bit each.
inline unsigned StopMask(__m128i v) {
    // A markup character compares equal, a byte from 0x80 on has its top bit set.
    const __m128i markup =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(markup, v)));
}
#endif

// The first byte from `p` on that ends a run copied as it is (see TStopBytes), or `end`; the
// run's bytes start at `begin`.
const unsigned char* PlainRunEnd(const unsigned char* begin, const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const unsigned stop = StopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (stop != 0)
            return p + __builtin_ctz(stop);
        p += 16;
    }
    if (p < end && end - begin >= 16) {
        // The last bytes, read with the ones before them, whose bits are shifted out.
        const unsigned stop = StopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16))) >> (16 - (end - p));
        return stop != 0 ? p + __builtin_ctz(stop) : end;
    }
    if (p < end) {
        // A run of fewer than 16 bytes, read through a block of zeros, which end nothing.
        unsigned char block[16] = {};
        std::memcpy(block, p, static_cast<std::size_t>(end - p));
        const unsigned stop = StopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
        return stop != 0 ? p + __builtin_ctz(stop) : end;
    }
    return end;
#else
    (void)begin;
    while (p < end && !StopBytes.Stop[*p])
        ++p;
    return p;
#endif
}

// Appends a run's bytes in its font as UTF-8 to `plain` (when given) and, escaped, to `html`.
void AppendRunText(std::string& html, std::string* plain, std::string_view bytes, const TFontOut& font) {
    if (!font.Table) {
        const std::string text = font.Converter->ToUtf8(std::string(bytes));
        AppendHtmlEscaped(html, text);
        if (plain)
            *plain += text;
        return;
    }
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = begin + bytes.size();
    const unsigned char* p = begin;
    while (p < end) {
        const unsigned char* q = PlainRunEnd(begin, p, end);
        html.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
        if (plain)
            plain->append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
        if (q == end)
            break;
        const unsigned char c = *q;
        if (c >= 0x80) {
            // UTF-8 of a character above ASCII holds no markup character.
            const TCodePageText::TByteText& text = font.Table[c];
            html.append(text.Bytes, text.Length);
            if (plain)
                plain->append(text.Bytes, text.Length);
        } else {
            html += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&quot;";
            if (plain)
                *plain += static_cast<char>(c);
        }
        p = q + 1;
    }
}

// The browse sequence: topics with a + footnote, ordered by its group and then its value
// ("group:value"; text without ":" is a value of the unnamed group), ties in document order.
void LinkBrowseSequence(std::vector<TTopicInfo>& topics) {
    std::vector<int> order;
    for (std::size_t i = 0; i < topics.size(); ++i)
        if (topics[i].InBrowse)
            order.push_back(static_cast<int>(i));
    // Each topic's group and value in lower case, worked out once rather than at every comparison.
    std::vector<std::pair<std::string, std::string>> keys(topics.size());
    for (int t : order) {
        const std::string& text = topics[static_cast<std::size_t>(t)].Browse;
        const std::size_t colon = text.find(':');
        auto& key = keys[static_cast<std::size_t>(t)];
        if (colon == std::string::npos) {
            key.second = AsciiLower(text);
        } else {
            key.first = AsciiLower(text.substr(0, colon));
            key.second = AsciiLower(text.substr(colon + 1));
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const auto& ka = keys[static_cast<std::size_t>(a)];
        const auto& kb = keys[static_cast<std::size_t>(b)];
        // An empty value ("auto") keeps the topic's place in the document within its group.
        if (ka.first != kb.first)
            return ka.first < kb.first;
        if (ka.second.empty() || kb.second.empty())
            return false;
        return ka.second < kb.second;
    });
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
        topics[static_cast<std::size_t>(order[k])].Next = order[k + 1];
        topics[static_cast<std::size_t>(order[k + 1])].Prev = order[k];
    }
}

// A place in a page's text where a jump, whose target the first reading had not reached when
// the text was made, opens or closes.
struct TLinkLater {
    std::size_t At;
    std::string Context; // the target, in lower case (empty for a closing place)
    bool NoLine;
    bool Close;
};

// Second pass: checks and writes the pages, then the contents, the index and the search.
class TSiteWriter : public THelpSink {
public:
    TSiteWriter(const THelpProject& project, const TContents& contents, TNameReader& reader, TConverters& converters,
                TSiteFolder& site, THelpDiagnostics& diagnostics)
        : FProject(project), FContents(contents), FReader(reader), FConverters(converters), FSite(site),
          FDiagnostics(diagnostics) {
        FReader.TakeWhile(FNames, [this] { return !FNames.HeaderRead; });
        FCodePage = FNames.FirstCodePage != 0 ? FNames.FirstCodePage : 1252;
        if (project.Options.LcidValue != 0)
            FLanguage = LanguageTagFromLcid(static_cast<unsigned>(project.Options.LcidValue));
        else if (FNames.FirstLanguage != 0)
            FLanguage = LanguageTagFromLcid(static_cast<unsigned>(FNames.FirstLanguage));
        else
            FLanguage = "en";
        FTitle = TrimSpaces(FConverters.ToUtf8(project.Options.Title.Text, FCodePage));
        if (FTitle.empty())
            FTitle = TrimSpaces(FConverters.ToUtf8(contents.Title.Text, FCodePage));
        if (FTitle.empty())
            FTitle = FileStem(project.Path);
        FCopyright = TrimSpaces(FConverters.ToUtf8(project.Options.Copyright.Text, FCodePage));
        FSite.MakeFolder("pictures");
    }

    TSiteWriter(const TSiteWriter&) = delete;
    TSiteWriter& operator=(const TSiteWriter&) = delete;
    ~TSiteWriter() override {
        if (FKeywordThread.joinable())
            FKeywordThread.join();
    }

    void BeginDocument(const THelpDocument& document) override {
        FDocuments.push_back(std::make_shared<TDocumentOut>(document, FConverters));
    }

    void Topic(TTopic& topic) override {
        if (!FNames.Complete && FReader.Ended())
            FReader.TakeWhile(FNames, [] { return true; });
        if (FNames.Complete && !FNamesLinked)
            NamesComplete();
        const auto& document = FDocuments.back();
        // Pop-ups show another topic's text in place: a topic that a page before it or this page
        // shows as a pop-up keeps its text; a page whose pop-up text is not at hand waits.
        bool waits = false;
        for (const THotspot& hotspot : topic.Hotspots) {
            if (hotspot.Kind != THotspotKind::Popup || hotspot.External())
                continue;
            const int target = TopicOf(hotspot.Target);
            if (target < 0 || FPopups.count(target) != 0)
                continue;
            if (target >= topic.Number)
                FWanted.insert(target);
            else
                FMissing.insert(target); // passed before anything asked for it: read again at the end
            if (target != topic.Number)
                waits = true;
        }
        if (FWanted.count(topic.Number) != 0) {
            FPopups[topic.Number] = RenderPopupBody(topic, *document);
            FWanted.erase(topic.Number);
        }
        if (waits) {
            FDeferred.push_back({std::make_unique<TTopic>(std::move(topic)), document});
            return;
        }
        WritePage(topic, *document);
    }

    // Pop-up texts of topics that were read before a page asked for them; give them through
    // KeepPopupText in a further reading.
    const std::unordered_set<int>& MissingPopups() const { return FMissing; }
    void KeepPopupText(const TTopic& topic, const TDocumentOut& document) {
        if (FMissing.count(topic.Number) != 0)
            FPopups[topic.Number] = RenderPopupBody(topic, document);
    }

    // Writes what waited for pop-ups, then the site's own pages.
    void Finish() {
        FReader.TakeWhile(FNames, [] { return true; });
        if (!FNamesLinked)
            NamesComplete();
        for (auto& deferred : FDeferred)
            WritePage(*deferred.Topic, *deferred.Document);
        FDeferred.clear();
        if (FContentsMain.Written)
            WriteIndexPage(&FContentsMain.Main, &FContentsMain.Title);
        else
            WriteIndexPage(nullptr, nullptr);
        WriteKeywordPage();
        WriteSearchPage();
        WriteSearchIndex();
        WriteContextMap();
        WriteSiteFile("quillan.css", SiteStyleSheet());
        WriteSiteFile("quillan.js", SiteScript());
        FSite.FinishWriting();
    }

    THtmlSiteCounts Counts;

private:
    struct THeldPage {
        int Topic;
        std::string Main; // the main part without the browse links
        std::vector<TLinkLater> Later;
    };
    struct TDeferred {
        std::unique_ptr<TTopic> Topic;
        std::shared_ptr<TDocumentOut> Document;
    };

    // The topic of a context string, or -1; waits while the first reading may still find it.
    int TopicOf(const std::string& context) {
        const std::string key = AsciiLower(context);
        auto it = FNames.Contexts.find(key);
        if (it == FNames.Contexts.end() && !FNames.Complete) {
            FReader.TakeWhile(FNames, [&] { return FNames.Contexts.count(key) == 0; });
            it = FNames.Contexts.find(key);
        }
        return it == FNames.Contexts.end() ? -1 : it->second;
    }

    // The first reading has ended: the browse sequence, the contents topic and the pages that
    // waited for them.
    void NamesComplete() {
        FNamesLinked = true;
        LinkBrowseSequence(FNames.Topics);
        FContentsTopic = FNames.Topics.empty() ? -1 : 0;
        if (!FProject.Options.Contents.Text.empty()) {
            auto it = FNames.Contexts.find(AsciiLower(FProject.Options.Contents.Text));
            if (it != FNames.Contexts.end())
                FContentsTopic = it->second;
        }
        for (THeldPage& held : FHeld) {
            std::string page;
            page.reserve(held.Main.size() + 4096);
            PageHead(page, held.Topic);
            const std::size_t mainStart = page.size();
            AppendWithLinks(page, held);
            held.Main = std::string();
            PageTail(page, held.Topic, mainStart);
        }
        FHeld.clear();
        // The names no longer change: the keyword index is made beside the pages that follow.
        FKeywordThread = std::thread([this] {
            try {
                TConverters converters;
                FKeywordPage = KeywordPage(converters);
            } catch (...) {
                FKeywordFailure = std::current_exception();
            }
        });
    }

    const TTopicInfo& Info(int topic) const { return FNames.Topics[static_cast<std::size_t>(topic)]; }

    std::string TitleOf(int topic) const { return TitleOf(topic, FConverters); }
    std::string TitleOf(int topic, TConverters& converters) const {
        const TTopicInfo& info = Info(topic);
        if (!info.Title.empty())
            return info.Title;
        if (!info.FirstContext.empty())
            return converters.ToUtf8(info.FirstContext, FCodePage);
        return "Topic " + std::to_string(topic + 1);
    }

    // ------------------------------------------------------------------------------------------
    // Page frame

    std::string PageStart(const std::string& title, const std::string& current, int topic) const {
        std::string out;
        out.reserve(4096);
        out += "<!DOCTYPE html>\n<html lang=\"";
        out += HtmlEscape(FLanguage);
        out += "\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
        AppendHtmlEscaped(out, title);
        if (title != FTitle) {
            out += " - ";
            AppendHtmlEscaped(out, FTitle);
        }
        out += "</title>\n<link rel=\"stylesheet\" href=\"quillan.css\">\n";
        if (topic >= 0) {
            const TTopicInfo& info = Info(topic);
            if (info.Prev >= 0)
                out += "<link rel=\"prev\" href=\"" + HtmlEscape(Info(info.Prev).Page) + "\">\n";
            if (info.Next >= 0)
                out += "<link rel=\"next\" href=\"" + HtmlEscape(Info(info.Next).Page) + "\">\n";
        }
        if (current == "search.html")
            out += "<script src=\"search-index.js\" defer></script>\n";
        else if (current == "index.html")
            out += "<script src=\"contexts.js\" defer></script>\n";
        out += "<script src=\"quillan.js\" defer></script>\n</head>\n<body>\n"
               "<a class=\"skip\" href=\"#main\">Skip to the text</a>\n"
               "<header class=\"site\">\n<a class=\"home\" href=\"index.html\">";
        AppendHtmlEscaped(out, FTitle);
        out += "</a>\n<nav aria-label=\"Help\">\n<ul>\n";
        static const char* const Links[][2] = {
            {"index.html", "Contents"}, {"keywords.html", "Index"}, {"search.html", "Search"}};
        for (const auto& link : Links) {
            out += "<li><a href=\"";
            out += link[0];
            out += '"';
            if (current == link[0])
                out += " class=\"current\"";
            out += '>';
            out += link[1];
            out += "</a></li>\n";
        }
        out += "</ul>\n</nav>\n</header>\n";
        return out;
    }

    std::string PageEnd() const {
        std::string out;
        if (!FCopyright.empty()) {
            out += "<footer>";
            AppendHtmlEscaped(out, FCopyright);
            out += "</footer>\n";
        }
        out += "</body>\n</html>\n";
        return out;
    }

    void WriteSiteFile(const std::string& name, std::string data) { FSite.WriteFileLater(name, std::move(data)); }

    // ------------------------------------------------------------------------------------------
    // Text of a topic

    struct TRender {
        const TTopic& Topic;
        int BaseHalfPoints; // the size most of the topic's text has: sizes are given relative to it
        const TDocumentOut& Document;
        bool InPopup;             // pop-ups inside a pop-up become links to their pages
        std::string* Plain;       // the topic's plain text, for the search; may be null
        std::vector<int>* Popups; // the pop-ups a page must hold
        int* References;          // numbers the pop-up links of a page
        // Jumps to context strings that the first reading has not reached yet; null: such a
        // jump waits for it.
        std::vector<TLinkLater>* Later;
    };

    std::string TextOf(const TTopic& topic, const TRun& run, const TDocumentOut& document) {
        std::string html, text;
        AppendRunText(html, &text, topic.TextOf(run), document.Font(run.Format.Font));
        return text;
    }

    // The closing tags of a run's format, in the order they were opened.
    struct TClosers {
        int Count = 0;
        const char* Text[8];
        unsigned char Length[8];
        void Add(std::string_view tag) {
            Text[Count] = tag.data();
            Length[Count++] = static_cast<unsigned char>(tag.size());
        }
        // Closes the tags, the last opened first.
        void AppendTo(std::string& out) const {
            for (int k = Count; k-- > 0;)
                out.append(Text[k], Length[k]);
        }
    };

    // Opening tags for a run's character format, their closing tags into `close`; the hot spot's own marks
    // (double underline, strike, underline) are not drawn as such.
    void FormatTags(const TRun& run, const TDocumentOut& document, bool mono, int baseHalfPoints, bool inHotspot,
                    std::string& out, TClosers& close) {
        const TCharFormat& f = run.Format;
        auto tag = [&](std::string_view open, std::string_view closer) {
            out += open;
            close.Add(closer);
        };
        const bool sized = f.HalfPoints > 0 && std::abs(f.HalfPoints - baseHalfPoints) > 1 && f.HalfPoints <= 144;
        const THelpColor* color = nullptr;
        if (f.Color > 0 && static_cast<std::size_t>(f.Color) < document.Document.Colors.size()) {
            color = &document.Document.Colors[static_cast<std::size_t>(f.Color)];
            // Black is the page's own text colour, which a dark page turns light.
            if (color->Auto || (color->Red | color->Green | color->Blue) == 0)
                color = nullptr;
        }
        if (sized || color || mono || f.SmallCaps || f.Caps) {
            out += "<span"sv;
            if (mono || f.SmallCaps || f.Caps) {
                out += " class=\""sv;
                const char* separator = "";
                if (mono) {
                    out += "mono"sv;
                    separator = " ";
                }
                if (f.SmallCaps) {
                    out += separator;
                    out += "sc"sv;
                    separator = " ";
                }
                if (f.Caps) {
                    out += separator;
                    out += "caps"sv;
                }
                out += '"';
            }
            if (sized || color) {
                out += " style=\""sv;
                if (sized) {
                    out += "font-size:"sv;
                    AppendRatio2(out, f.HalfPoints, baseHalfPoints);
                    out += "em;"sv;
                }
                if (color) {
                    out += "color:"sv;
                    AppendCssColor(out, color->Red, color->Green, color->Blue);
                    out += ';';
                }
                out += '"';
            }
            tag(">"sv, "</span>"sv);
        }
        if (f.Bold)
            tag("<b>"sv, "</b>"sv);
        if (f.Italic)
            tag("<i>"sv, "</i>"sv);
        if (!inHotspot) {
            if (f.Underline || f.DoubleUnderline)
                tag("<u>"sv, "</u>"sv);
            if (f.Strike)
                tag("<s>"sv, "</s>"sv);
        }
        if (f.Baseline > 0)
            tag("<sup>"sv, "</sup>"sv);
        else if (f.Baseline < 0)
            tag("<sub>"sv, "</sub>"sv);
    }

    std::string PictureHtml(const TPictureRef& picture, const TRender& render) {
        const std::string alt = FileStem(picture.File);
        TPictureOut out;
        if (!picture.Path.empty())
            out = PictureFile(picture, render.Topic);
        std::string html;
        const char* placement = picture.Placement == TPicturePlacement::Left    ? " class=\"pic-left\""
                                : picture.Placement == TPicturePlacement::Right ? " class=\"pic-right\""
                                                                                : "";
        if (!out.Ok) {
            html += "<span";
            html += placement;
            html += ">[";
            AppendHtmlEscaped(html, FConverters.ToUtf8(alt, FCodePage));
            html += "]</span>";
            return html;
        }
        html += "<img src=\"";
        AppendHtmlEscaped(html, out.Src);
        html += "\" alt=\"";
        AppendHtmlEscaped(html, FConverters.ToUtf8(alt, FCodePage));
        html += '"';
        if (out.Width > 0 && out.Height > 0)
            html += " width=\"" + std::to_string(out.Width) + "\" height=\"" + std::to_string(out.Height) + "\"";
        html += placement;
        html += '>';
        return html;
    }

    // The picture's file in the site, made once per picture.
    TPictureOut PictureFile(const TPictureRef& picture, const TTopic& topic) {
        auto found = FPictures.find(picture.Path);
        if (found != FPictures.end())
            return found->second;
        TPictureOut& out = FPictures[picture.Path];
        std::string data;
        if (!ReadWholeFile(picture.Path, data)) {
            FDiagnostics.Warning(topic.SourcePath, picture.Line,
                                 "picture " + picture.File + " cannot be read: " + SysErrorMessage(GetLastOsError()));
            ++Counts.PictureProblems;
            return out;
        }
        const TPictureKind kind = PictureKind(data);
        std::string name = FileStem(picture.Path);
        std::string unique = UniquePageName(name, FPictureNames);
        name = unique.substr(0, unique.size() - 5) + ExtensionOf(kind);
        if (kind == TPictureKind::Metafile) {
            const TMetafileSvg svg = MetafileToSvg(data);
            if (!svg.Ok) {
                FDiagnostics.Warning(topic.SourcePath, picture.Line,
                                     "picture " + picture.File + " cannot be drawn as SVG: " + svg.Problem +
                                         "; the page shows its name");
                ++Counts.PictureProblems;
                return out;
            }
            WriteSiteFile(PictureFolder + name, svg.Svg);
            out.Width = svg.Width;
            out.Height = svg.Height;
        } else if (kind == TPictureKind::Unknown) {
            FDiagnostics.Warning(topic.SourcePath, picture.Line,
                                 "picture " + picture.File +
                                     " is of a kind a browser cannot show (not a metafile, BMP, PNG, JPEG or GIF); "
                                     "the page shows its name");
            ++Counts.PictureProblems;
            return out;
        } else {
            WriteSiteFile(PictureFolder + name, data);
            if (kind == TPictureKind::Bmp) {
                out.Width = Le32(data, 18);
                const std::int32_t height = static_cast<std::int32_t>(Le32(data, 22));
                out.Height = static_cast<unsigned>(height < 0 ? -height : height);
            } else if (kind == TPictureKind::Png) {
                out.Width = Be32(data, 16);
                out.Height = Be32(data, 20);
            } else if (kind == TPictureKind::Gif) {
                out.Width = static_cast<unsigned char>(data[6]) | static_cast<unsigned char>(data[7]) << 8;
                out.Height = static_cast<unsigned char>(data[8]) | static_cast<unsigned char>(data[9]) << 8;
            }
            if (out.Width > 100000 || out.Height > 100000)
                out.Width = out.Height = 0;
        }
        ++Counts.Pictures;
        out.Ok = true;
        out.Src = PictureFolder + name;
        return out;
    }

    // The link of a jump, or empty for a jump that leads nowhere (shown as text).
    std::string JumpHref(const THotspot& hotspot) {
        if (hotspot.External()) {
            const std::string site = SiblingSite(hotspot.File);
            if (site.empty())
                return std::string();
            return "../" + site + "/" + (hotspot.Target.empty() ? "index.html" : PageNameOf(hotspot.Target));
        }
        const int target = TopicOf(hotspot.Target);
        return target < 0 ? std::string() : Info(target).Page;
    }

    void OpenHotspot(std::string& out, const THotspot& hotspot, TRender& render, std::string& close) {
        const char* style = hotspot.Style == THotspotStyle::Normal ? "" : " noline";
        if (hotspot.Kind == THotspotKind::Macro) {
            const std::string macro = FConverters.ToUtf8(hotspot.Target, FCodePage);
            // A hyperlink of the document (the macro that opens an address) is a link on the web.
            const std::string address = WebAddressOf(macro);
            if (!address.empty()) {
                out += "<a class=\"web";
                out += style;
                out += "\" href=\"";
                AppendHtmlEscaped(out, address);
                out += "\" title=\"";
                AppendHtmlEscaped(out, macro);
                out += "\">";
                close = "</a>";
                return;
            }
            out += "<span class=\"macro";
            out += style;
            out += "\" tabindex=\"0\" title=\"";
            AppendHtmlEscaped(out, macro);
            out += "\" data-macro=\"";
            AppendHtmlEscaped(out, macro);
            out += "\">";
            close = "</span>";
            return;
        }
        if (hotspot.Kind == THotspotKind::Jump && !hotspot.External() && render.Later && !FNames.Complete) {
            // A jump whose target the first reading has not reached yet (or never will) is
            // written when the page is put together.
            std::string key = AsciiLower(hotspot.Target);
            if (!FNames.Complete && FNames.Contexts.count(key) == 0) {
                render.Later->push_back({out.size(), std::move(key), *style != 0, false});
                close.clear();
                return;
            }
        }
        const int target = hotspot.External() ? -1 : TopicOf(hotspot.Target);
        if (hotspot.Kind == THotspotKind::Popup && target >= 0 && !render.InPopup && render.Popups) {
            const std::string id = "ref-" + std::to_string(++*render.References);
            if (std::find(render.Popups->begin(), render.Popups->end(), target) == render.Popups->end())
                render.Popups->push_back(target);
            FPopupFrom.emplace(target, id);
            out += "<a class=\"popup-link";
            out += style;
            out += "\" id=\"" + id + "\" href=\"#popup-" + std::to_string(target) + "\">";
            close = "</a>";
            return;
        }
        const std::string href = JumpHref(hotspot);
        if (href.empty()) {
            out += "<span class=\"dead\">";
            close = "</span>";
            return;
        }
        out += "<a";
        if (*style)
            out += " class=\"noline\"";
        out += " href=\"";
        AppendHtmlEscaped(out, href);
        out += "\">";
        close = "</a>";
    }

    // A paragraph's runs as HTML; the plain text is added to render.Plain.
    void RenderRuns(std::string& out, const TParagraph& paragraph, TRender& render) {
        int hotspot = -1;
        std::string hotspotClose;
        std::size_t later = 0; // the jump written later, + 1
        auto closeHotspot = [&] {
            out += hotspotClose;
            hotspotClose.clear();
            if (later > 0) {
                const TLinkLater& open = (*render.Later)[later - 1];
                render.Later->push_back({out.size(), std::string(), open.NoLine, true});
                later = 0;
            }
        };
        for (const TRun& run : paragraph.Runs) {
            if (run.Hotspot != hotspot) {
                closeHotspot();
                hotspot = -1;
                if (run.Hotspot >= 0 && static_cast<std::size_t>(run.Hotspot) < render.Topic.Hotspots.size()) {
                    hotspot = run.Hotspot;
                    const std::size_t before = render.Later ? render.Later->size() : 0;
                    OpenHotspot(out, render.Topic.Hotspots[static_cast<std::size_t>(hotspot)], render, hotspotClose);
                    if (render.Later && render.Later->size() > before)
                        later = render.Later->size();
                }
            }
            switch (run.Kind) {
            case TRunKind::Text: {
                // Formatting of blanks alone shows nothing and leaves empty elements behind.
                TClosers close;
                const TFontOut& font = render.Document.Font(run.Format.Font);
                const std::string_view text = render.Topic.TextOf(run);
                if (!OnlyBlanks(text))
                    FormatTags(run, render.Document, font.Monospace, render.BaseHalfPoints, hotspot >= 0, out, close);
                AppendRunText(out, render.Plain, text, font);
                close.AppendTo(out);
                break;
            }
            case TRunKind::LineBreak:
                out += "<br>"sv;
                if (render.Plain)
                    *render.Plain += ' ';
                break;
            case TRunKind::Tab:
                out += "<span class=\"tab\">&#9;</span>"sv;
                if (render.Plain)
                    *render.Plain += ' ';
                break;
            case TRunKind::NonBreakingSpace:
                out += "&nbsp;"sv;
                if (render.Plain)
                    *render.Plain += ' ';
                break;
            case TRunKind::NonBreakingHyphen:
                out += "&#8209;"sv;
                if (render.Plain)
                    *render.Plain += '-';
                break;
            case TRunKind::SoftHyphen:
                out += "&shy;"sv;
                break;
            case TRunKind::Picture:
                if (run.Picture >= 0 && static_cast<std::size_t>(run.Picture) < render.Topic.Pictures.size())
                    out += PictureHtml(render.Topic.Pictures[static_cast<std::size_t>(run.Picture)], render);
                break;
            case TRunKind::Embedded:
                break; // buttons, media and program windows are not shown yet
            }
        }
        closeHotspot();
        if (render.Plain)
            *render.Plain += ' ';
    }

    static bool IsEmpty(const TTopic& topic, const TParagraph& paragraph) {
        for (const TRun& run : paragraph.Runs) {
            if (run.Kind == TRunKind::Picture)
                return false;
            if (run.Kind == TRunKind::Text && topic.TextOf(run).find_first_not_of(" \t\r\n") != std::string::npos)
                return false;
        }
        return true;
    }

    static std::string ParagraphStyle(const TParaFormat& f) {
        std::string style;
        auto points = [&](const char* property, int twips) {
            style += property;
            style += ':';
            AppendCssPoints(style, twips);
            style += "pt;";
        };
        if (f.LeftIndent > 0)
            points("margin-left", std::min(f.LeftIndent, 4320));
        if (f.RightIndent > 0)
            points("margin-right", std::min(f.RightIndent, 4320));
        if (f.FirstIndent != 0)
            points("text-indent", std::max(f.FirstIndent, -f.LeftIndent));
        if (f.SpaceBefore > 0)
            points("margin-top", std::min(f.SpaceBefore, 1440));
        switch (f.Alignment) {
        case TAlignment::Center:
            style += "text-align:center;";
            break;
        case TAlignment::Right:
            style += "text-align:right;";
            break;
        case TAlignment::Justify:
            style += "text-align:justify;";
            break;
        default:
            break;
        }
        return style;
    }

    void RenderParagraph(std::string& out, const TParagraph& paragraph, TRender& render) {
        if (IsEmpty(render.Topic, paragraph))
            return;
        out += "<p"sv;
        if (paragraph.Format.Borders.Any())
            out += " class=\"bordered\""sv;
        const std::string style = ParagraphStyle(paragraph.Format);
        if (!style.empty())
            out += " style=\"" + style + "\"";
        out += '>';
        RenderRuns(out, paragraph, render);
        out += "</p>\n"sv;
    }

    void RenderTable(std::string& out, const TTable& table, TRender& render) {
        out += "<table>\n<tbody>\n"sv;
        for (const TTableRow& row : table.Rows) {
            out += "<tr>"sv;
            for (const TTableCell& cell : row.Cells) {
                out += "<td>"sv;
                for (const TParagraph& paragraph : cell.Paragraphs)
                    RenderParagraph(out, paragraph, render);
                out += "</td>"sv;
            }
            if (row.Cells.empty())
                out += "<td></td>"sv;
            out += "</tr>\n"sv;
        }
        out += "</tbody>\n</table>\n"sv;
    }

    void RenderBlocks(std::string& out, const std::vector<TBlock>& blocks, std::size_t from, std::size_t to,
                      TRender& render) {
        for (std::size_t i = from; i < to && i < blocks.size(); ++i) {
            if (blocks[i].IsTable)
                RenderTable(out, blocks[i].Table, render);
            else
                RenderParagraph(out, blocks[i].Paragraph, render);
        }
    }

    // The plain text of a paragraph, to compare with the title.
    std::string PlainText(const TTopic& topic, const TParagraph& paragraph, const TDocumentOut& document) {
        std::string text;
        for (const TRun& run : paragraph.Runs) {
            if (run.Kind == TRunKind::Text)
                text += TextOf(topic, run, document);
            else if (run.Kind != TRunKind::SoftHyphen)
                text += ' ';
        }
        return TrimSpaces(text);
    }

    // The font size of most of the topic's text, in half points (24 when it has none).
    static int BaseSize(const TTopic& topic) {
        // A topic has few sizes: a short list, the last one found tried first.
        std::vector<std::pair<int, std::size_t>> sizes;
        std::size_t last = 0;
        auto count = [&](const TParagraph& paragraph) {
            for (const TRun& run : paragraph.Runs) {
                if (run.Kind != TRunKind::Text)
                    continue;
                const int size = run.Format.HalfPoints;
                if (last >= sizes.size() || sizes[last].first != size) {
                    last = 0;
                    while (last < sizes.size() && sizes[last].first != size)
                        ++last;
                    if (last == sizes.size())
                        sizes.emplace_back(size, 0);
                }
                sizes[last].second += topic.TextOf(run).size();
            }
        };
        for (const TBlock& block : topic.Body) {
            if (!block.IsTable) {
                count(block.Paragraph);
                continue;
            }
            for (const TTableRow& row : block.Table.Rows)
                for (const TTableCell& cell : row.Cells)
                    for (const TParagraph& paragraph : cell.Paragraphs)
                        count(paragraph);
        }
        // The size with the most text; among equals, the smallest.
        int base = 24;
        std::size_t most = 0;
        for (const auto& size : sizes)
            if (size.first > 0 && (size.second > most || (size.second == most && most > 0 && size.first < base))) {
                most = size.second;
                base = size.first;
            }
        return base;
    }

    std::string RenderPopupBody(const TTopic& topic, const TDocumentOut& document) {
        TRender render{topic, BaseSize(topic), document, true, nullptr, nullptr, nullptr, nullptr};
        std::string out;
        RenderBlocks(out, topic.Body, 0, topic.Body.size(), render);
        return out;
    }

    // The page of a topic: heading, the non-scrolling region, the text, pop-ups and the browse links.
    void RenderTopicMain(std::string& out, const TTopic& topic, const TDocumentOut& document, std::string& plain,
                         std::vector<TLinkLater>* later) {
        std::vector<int> popups;
        int references = 0;
        TRender render{topic, BaseSize(topic), document, false, &plain, &popups, &references, later};
        const std::string title = TitleOf(topic.Number);
        // The title is the heading; a first paragraph that says the same is that heading.
        std::size_t first = 0;
        if (!topic.Body.empty() && !topic.Body[0].IsTable &&
            PlainText(topic, topic.Body[0].Paragraph, document) == title)
            first = 1;
        const std::size_t fixed =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(0, topic.NonScrollingBlocks)), topic.Body.size());
        if (fixed > 0 || first > 0) {
            out += "<div class=\"nsr\">\n<h1>";
            AppendHtmlEscaped(out, title);
            out += "</h1>\n";
            RenderBlocks(out, topic.Body, first, std::max(first, fixed), render);
            out += "</div>\n";
        } else {
            out += "<h1>";
            AppendHtmlEscaped(out, title);
            out += "</h1>\n";
        }
        out += "<div class=\"body\">\n";
        RenderBlocks(out, topic.Body, std::max(first, fixed), topic.Body.size(), render);
        out += "</div>\n";
        for (int target : popups) {
            auto body = FPopups.find(target);
            out += "<aside class=\"popup\" id=\"popup-" + std::to_string(target) + "\" tabindex=\"-1\" aria-label=\"";
            AppendHtmlEscaped(out, TitleOf(target));
            out += "\">\n<a class=\"close\" href=\"#" + FPopupFrom.find(target)->second + "\">Close</a>\n";
            if (body != FPopups.end())
                out += body->second;
            else
                out += "<p><a href=\"" + HtmlEscape(Info(target).Page) + "\">" + HtmlEscape(TitleOf(target)) +
                       "</a></p>\n";
            out += "</aside>\n";
        }
        FPopupFrom.clear();
    }

    // The links to the previous and the next topic of the browse sequence, at the end of the main part.
    void AppendBrowseLinks(std::string& out, int topic) const {
        const TTopicInfo& info = Info(topic);
        if (info.Prev >= 0 || info.Next >= 0) {
            out += "<nav class=\"browse\" aria-label=\"Browse sequence\">\n";
            if (info.Prev >= 0) {
                out += "<a class=\"prev\" rel=\"prev\" href=\"" + HtmlEscape(Info(info.Prev).Page) +
                       "\"><small>Previous</small>";
                AppendHtmlEscaped(out, TitleOf(info.Prev));
                out += "</a>\n";
            }
            if (info.Next >= 0) {
                out += "<a class=\"next\" rel=\"next\" href=\"" + HtmlEscape(Info(info.Next).Page) +
                       "\"><small>Next</small>";
                AppendHtmlEscaped(out, TitleOf(info.Next));
                out += "</a>\n";
            }
            out += "</nav>\n<p class=\"keys\">Keys: <kbd>p</kbd> and <kbd>n</kbd>, or <kbd>Alt</kbd>+<kbd>&larr;</kbd> "
                   "and <kbd>Alt</kbd>+<kbd>&rarr;</kbd>, go to the previous and the next topic.</p>\n";
        }
    }

    // A held page's main part, with the jumps whose targets were not known then.
    void AppendWithLinks(std::string& page, const THeldPage& held) const {
        std::size_t from = 0;
        bool linked = false;
        for (const TLinkLater& link : held.Later) {
            page.append(held.Main, from, link.At - from);
            from = link.At;
            if (link.Close) {
                page += linked ? "</a>" : "</span>";
                continue;
            }
            const auto target = FNames.Contexts.find(link.Context);
            linked = target != FNames.Contexts.end();
            if (!linked) {
                page += "<span class=\"dead\">";
                continue;
            }
            page += "<a";
            if (link.NoLine)
                page += " class=\"noline\"";
            page += " href=\"";
            AppendHtmlEscaped(page, Info(target->second).Page);
            page += "\">";
        }
        page.append(held.Main, from, std::string::npos);
    }

    // A topic page's start, up to its main part.
    void PageHead(std::string& page, int topic) {
        page += PageStart(TitleOf(topic), Info(topic).Page, topic);
        page += "<div class=\"layout\">\n<main id=\"main\" class=\"topic\">\n";
    }

    // Ends a topic page whose main part starts at `mainStart` and writes it.
    void PageTail(std::string& page, int topic, std::size_t mainStart) {
        AppendBrowseLinks(page, topic);
        const std::size_t mainEnd = page.size();
        page += "</main>\n</div>\n";
        page += PageEnd();
        if (topic == FContentsTopic) {
            FContentsMain.Main = page.substr(mainStart, mainEnd - mainStart);
            FContentsMain.Title = TitleOf(topic);
            FContentsMain.Written = true;
        }
        WriteSiteFile(Info(topic).Page, std::move(page));
    }

    void WritePage(const TTopic& topic, const TDocumentOut& document) {
        if (topic.Number < 0)
            return;
        if (FNames.Topics.size() <= static_cast<std::size_t>(topic.Number))
            FReader.TakeWhile(FNames, [&] { return FNames.Topics.size() <= static_cast<std::size_t>(topic.Number); });
        if (static_cast<std::size_t>(topic.Number) >= FNames.Topics.size())
            return;
        std::string plain;
        plain.reserve(FPlainSize);
        const std::string title = TitleOf(topic.Number);
        std::string page;
        page.reserve(FPageSize);
        // The page's frame and its browse links wait for the end of the first reading.
        if (FNames.Complete && !FNamesLinked)
            NamesComplete();
        const bool whole = FNamesLinked;
        if (whole)
            PageHead(page, topic.Number);
        const std::size_t mainStart = page.size();
        std::vector<TLinkLater> later;
        RenderTopicMain(page, topic, document, plain, whole ? nullptr : &later);
        // The next page is likely of much the same size.
        FPageSize = page.size() + page.size() / 8;
        FPlainSize = plain.size() + plain.size() / 8;
        if (whole)
            PageTail(page, topic.Number, mainStart);
        else
            FHeld.push_back({topic.Number, std::move(page), std::move(later)});
        // Taken here: the rendering may have taken in more topics and moved the list.
        TTopicInfo& info = FNames.Topics[static_cast<std::size_t>(topic.Number)];
        info.Written = true;
        ++Counts.Pages;
        // The search: the words of the title and the text, and the start of the text.
        const std::size_t first = plain.find_first_not_of(" \t\r\n");
        std::size_t start = first == std::string::npos ? plain.size() : first;
        if (plain.compare(start, title.size(), title) == 0)
            start += title.size();
        start = std::min(plain.size(), start);
        info.Snippet = Snippet(TrimSpaces(plain.substr(start, SnippetLength * 2)), SnippetLength);
        const std::uint32_t number = static_cast<std::uint32_t>(topic.Number);
        FWords.Add(number, title, std::move(plain));
    }

    // ------------------------------------------------------------------------------------------
    // The site's own pages

    void AppendTopicLink(std::string& out, int topic) const { AppendTopicLink(out, topic, FConverters); }
    void AppendTopicLink(std::string& out, int topic, TConverters& converters) const {
        out += "<a href=\"";
        AppendHtmlEscaped(out, Info(topic).Page);
        out += "\">";
        AppendHtmlEscaped(out, TitleOf(topic, converters));
        out += "</a>";
    }

    std::string ContentsTree() {
        std::string out = "<ul class=\"tree\">\n";
        if (FContents.Entries.empty()) {
            // No contents file: the topics in browse order, then the others in their order.
            std::vector<char> listed(FNames.Topics.size(), 0);
            int start = -1;
            for (std::size_t i = 0; i < FNames.Topics.size(); ++i)
                if (FNames.Topics[i].InBrowse && FNames.Topics[i].Prev < 0) {
                    start = static_cast<int>(i);
                    break;
                }
            for (int t = start; t >= 0 && !listed[static_cast<std::size_t>(t)]; t = Info(t).Next) {
                listed[static_cast<std::size_t>(t)] = 1;
                out += "<li>";
                AppendTopicLink(out, t);
                out += "</li>\n";
            }
            for (std::size_t i = 0; i < FNames.Topics.size(); ++i) {
                if (listed[i] || (FNames.Topics[i].Title.empty() && FNames.Topics[i].FirstContext.empty()))
                    continue;
                out += "<li>";
                AppendTopicLink(out, static_cast<int>(i));
                out += "</li>\n";
            }
            out += "</ul>\n";
            return out;
        }
        // The contents file: headings fold (<details>), topics are links; levels nest.
        std::vector<bool> open; // one per open level: true when it is a heading's <details>
        int level = 0;
        const auto& entries = FContents.Entries;
        auto closeTo = [&](int wanted) {
            while (level > wanted) {
                out += open.back() ? "</ul>\n</details>\n</li>\n" : "</ul>\n</li>\n";
                open.pop_back();
                --level;
            }
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TContentsEntry& entry = entries[i];
            const int wanted = std::max(0, entry.Level - 1);
            closeTo(wanted);
            // A level deeper than the one open (a skipped level) nests under the last entry.
            const std::string text = FConverters.ToUtf8(entry.Text, FCodePage);
            if (entry.Heading) {
                out += "<li>\n<details>\n<summary>";
                AppendHtmlEscaped(out, text);
                out += "</summary>\n<ul>\n";
                open.push_back(true);
                ++level;
                continue;
            }
            out += "<li>";
            std::string href;
            bool external = !entry.File.empty();
            if (external) {
                href = "../" + SiblingSite(entry.File) + "/" +
                       (entry.Context.empty() ? "index.html" : PageNameOf(entry.Context));
            } else {
                const int topic = TopicOf(entry.Context);
                if (topic >= 0)
                    href = Info(topic).Page;
            }
            if (href.empty()) {
                AppendHtmlEscaped(out, text);
            } else {
                out += "<a href=\"";
                AppendHtmlEscaped(out, href);
                out += external ? "\" class=\"ext\">" : "\">";
                AppendHtmlEscaped(out, text);
                out += "</a>";
            }
            out += "</li>\n";
        }
        closeTo(0);
        out += "</ul>\n";
        return out;
    }

    void WriteIndexPage(const std::string* topicMain, const std::string* topicTitle) {
        std::string page = PageStart(topicTitle ? *topicTitle : FTitle, "index.html", topicMain ? FContentsTopic : -1);
        page += "<div class=\"layout\">\n<nav class=\"toc\" aria-label=\"Contents\">\n<h2>Contents</h2>\n";
        page += ContentsTree();
        page += "</nav>\n<main id=\"main\" class=\"topic\">\n";
        if (topicMain) {
            page += *topicMain;
        } else {
            page += "<h1>";
            AppendHtmlEscaped(page, FTitle);
            page += "</h1>\n";
        }
        page += "</main>\n</div>\n";
        page += PageEnd();
        WriteSiteFile("index.html", page);
    }

    void WriteKeywordPage() {
        if (FKeywordThread.joinable()) {
            FKeywordThread.join();
            if (FKeywordFailure)
                std::rethrow_exception(FKeywordFailure);
        } else {
            FKeywordPage = KeywordPage(FConverters);
        }
        WriteSiteFile("keywords.html", std::move(FKeywordPage));
    }

    // The keyword index, made from the names alone (and `converters`, the caller's own): it
    // may be made on a thread of its own once the first reading has ended.
    std::string KeywordPage(TConverters& converters) const {
        // Sorted as the language sorts; ICU's root order when the language has no rules.
        UErrorCode status = U_ZERO_ERROR;
        UCollator* collator = ucol_open(FLanguage.c_str(), &status);
        std::vector<const TKeyword*> keywords;
        keywords.reserve(FNames.Keywords.size());
        for (const auto& entry : FNames.Keywords)
            keywords.push_back(&entry.second);
        if (U_SUCCESS(status) && collator) {
            std::stable_sort(keywords.begin(), keywords.end(), [&](const TKeyword* a, const TKeyword* b) {
                UErrorCode error = U_ZERO_ERROR;
                return ucol_strcollUTF8(collator, a->Text.data(), static_cast<int32_t>(a->Text.size()), b->Text.data(),
                                        static_cast<int32_t>(b->Text.size()), &error) == UCOL_LESS;
            });
        }
        if (collator)
            ucol_close(collator);
        std::string page = PageStart("Index", "keywords.html", -1);
        page += "<div class=\"layout\">\n<main id=\"main\">\n<h1>Index</h1>\n";
        if (keywords.empty()) {
            page += "<p>This help has no keywords.</p>\n";
        } else {
            page += "<label for=\"keyword-filter\">Show the keywords that hold</label>\n"
                    "<input type=\"search\" id=\"keyword-filter\" class=\"filter\" autocomplete=\"off\">\n"
                    "<p id=\"keyword-status\" class=\"status\" role=\"status\" aria-live=\"polite\"></p>\n"
                    "<ul class=\"keywords\">\n";
            for (const TKeyword* keyword : keywords) {
                page += "<li data-keyword=\"";
                AppendHtmlEscaped(page, LowerUtf8(keyword->Text));
                page += "\"><span class=\"kw\">";
                AppendHtmlEscaped(page, keyword->Text);
                page += "</span>\n<ul>";
                for (int topic : keyword->Topics) {
                    page += "<li>";
                    AppendTopicLink(page, topic, converters);
                    page += "</li>";
                }
                page += "</ul>\n</li>\n";
            }
            page += "</ul>\n";
        }
        page += "</main>\n</div>\n";
        page += PageEnd();
        return page;
    }

    void WriteSearchPage() {
        std::string page = PageStart("Search", "search.html", -1);
        page += "<div class=\"layout\">\n<main id=\"main\">\n<h1>Search</h1>\n"
                "<form id=\"search-form\" role=\"search\" action=\"search.html\" method=\"get\">\n"
                "<label for=\"search-input\">Find the topics that hold these words</label>\n"
                "<input type=\"search\" id=\"search-input\" name=\"q\" class=\"filter\" autocomplete=\"off\">\n"
                "</form>\n"
                "<noscript><p>The search needs the page's script; the <a href=\"keywords.html\">index</a> and "
                "the <a href=\"index.html\">contents</a> work without it.</p></noscript>\n"
                "<p id=\"search-status\" class=\"status\" role=\"status\" aria-live=\"polite\"></p>\n"
                "<ol id=\"search-results\" class=\"results\"></ol>\n"
                "</main>\n</div>\n";
        page += PageEnd();
        WriteSiteFile("search.html", page);
    }

    // search-index.js: the topics and, for every word, the topics that hold it. A script file
    // rather than data fetched by the page, so that the search also works from the disk.
    void WriteSearchIndex() {
        std::string out = "window.QUILLAN_SEARCH = {\"pages\": [\n";
        for (std::size_t i = 0; i < FNames.Topics.size(); ++i) {
            const TTopicInfo& info = FNames.Topics[i];
            out += i == 0 ? "[" : ",\n[";
            AppendJsString(out, info.Written ? info.Page : std::string());
            out += ',';
            AppendJsString(out, TitleOf(static_cast<int>(i)));
            out += ',';
            AppendJsString(out, info.Snippet);
            out += ']';
        }
        out += "],\n\"words\": {\n";
        bool firstWord = true;
        FWords.Index().ForEachSorted([&](std::string_view word, const std::vector<std::uint32_t>& topics) {
            if (!firstWord)
                out += ",\n";
            firstWord = false;
            AppendJsString(out, word);
            out += ":[";
            for (std::size_t k = 0; k < topics.size(); ++k) {
                if (k > 0)
                    out += ',';
                AppendNumber(out, topics[k]);
            }
            out += ']';
        });
        out += "\n}};\n";
        WriteSiteFile("search-index.js", out);
    }

    // contexts.js: the page of every context string (in lower case, aliases included) and of every
    // context number of [MAP], so that index.html?context=NAME and index.html?number=N open a
    // topic, from the disk as from a server, and a program can find the page of a number.
    void WriteContextMap() {
        auto pageOf = [&](const std::string& context) -> const std::string* {
            const int topic = TopicOf(context);
            if (topic < 0 || !Info(topic).Written)
                return nullptr;
            return &Info(topic).Page;
        };
        std::map<std::string, std::string> names;
        for (const auto& context : FNames.Contexts)
            if (const std::string* page = pageOf(context.first))
                names.emplace(context.first, *page);
        for (const TAliasEntry& alias : FProject.Aliases)
            if (const std::string* page = pageOf(alias.Target))
                names.emplace(AsciiLower(alias.Context), *page);
        std::map<std::uint32_t, std::string> numbers;
        for (const TMapEntry& entry : FProject.Map) {
            const auto name = names.find(AsciiLower(entry.Context));
            if (name != names.end())
                numbers.emplace(entry.Number, name->second);
        }
        std::string out = "window.QUILLAN_CONTEXTS = {\"names\": {";
        const char* separator = "\n";
        for (const auto& name : names) {
            out += separator;
            AppendJsString(out, FConverters.ToUtf8(name.first, FCodePage));
            out += ": ";
            AppendJsString(out, name.second);
            separator = ",\n";
        }
        out += "\n},\n\"numbers\": {";
        separator = "\n";
        for (const auto& number : numbers) {
            out += separator;
            out += '"';
            AppendNumber(out, number.first);
            out += "\": ";
            AppendJsString(out, number.second);
            separator = ",\n";
        }
        out += "\n}};\n";
        WriteSiteFile("contexts.js", std::move(out));
    }

    const THelpProject& FProject;
    const TContents& FContents;
    TNameReader& FReader;
    TNames FNames; // what the first reading has found so far
    TConverters& FConverters;
    TSiteFolder& FSite;
    THelpDiagnostics& FDiagnostics;
    int FCodePage = 1252;
    std::string FLanguage;
    std::string FTitle;
    std::string FCopyright;
    int FContentsTopic = -1;
    bool FNamesLinked = false;    // the browse sequence and the contents topic are known
    std::vector<THeldPage> FHeld; // pages made before the first reading ended
    struct {
        std::string Main, Title;
        bool Written = false;
    } FContentsMain; // the contents topic's main part, for index.html
    std::vector<std::shared_ptr<TDocumentOut>> FDocuments;
    std::unordered_map<int, std::string> FPopups; // topic -> its text as a pop-up shows it
    std::multimap<int, std::string> FPopupFrom;   // the page's first link to each pop-up
    std::vector<TDeferred> FDeferred;
    std::unordered_set<int> FWanted;  // topics still to come whose text a waiting page shows as a pop-up
    std::unordered_set<int> FMissing; // topics already read whose text a waiting page shows as a pop-up
    std::unordered_map<std::string, TPictureOut> FPictures;
    std::unordered_set<std::string> FPictureNames;
    TWordIndexThread FWords;
    std::string FKeywordPage;
    std::exception_ptr FKeywordFailure;
    std::thread FKeywordThread;                       // makes FKeywordPage once the names are complete
    std::size_t FPageSize = 16384, FPlainSize = 4096; // room to reserve for the next page
};

// A further reading that hands the writer the pop-up texts it still lacks.
class TPopupReader : public THelpSink {
public:
    TPopupReader(TSiteWriter& writer, TConverters& converters) : FWriter(writer), FConverters(converters) {}
    void BeginDocument(const THelpDocument& document) override {
        FDocument = std::make_unique<TDocumentOut>(document, FConverters);
    }
    void Topic(TTopic& topic) override { FWriter.KeepPopupText(topic, *FDocument); }

private:
    TSiteWriter& FWriter;
    TConverters& FConverters;
    std::unique_ptr<TDocumentOut> FDocument;
};

} // namespace

bool WriteHtmlSite(const std::string& projectPath, const std::string& dir, THelpDiagnostics& diagnostics,
                   THtmlSiteCounts* counts, const THtmlSiteOptions& options) {
    const THelpProject project = ReadHelpProject(projectPath, diagnostics);
    const TContents contents = ReadContentsFile(project.CntPath, diagnostics);

    // First pass, over the footnotes only (the names), beside the second: the check and the
    // pages, written beside DIR.
    TNameReader names(project, options.NamesOnDemand);
    TConverters converters;
    TSiteFolder site(dir);
    THelpChecker checker(project, diagnostics);
    TSiteWriter writer(project, contents, names, converters, site, diagnostics);
    THelpSinkList sinks{&checker, &writer};
    // A topic's run text in one buffer, not a string per run.
    THelpReadOptions reading;
    reading.RunTextInTopic = true;
    ReadHelpSources(project, diagnostics, sinks, reading);
    checker.Finish(&contents);
    if (diagnostics.Errors() > 0)
        return false;
    if (!writer.MissingPopups().empty()) {
        // A pop-up of a topic read before any page showed it: its text is read once more.
        TPopupReader popups(writer, converters);
        THelpDiagnostics quiet;
        ReadHelpSources(project, quiet, popups, reading);
    }
    writer.Finish();
    site.Commit();
    if (counts) {
        *counts = writer.Counts;
        counts->Bytes = site.BytesWritten();
    }
    return true;
}
