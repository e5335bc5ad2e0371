// The checks of a help project.

#include "helpsource/HelpSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "helpsource/TextFile.h"

namespace {

// The value of each byte in the context-string hash (a signed byte): digits 1 to 10 ("0" is 10),
// letters 17 to 42 in either case, the other bytes as the help file's format fixes them.
struct THashTable {
    std::int8_t Value[256];
    THashTable() {
        for (int b = 0; b < 256; ++b) {
            int v;
            if (b == 0)
                v = 0;
            else if (b < 0x20)
                v = 0xD0 + b;
            else if (b == 0x20)
                v = 0xF0;
            else if (b == 0x21)
                v = 0x0B;
            else if (b < 0x2E)
                v = 0xF0 + (b - 0x20);
            else if (b == 0x2E)
                v = 0x0C;
            else if (b == 0x2F)
                v = 0xFF;
            else if (b == 0x30)
                v = 0x0A;
            else if (b < 0x3A)
                v = b - 0x30;
            else if (b < 0x40)
                v = b - 0x30;
            else if (b < 0x5B)
                v = b - 0x30;
            else if (b < 0x5F)
                v = b - 0x50;
            else if (b == 0x5F)
                v = 0x0D;
            else if (b < 0x80)
                v = b - 0x50;
            else if (b == 0xB4)
                v = 0x0B;
            else
                v = b - 0x30;
            // v runs from 0 to 0xFF, and the cast through std::uint8_t keeps that byte, so the
            // entries of 0x80 and up are stored as negative numbers: a v of 0xF0 becomes -16.
            Value[b] = static_cast<std::int8_t>(static_cast<std::uint8_t>(v));
        }
    }
};
// Built once, before any hash is taken; every call of ContextHash reads this one table.
const THashTable HashTable;

std::string Upper(const std::string& text) {
    return UpperAscii(text);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Multiplies by 43 and adds each byte's table value, in unsigned arithmetic so that overflow wraps
// instead of being undefined. A negative table value is sign-extended first, which subtracts it
// modulo 2^32. For "AB": 'A' is 17, 'B' is 18, so 0*43+17 = 17, then 17*43+18 = 749. An empty
// string gives 1 rather than 0.
std::int32_t ContextHash(const std::string& context) {
    if (context.empty())
        return 1;
    std::uint32_t hash = 0;
    for (unsigned char c : context)
        hash = hash * 43u + static_cast<std::uint32_t>(static_cast<std::int32_t>(HashTable.Value[c]));
    return static_cast<std::int32_t>(hash);
}

// A table from a 32-bit key to a value, in one array (open addressing): a large project looks up
// tens of thousands of context strings and [MAP] numbers, and a node per entry costs a fetch from
// memory per look-up and an allocation per entry. A value is never TValue{}, which marks an empty
// slot: a slot is a key and a value, no more.
template <typename TKey, typename TValue> class TFlatTable {
public:
    // Linear probing from the key's home slot. Entries are never removed, so the first empty slot
    // ends the probe chain. The table is never more than half full, so an empty slot always exists
    // and the loop ends.
    const TValue* Find(TKey key) const {
        // Before the first Add, FMask is 0 and there are no slots to probe.
        if (FSlots.empty())
            return nullptr;
        for (std::size_t i = SlotOf(key);; i = (i + 1) & FMask) {
            const TSlot& slot = FSlots[i];
            if (slot.Value == TValue{})
                return nullptr;
            if (slot.Key == key)
                return &slot.Value;
        }
    }
    // Room for `count` keys without growing: each growth fills a new array, and first touches
    // of memory are dear.
    void Reserve(std::size_t count) {
        if (count == 0)
            return;
        // The size is a power of two, at least 1024 and at least twice count+1. For example, 1000
        // keys need 2002 slots, so the size becomes 2048. Reserve only grows the table, never
        // shrinks it.
        std::size_t size = 1024;
        while (size < 2 * (count + 1))
            size *= 2;
        if (size > FSlots.size())
            Grow(size);
    }
    // Adds the key with its value (not TValue{}); a key that is there keeps its value.
    void Add(TKey key, const TValue& value) {
        // Grows before the table would become more than half full, which keeps probe chains short
        // and guarantees that Find stops.
        if ((FCount + 1) * 2 > FSlots.size())
            Grow(FSlots.empty() ? 1024 : FSlots.size() * 2);
        for (std::size_t i = SlotOf(key);; i = (i + 1) & FMask) {
            TSlot& slot = FSlots[i];
            if (slot.Value == TValue{}) {
                slot.Key = key;
                slot.Value = value;
                ++FCount;
                return;
            }
            // The first value for a key is kept. Finish's [MAP] check relies on this to report the
            // line of a number's first entry.
            if (slot.Key == key)
                return;
        }
    }

private:
    struct TSlot {
        TKey Key{};
        TValue Value{};
    };

    std::size_t SlotOf(TKey key) const {
        // Multiplied by the golden ratio: neighbouring hashes spread over the table.
        return static_cast<std::size_t>((static_cast<std::uint32_t>(key) * 2654435769u) >> FShift) & FMask;
    }
    // Moves the slots out and reinserts each used one through Add. FCount is reset first because
    // Add counts them again. The new size is larger than the old one and holds at most half as
    // many keys, so these Adds do not grow the table again.
    void Grow(std::size_t size) {
        std::vector<TSlot> old;
        old.swap(FSlots);
        FSlots.resize(size);
        FMask = size - 1;
        FShift = 32;
        // Makes FShift equal to 32 minus log2(size): 22 for 1024 slots, so that SlotOf keeps 10
        // bits.
        for (std::size_t n = size; n > 1; n /= 2)
            --FShift;
        FCount = 0;
        for (const TSlot& slot : old)
            if (slot.Value != TValue{})
                Add(slot.Key, slot.Value);
    }

    std::vector<TSlot> FSlots;
    std::size_t FMask = 0;
    int FShift = 32;
    std::size_t FCount = 0;
};

// A name met in a document: where, and the name itself in the arena.
struct TNameAt {
    // An offset rather than a pointer or view, because appending to the arena may reallocate it
    // and move every name.
    std::uint32_t Offset = 0; // of the name in the arena
    std::int32_t Line = 0;
    std::uint32_t File = 0; // index into Files
    THotspotKind Kind = THotspotKind::Jump;
};

// Shared by all Topic calls and by Finish. File must be set by BeginDocument before the topics of
// that document arrive.
struct THelpChecker::TState {
    const THelpProject& Project;
    THelpDiagnostics& D;
    THelpCheckCounts Counts;
    std::vector<std::string> Files;
    std::string Arena;                               // names, each ended by a zero byte
    // The numbers start at 1 because 0 is TFlatTable's empty marker; FindDefined subtracts 1
    // again.
    TFlatTable<std::int32_t, std::uint32_t> Defined; // by hash: the number of its name in DefinedNames, from 1
    std::vector<TNameAt> DefinedNames;
    // Each entry is kept with its hash so that Finish can look it up again once every topic has
    // been seen.
    std::vector<std::pair<std::int32_t, TNameAt>> Pending; // references to names not defined when met
    std::unordered_set<std::string> Windows;               // upper-cased names of [WINDOWS]
    std::vector<std::string> AliasNames;                   // upper-cased names of [ALIAS], in its order
    std::uint32_t File = 0;

    // Sizes the tables from [MAP] up front, so that a large project allocates once instead of
    // growing and rehashing repeatedly.
    TState(const THelpProject& project, THelpDiagnostics& diagnostics) : Project(project), D(diagnostics) {
        // A project's [MAP] names most of its context strings.
        Defined.Reserve(project.Map.size());
        DefinedNames.reserve(project.Map.size());
        std::size_t names = 0;
        for (const TMapEntry& entry : project.Map)
            names += entry.Context.size() + 1;
        // Room for as much again: the names of jumps to strings not defined when met.
        Arena.reserve(2 * names);
        Pending.reserve(project.Map.size());
    }

    const TNameAt* FindDefined(std::int32_t hash) const {
        const std::uint32_t* number = Defined.Find(hash);
        return number != nullptr ? &DefinedNames[*number - 1] : nullptr;
    }
    void AddDefined(std::int32_t hash, const TNameAt& at) {
        DefinedNames.push_back(at);
        Defined.Add(hash, static_cast<std::uint32_t>(DefinedNames.size()));
    }

    // NameAt relies on the zero byte appended here to find where each name ends.
    std::uint32_t Store(const std::string& name) {
        const std::uint32_t offset = static_cast<std::uint32_t>(Arena.size());
        Arena.append(name);
        Arena.push_back('\0');
        return offset;
    }
    std::string_view NameAt(std::uint32_t offset) const { return std::string_view(Arena.c_str() + offset); }
    const std::string& FileOf(const TNameAt& at) const { return Files[at.File]; }

    // Matches by hash alone, so a different name with the same hash also counts as defined.
    bool IsDefined(const std::string& context) const { return Defined.Find(ContextHash(context)) != nullptr; }
    // Both sides are upper-cased, so window names match in any case, and "MAIN" needs no [WINDOWS]
    // entry.
    bool IsKnownWindow(const std::string& window) const {
        const std::string upper = Upper(window);
        return upper == "MAIN" || Windows.count(upper) != 0;
    }
    // A context string, or an alias of one that exists.
    bool Resolves(std::int32_t hash, std::string_view name) const;
    void CheckContext(const TFootnoteText& context, const std::string& file);
};

// Tries the hash first. Only then does it scan the aliases linearly by upper-cased name.
// AliasNames was filled in the order of Project.Aliases, so index i names the same entry in both,
// and the alias counts only if its target is a defined context string.
bool THelpChecker::TState::Resolves(std::int32_t hash, std::string_view name) const {
    if (Defined.Find(hash) != nullptr)
        return true;
    if (AliasNames.empty())
        return false;
    const std::string upper = Upper(std::string(name));
    for (std::size_t i = 0; i < AliasNames.size(); ++i)
        if (AliasNames[i] == upper)
            return IsDefined(Project.Aliases[i].Target);
    return false;
}

// Reports at most one problem per string. The error for a name that cannot be hashed takes
// precedence over the portability warning, which covers bytes that are accepted but not in the
// narrower set.
void THelpChecker::TState::CheckContext(const TFootnoteText& context, const std::string& file) {
    const std::string& name = context.Text;
    bool bad = name.size() > 255;
    bool portable = true;
    for (unsigned char c : name) {
        if (c <= 0x20 || c == '#' || c == '=' || c == '+' || c == '@' || c == '*' || c == '%' || c == '!' || c == '>')
            bad = true;
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.'))
            portable = false;
    }
    if (bad)
        D.Error(file, context.Line,
                "context string \"" + name +
                    "\" cannot be hashed: it holds a blank, a control byte or one of # = + @ * % ! >, or is longer "
                    "than 255 bytes");
    else if (!portable)
        D.Warning(file, context.Line,
                  "context string \"" + name +
                      "\" holds bytes other than letters, digits, \"_\" and \".\" (older viewers cannot find it)");
}

// Fills the window and alias lookups once, upper-cased, so that every later check compares
// upper-cased text.
THelpChecker::THelpChecker(const THelpProject& project, THelpDiagnostics& diagnostics)
    : FState(new TState(project, diagnostics)) {
    for (const TWindowDef& window : project.Windows)
        FState->Windows.insert(Upper(window.Name));
    for (const TAliasEntry& alias : project.Aliases)
        FState->AliasNames.push_back(Upper(alias.Context));
}

// FState is owned through a raw pointer and freed only here.
THelpChecker::~THelpChecker() {
    delete FState;
}

const THelpCheckCounts& THelpChecker::Counts() const {
    return FState->Counts;
}

// The document's index in Files becomes the File stored in each TNameAt from its topics. Files
// only grows, so these indices stay valid until Finish.
void THelpChecker::BeginDocument(const THelpDocument& document) {
    FState->Files.push_back(document.Path);
    FState->File = static_cast<std::uint32_t>(FState->Files.size() - 1);
}

void THelpChecker::Topic(TTopic& topic) {
    TState& s = *FState;
    const std::string& file = topic.SourcePath;
    ++s.Counts.Topics;
    s.Counts.Keywords += static_cast<long>(topic.Keywords.size() + topic.AKeywords.size());
    s.Counts.Pictures += static_cast<long>(topic.Pictures.size());

    // The first definition of a hash stays in place. A second one is reported either as a repeat
    // of the same name or as a hash collision, depending on whether the stored text matches. It is
    // never stored.
    for (const TFootnoteText& context : topic.Contexts) {
        s.CheckContext(context, file);
        const std::int32_t hash = ContextHash(context.Text);
        if (const TNameAt* found = s.FindDefined(hash)) {
            const std::string first(s.NameAt(found->Offset));
            const std::string where = s.FileOf(*found) + ":" + std::to_string(found->Line);
            if (first == context.Text)
                s.D.Error(file, context.Line,
                          "context string \"" + context.Text + "\" is defined twice (first at " + where + ")");
            else
                s.D.Error(file, context.Line,
                          "context string \"" + context.Text + "\" has the same hash as \"" + first + "\" (at " +
                              where + ")");
            continue;
        }
        TNameAt at;
        at.Offset = s.Store(context.Text);
        at.Line = context.Line;
        at.File = s.File;
        s.AddDefined(hash, at);
    }
    if (!topic.HasTitle())
        s.D.Warning(file, topic.Line, "topic has no title ($ footnote)");
    else if (topic.Title.Text.empty())
        s.D.Warning(file, topic.Title.Line, "the topic's title is empty");
    // A line of 0 marks an absent footnote, here the browse sequence.
    if (topic.Contexts.empty() && topic.BrowseSequence.Line == 0 && topic.Keywords.empty() && topic.AKeywords.empty())
        s.D.Warning(file, topic.Line, "nothing reaches this topic (no context string, no browse sequence, no keyword)");
    if (topic.Window.Line != 0 && !topic.Window.Text.empty() && !s.IsKnownWindow(topic.Window.Text))
        s.D.Error(file, topic.Window.Line, "window \"" + topic.Window.Text + "\" is not defined in [WINDOWS]");

    // Macro hot spots are not counted as jumps and are not resolved. External jumps only get their
    // count, since their targets lie outside this project.
    for (const THotspot& hotspot : topic.Hotspots) {
        if (hotspot.Kind == THotspotKind::Macro) {
            if (hotspot.Target.empty())
                s.D.Error(file, hotspot.Line, "macro hot spot without a macro");
            continue;
        }
        ++s.Counts.Jumps;
        if (!hotspot.Window.empty() && !hotspot.External() && !s.IsKnownWindow(hotspot.Window))
            s.D.Error(file, hotspot.Line, "window \"" + hotspot.Window + "\" is not defined in [WINDOWS]");
        if (hotspot.External())
            continue;
        if (hotspot.Target.empty()) {
            s.D.Error(file, hotspot.Line, "jump without a context string");
            continue;
        }
        const std::int32_t hash = ContextHash(hotspot.Target);
        // Jumps to strings already defined are settled now. Any other target may be defined by a
        // later topic or document, so it waits in Pending until Finish.
        if (s.Defined.Find(hash) != nullptr)
            continue;
        TNameAt at;
        at.Offset = s.Store(hotspot.Target);
        at.Line = hotspot.Line;
        at.File = s.File;
        at.Kind = hotspot.Kind;
        s.Pending.emplace_back(hash, at);
    }
    // Runs at least once, so a picture with an empty Files list still has its single Path checked
    // at index 0. An empty path means the picture was not found, and the message then names
    // picture.File.
    for (const TPictureRef& picture : topic.Pictures)
        for (std::size_t i = 0; i < std::max<std::size_t>(1, picture.Files.size()); ++i)
            if (i < picture.Paths.size() ? picture.Paths[i].empty() : i == 0 && picture.Path.empty())
                s.D.Error(file, picture.Line,
                          "picture \"" + (i < picture.Files.size() ? picture.Files[i] : picture.File) +
                              "\" is in no folder of BMROOT nor in the project's folder");
}

void THelpChecker::Finish(const TContents* contents) {
    TState& s = *FState;
    const THelpProject& project = s.Project;
    const std::string& hpj = project.Path;

    // Runs after all documents, so forward jumps are resolved against every definition. Without an
    // alias, a name with a matching hash counts as resolved.
    for (const auto& [hash, at] : s.Pending) {
        const std::string_view name = s.NameAt(at.Offset);
        // As help compilers do, an unresolved jump is a warning: the help file is still made, and
        // the viewer says so when the jump is used.
        if (!s.Resolves(hash, name))
            s.D.ReportJoined(
                TSeverity::Warning, s.FileOf(at), at.Line,
                {at.Kind == THotspotKind::Popup ? "pop-up" : "jump", " to undefined context string \"", name, "\""});
    }
    // Cleared so that calling Finish a second time does not report these jumps again.
    s.Pending.clear();

    if (project.Files.empty())
        s.D.Error(hpj, 0, "the project names no help-source file ([FILES] is empty)");
    const TProjectLine& start = project.Options.Contents;
    // Checked only when CONTENTS was given with a value. It may also name an alias.
    if (start.Line != 0 && !start.Text.empty() && !s.Resolves(ContextHash(start.Text), start.Text))
        s.D.Error(hpj, start.Line, "CONTENTS names the undefined context string \"" + start.Text + "\"");
    // Maps each [MAP] number to its entry's index plus 1, because a value of 0 would mark an empty
    // slot.
    TFlatTable<std::uint32_t, std::uint32_t> numbers; // each number's first entry, from 1
    numbers.Reserve(project.Map.size());
    for (std::size_t i = 0; i < project.Map.size(); ++i) {
        const TMapEntry& entry = project.Map[i];
        if (!s.Resolves(ContextHash(entry.Context), entry.Context))
            s.D.Warning(hpj, entry.Line, "[MAP] names the undefined context string \"" + entry.Context + "\"");
        if (const std::uint32_t* first = numbers.Find(entry.Number))
            s.D.Warning(hpj, entry.Line,
                        "[MAP] number " + std::to_string(entry.Number) + " is given before, on line " +
                            std::to_string(project.Map[*first - 1].Line));
        else
            numbers.Add(entry.Number, static_cast<std::uint32_t>(i + 1));
    }
    for (const TAliasEntry& alias : project.Aliases) {
        // Uses IsDefined rather than Resolves, so the target must be a topic's own context string,
        // not another alias.
        if (!s.IsDefined(alias.Target))
            s.D.Error(hpj, alias.Line, "[ALIAS] names the undefined context string \"" + alias.Target + "\"");
        if (s.IsDefined(alias.Context))
            s.D.Warning(hpj, alias.Line,
                        "[ALIAS] " + alias.Context + " is also a topic's own context string; the alias wins");
    }
    // Each BMROOT entry's folder is checked at the same index in PictureFolders, and any problem
    // is reported at that entry's line.
    for (std::size_t i = 0; i < project.Options.BmRoot.size(); ++i)
        if (!IsFolder(project.PictureFolders[i]))
            s.D.Warning(hpj, project.Options.BmRoot[i].Line,
                        "BMROOT folder \"" + project.Options.BmRoot[i].Text + "\" does not exist");

    if (contents != nullptr) {
        for (const TContentsEntry& entry : contents->Entries) {
            // Skips headings, entries that name another help file, entries without a context
            // string, and entries starting with '!'. Only the remaining entries name a context
            // string of this project.
            if (entry.Heading || !entry.File.empty() || entry.Context.empty() || entry.Context[0] == '!')
                continue;
            if (!s.Resolves(ContextHash(entry.Context), entry.Context))
                s.D.Error(entry.Path.empty() ? contents->Path : entry.Path, entry.Line,
                          "contents entry \"" + entry.Text + "\" names the undefined context string \"" +
                              entry.Context + "\"");
            if (!entry.Window.empty() && !s.IsKnownWindow(entry.Window))
                s.D.Error(entry.Path.empty() ? contents->Path : entry.Path, entry.Line,
                          "window \"" + entry.Window + "\" is not defined in [WINDOWS]");
        }
    }
}

// The calls run in a fixed order: the project is read, the checker's window and alias lookups are
// filled, the sources drive BeginDocument and Topic, and only then does Finish run. This order
// lets every pending jump see all definitions.
THelpCheckCounts CheckHelpProject(const std::string& projectPath, THelpDiagnostics& diagnostics) {
    const THelpProject project = ReadHelpProject(projectPath, diagnostics);
    THelpChecker checker(project, diagnostics);
    THelpReadOptions options;
    // The checks look at footnotes, hot spots and pictures, not at the text.
    options.RunText = false;
    options.Paragraphs = false;
    options.TwoThreads = true;
    ReadHelpSources(project, diagnostics, checker, options);
    TContents contents;
    bool haveContents = false;
    if (!project.CntPath.empty()) {
        // A contents file that fails to read is reported at the project's Cnt line. Finish then
        // gets nullptr and skips the contents checks, while the other checks still run.
        try {
            contents = ReadContentsFile(project.CntPath, diagnostics);
            haveContents = true;
        } catch (const Exception& e) {
            diagnostics.Error(projectPath, project.Options.Cnt.Line, e.Message());
        }
    }
    checker.Finish(haveContents ? &contents : nullptr);
    return checker.Counts();
}
