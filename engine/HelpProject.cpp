// The help project file (.HPJ) that names everything the help compiler needs.

#include "engine/QuillanUtil.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "engine/FileWriter.h"
#include "platform/Exceptions.h"
#include "platform/Memory.h"

namespace {

constexpr std::size_t MaxMapDigits = 10;

[[noreturn]] void RaiseOsError(const std::string& message) {
    CheckOsResult(message, false);
    throw EWin32Error(message, 0);
}

// The trailing run of decimal digits of `name`, cut to its first MaxMapDigits bytes.
std::string_view MapDigits(std::string_view name) {
    std::size_t first = name.size();
    while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9')
        --first;
    return name.substr(first, MaxMapDigits);
}

// The project file, written in pieces of about 64 KiB as its text is made: a long [MAP]
// section needs no more memory than one piece.
class TProjectFile {
public:
    explicit TProjectFile(TOutputFile& file) : FQuotedPath("\"" + file.Path() + "\": "), FFile(file) {
        ReserveMapped(FText, PieceSize + 1024);
    }
    TProjectFile& operator<<(std::string_view text) {
        FText.append(text);
        if (FText.size() >= PieceSize)
            Flush();
        return *this;
    }
    // A project file cut short would make the compiler fail later for no visible reason.
    void Flush() {
        if (!FText.empty() && !FFile.Write(FText))
            RaiseOsError("Error writing " + FQuotedPath);
        FText.clear();
    }

private:
    static constexpr std::size_t PieceSize = 64 * 1024;
    std::string FQuotedPath;
    TOutputFile& FFile;
    std::string FText;
};

// `Names` gives Empty(), Front() and ForEach(f) over string views.
template <typename Names>
void WriteProject(TOutputFile& output, const std::string& title, const std::string& helpFilePath,
                  const std::string& contentsPath, const std::string& helpSourcePath, const std::string& imageFolder,
                  int lcid, const Names& bookmarks) {
    // A negative LCID shows as its 32-bit two's complement.
    char lcidText[16];
    std::snprintf(lcidText, sizeof lcidText, "%.4X", static_cast<std::uint32_t>(lcid));

    TProjectFile file(output);
    file << "[OPTIONS]\r\n";
    file << "COMPRESS=24\r\n";
    file << "ERRORLOG=errlog.txt\r\n";
    file << "LCID=0x" << lcidText << " 0x0 0x0\r\n";
    file << "REPORT=Yes\r\n";
    file << "CONTENTS=" << (bookmarks.Empty() ? std::string_view() : bookmarks.Front()) << "\r\n";
    file << "TITLE=" << title << "\r\n";
    file << "CNT=" << contentsPath << "\r\n";
    file << "HLP=" << helpFilePath << "\r\n";
    file << "BMROOT=" << imageFolder << "\r\n";
    file << "\r\n";
    file << "[MAP]\r\n";
    bookmarks.ForEach([&file](std::string_view name) {
        const std::string_view number = MapDigits(name);
        if (!number.empty())
            file << name << " " << number << "\r\n";
    });
    file << "\r\n";
    file << "[FILES]\r\n";
    file << helpSourcePath << "\r\n";
    file << "\r\n";
    file << "[CONFIG]\r\n";
    file << "BrowseButtons()\r\n";
    file.Flush();
}

// A vector of names seen as the name list's interface.
struct TNameVector {
    const std::vector<std::string>& Names;
    bool Empty() const { return Names.empty(); }
    std::string_view Front() const { return Names.front(); }
    template <typename F> void ForEach(F&& f) const {
        for (const std::string& name : Names)
            f(std::string_view(name));
    }
};

} // namespace

void TNameList::Add(std::string_view name) {
    const std::size_t need = LengthSize + name.size();
    if (FBlocks.empty() || FBlocks.back().size() + need > FBlocks.back().capacity()) {
        FBlocks.emplace_back();
        ReserveMapped(FBlocks.back(), std::max(BlockSize, need));
    }
    const std::uint32_t length = static_cast<std::uint32_t>(name.size());
    std::string& block = FBlocks.back();
    block.append(reinterpret_cast<const char*>(&length), LengthSize);
    block.append(name);
}

std::string MapNumber(const std::string& name) {
    return std::string(MapDigits(name));
}

void WriteHelpProject(const std::string& projectPath, const std::string& title, const std::string& helpFilePath,
                      const std::string& contentsPath, const std::string& helpSourcePath,
                      const std::string& imageFolder, int lcid, const std::vector<std::string>& bookmarks) {
    TOutputFile output(projectPath);
    WriteProject(output, title, helpFilePath, contentsPath, helpSourcePath, imageFolder, lcid, TNameVector{bookmarks});
    output.Commit();
}

void WriteHelpProjectList(TOutputFile& output, const std::string& title, const std::string& helpFilePath,
                          const std::string& contentsPath, const std::string& helpSourcePath,
                          const std::string& imageFolder, int lcid, const TNameList& bookmarks) {
    WriteProject(output, title, helpFilePath, contentsPath, helpSourcePath, imageFolder, lcid, bookmarks);
}
