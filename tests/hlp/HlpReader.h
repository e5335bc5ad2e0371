#pragma once

// A reader of .HLP files for the tests, written from the published description of the format
// and sharing no code with the writer: it walks the directory, the B+ trees, |SYSTEM, |FONT,
// |TOPIC (with LZ77), |CONTEXT, |CTXOMAP, |TTLBTREE, |TopicId and the keyword files.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct ReadFont {
    int Attributes = 0, HalfPoints = 0, Family = 0;
    std::string Face;
    std::uint32_t Color = 0;
};

struct ReadLink {
    int Code = 0; // the formatting code: 0xE2.., 0xC8..
    std::int32_t Hash = 0;
    std::string File, Window, Macro;
    std::string Text; // the hot-spot text
};

struct ReadTopic {
    std::uint32_t Position = 0; // of the header record
    std::uint32_t Offset = 0;   // topic offset
    std::uint32_t Number = 0;
    std::uint32_t BrowseBack = 0, BrowseForward = 0;
    std::uint32_t NonScroll = 0, Scroll = 0, NextTopic = 0;
    std::string Title;
    std::vector<std::string> Macros;
    std::string Text; // paragraphs end with "\n", cells with "|", line breaks "\v", tabs "\t"
    std::vector<ReadLink> Links;
    std::vector<int> Fonts;
    std::vector<int> Pictures;
    int TableRows = 0;
    std::vector<std::uint32_t> Records; // positions of the text and table records
    int NonScrollRecords = 0;
    std::vector<int> LeftIndents;
    std::vector<int> Alignments; // 0 left, 1 right, 2 center
};

struct ReadTree {
    int Levels = 0, Pages = 0, PageSize = 0;
    std::uint32_t Entries = 0;
};

class HlpReader {
public:
    explicit HlpReader(const std::string& path); // raises std::runtime_error
    explicit HlpReader(std::string bytes, int);

    std::vector<std::string> FileNames() const;
    bool HasFile(const std::string& name) const;
    std::string File(const std::string& name) const; // content after the file header
    ReadTree Tree(const std::string& name) const;

    int Minor = 0, Flags = 0;
    std::string Title, Copyright, ContentsFile, Citation;
    std::uint32_t Contents = 0xFFFFFFFF;
    std::vector<std::string> Macros;
    int Windows = 0;
    std::vector<std::string> WindowNames;
    int Charset = -1, Lcid = 0;

    std::vector<ReadFont> Fonts;
    std::vector<ReadTopic> Topics;
    std::map<std::int32_t, std::uint32_t> Context;
    std::map<std::uint32_t, std::string> Titles;
    std::multimap<std::uint32_t, std::string> TopicIds;
    std::vector<std::pair<std::int32_t, std::uint32_t>> Map;
    std::map<std::uint32_t, std::uint32_t> TopicWindows; // |Viola: topic offset -> window number
    std::map<std::string, std::vector<std::uint32_t>> Keywords, AKeywords;
    int TopicBlocks = 0;

    // The topic whose offset is `offset` (exactly), or nullptr.
    const ReadTopic* TopicAt(std::uint32_t offset) const;
    // Looks a hash up through the index pages of |CONTEXT (not the leaf chain).
    bool FindContext(std::int32_t hash, std::uint32_t& offset) const;

private:
    void Load();
    void ReadSystem();
    void ReadFonts();
    void ReadTopics();
    void ReadContext();
    void ReadKeywords(const std::string& prefix, std::map<std::string, std::vector<std::uint32_t>>& out);
    std::string FBytes;
    std::map<std::string, std::uint32_t> FDirectory;
};

// Decompresses the help file's LZ77 data, at most `limit` bytes.
std::string ReadLz77(const std::string& data, std::size_t limit);
