#include "WineTrace.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

// Undoes the quoting of Wine's debug strings: "...", with \" \\ \n \r \t \xNN.
std::string Unquote(const std::string& s, std::size_t& at) {
    // On entry at must point at the opening quote; on return it is one past the closing quote.
    // Without an opening quote nothing is read and at is left where it was.
    std::string out;
    if (at >= s.size() || s[at] != '"') {
        return out;
    }
    ++at;
    while (at < s.size() && s[at] != '"') {
        char c = s[at++];
        if (c == '\\' && at < s.size()) {
            char e = s[at++];
            switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'x':
                // \x always takes exactly two hex digits, so \x0a gives byte 10 and the digits are
                // skipped.
                out.push_back(static_cast<char>(std::stoi(s.substr(at, 2), nullptr, 16)));
                at += 2;
                break;
            // Any other escape, such as \" or \\, yields the escaped character itself.
            default:
                out.push_back(e);
            }
        } else {
            out.push_back(c);
        }
    }
    ++at;
    return out;
}

std::uint32_t Hex(const std::string& s) {
    // Parses the leading hex digits and stops at the first other character; std::stoul throws when
    // there is none.
    return static_cast<std::uint32_t>(std::stoul(s, nullptr, 16));
}

} // namespace

WineTrace ParseWineTrace(const std::string& text) {
    WineTrace t;
    t.Raw = text;
    std::istringstream in(text);
    std::string line;
    // Set by a look-up by hash so that the next look-up by offset is recorded as the page that
    // hash led to.
    bool afterHash = false;
    while (std::getline(in, line)) {
        // Wine's own services failing to start while the prefix is young is no fault of the file.
        const bool serviceNoise = line.find("err:ole:start_rpcss") != std::string::npos;
        if ((line.find("err:") != std::string::npos && !serviceNoise) ||
            line.find("fixme:winhelp") != std::string::npos) {
            t.Problems.push_back(line);
        }
        std::size_t p;
        if ((p = line.find("Got system header: magic=036c version=1.")) != std::string::npos) {
            t.SystemHeader = true;
            std::size_t v = p + std::string("Got system header: magic=036c version=1.").size();
            // std::stoi reads the digits right after "version=1.", so a trace saying version=1.21
            // gives Minor 21.
            t.Minor = std::stoi(line.substr(v));
            t.Flags = static_cast<int>(Hex(line.substr(line.find("flags=") + 6)));
        } else if ((p = line.find("HLPFILE_SystemCommands Title: ")) != std::string::npos) {
            std::size_t at = p + std::string("HLPFILE_SystemCommands Title: ").size();
            t.Title = Unquote(line, at);
            t.HasTitle = true;
        } else if ((p = line.find("HLPFILE_ReadFont Font[")) != std::string::npos) {
            TraceFont f;
            // The font flags are read from exactly two hex characters after "flags=".
            f.Flags = static_cast<int>(Hex(line.substr(line.find("flags=") + 6, 2)));
            f.Size = std::stoi(line.substr(line.find("pSize=") + 6));
            f.Family = std::stoi(line.substr(line.find("family=") + 7));
            std::size_t at = line.find("face=") + 5;
            f.Face = Unquote(line, at);
            t.Fonts.push_back(f);
        } else if ((p = line.find("HLPFILE_AddPage Added page[")) != std::string::npos) {
            TracePage page;
            page.Number = std::stoi(line.substr(p + std::string("HLPFILE_AddPage Added page[").size()));
            std::size_t at = line.find("title=", p) + 6;
            page.Title = Unquote(line, at);
            // After the quoted title the line holds five whitespace-separated tokens: the back
            // neighbour, a separator, the offset, a separator and the forward neighbour, each hex
            // apart from the separators.
            std::istringstream rest(line.substr(at));
            std::string back, lt, offset, gt, forward;
            rest >> back >> lt >> offset >> gt >> forward;
            page.Back = Hex(back);
            page.Offset = Hex(offset);
            page.Forward = Hex(forward);
            t.Pages.push_back(page);
        } else if ((p = line.find("HLPFILE_AllocLink Link[")) != std::string::npos) {
            std::size_t at = line.find("\"@", p);
            if (at != std::string::npos) {
                // The link's hash is the eight hex digits that follow "\"@"; links without that
                // marker add nothing.
                t.LinkHashes.push_back(Hex(line.substr(at + 2, 8)));
            }
        } else if ((p = line.find("HLPFILE_PageByHash <")) != std::string::npos) {
            // The hash sits after the last '[' of the line.
            t.LookedUpHashes.push_back(Hex(line.substr(line.rfind('[') + 1)));
            afterHash = true;
        } else if ((p = line.find("HLPFILE_PageByOffset <")) != std::string::npos) {
            std::uint32_t offset = Hex(line.substr(line.rfind('[') + 1));
            // Only an offset look-up that comes before any look-up by hash is taken as the page
            // opened first, and only the first such one.
            if (t.FirstOffset == 0xFFFFFFFF && t.LookedUpHashes.empty()) {
                t.FirstOffset = offset;
            }
            // Only the first offset look-up after a hash look-up is kept, and the flag is cleared
            // so later ones are not.
            if (afterHash) {
                t.ShownOffsets.push_back(offset);
                afterHash = false;
            }
        }
    }
    return t;
}

std::vector<WineTrace> RunWinHelp(const std::string& prefixDir, const std::vector<std::string>& items) {
    // The output folder is removed first so traces of an earlier run cannot be read as this run's.
    std::string out = prefixDir + "/traces";
    std::string command = "rm -rf '" + out + "' && '" + std::string(QUILLAN_HLP_TESTS) + "/winhlp-trace.sh' '" +
                          prefixDir + "' '" + out + "'";
    // Each item becomes one single-quoted shell argument after the prefix and output folders.
    for (const std::string& item : items) {
        command += " '" + item + "'";
    }
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("the viewer could not be run: " + command);
    }
    std::vector<WineTrace> traces;
    // The script writes 0.trace, 1.trace and so on, one per item in order; a missing file reads as
    // empty text and yields a WineTrace with its defaults.
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::ifstream in(out + "/" + std::to_string(i) + ".trace", std::ios::binary);
        traces.push_back(
            ParseWineTrace(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())));
    }
    return traces;
}
