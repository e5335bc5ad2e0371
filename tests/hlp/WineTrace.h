#pragma once

// What Wine's help viewer traced about a help file (WINEDEBUG=+winhelp), and the run of the
// viewer that makes such traces (winhlp-trace.sh under a private X server).

#include <cstdint>
#include <string>
#include <vector>

struct TracePage {
    int Number = 0;
    std::string Title;
    std::uint32_t Back = 0, Offset = 0, Forward = 0;
};

struct TraceFont {
    int Flags = 0, Size = 0, Family = 0;
    std::string Face;
};

struct WineTrace {
    bool SystemHeader = false;
    int Minor = 0, Flags = 0;
    std::string Title;
    bool HasTitle = false;
    std::vector<TraceFont> Fonts;
    std::vector<TracePage> Pages;
    std::vector<std::uint32_t> LinkHashes;     // links of the page shown
    std::vector<std::string> Problems;         // err: lines and fixme:winhelp lines
    std::vector<std::uint32_t> LookedUpHashes; // PageByHash
    std::vector<std::uint32_t> ShownOffsets;   // PageByOffset after a look-up by hash
    std::uint32_t FirstOffset = 0xFFFFFFFF;    // the first PageByOffset: the page opened first
    std::string Raw;
};

WineTrace ParseWineTrace(const std::string& text);

// Runs the viewer once per item ("FILE" or "FILE::CONTEXT" for -i CONTEXT) and gives the
// traces in order. The Wine prefix lives in `prefixDir` and is made on first use.
std::vector<WineTrace> RunWinHelp(const std::string& prefixDir, const std::vector<std::string>& items);
