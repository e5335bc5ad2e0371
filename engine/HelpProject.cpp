// The help project file (.HPJ) that names everything the help compiler needs.

#include "engine/QuillanUtil.h"

#include <cstdint>
#include <cstdio>

#include "platform/Exceptions.h"

namespace {

constexpr std::size_t MaxMapDigits = 10;

[[noreturn]] void RaiseOsError(const std::string& message) {
    CheckOsResult(message, false);
    throw EWin32Error(message, 0);
}

} // namespace

std::string MapNumber(const std::string& name) {
    std::size_t first = name.size();
    while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9')
        --first;
    if (first == name.size())
        return std::string();
    return name.substr(first, MaxMapDigits);
}

void WriteHelpProject(const std::string& projectPath, const std::string& title, const std::string& helpFilePath,
                      const std::string& contentsPath, const std::string& helpSourcePath,
                      const std::string& imageFolder, int lcid, const std::vector<std::string>& bookmarks) {
    // A negative LCID shows as its 32-bit two's complement.
    char lcidText[16];
    std::snprintf(lcidText, sizeof lcidText, "%.4X", static_cast<std::uint32_t>(lcid));

    std::string text;
    text += "[OPTIONS]\r\n";
    text += "COMPRESS=24\r\n";
    text += "ERRORLOG=errlog.txt\r\n";
    text += "LCID=0x";
    text += lcidText;
    text += " 0x0 0x0\r\n";
    text += "REPORT=Yes\r\n";
    text += "CONTENTS=" + (bookmarks.empty() ? std::string() : bookmarks.front()) + "\r\n";
    text += "TITLE=" + title + "\r\n";
    text += "CNT=" + contentsPath + "\r\n";
    text += "HLP=" + helpFilePath + "\r\n";
    text += "BMROOT=" + imageFolder + "\r\n";
    text += "\r\n";
    text += "[MAP]\r\n";
    for (const std::string& name : bookmarks) {
        const std::string number = MapNumber(name);
        if (!number.empty())
            text += name + " " + number + "\r\n";
    }
    text += "\r\n";
    text += "[FILES]\r\n";
    text += helpSourcePath + "\r\n";
    text += "\r\n";
    text += "[CONFIG]\r\n";
    text += "BrowseButtons()\r\n";

    const std::string quotedPath = "\"" + projectPath + "\": ";
    FileHandle file = CreateFileAnew(projectPath);
    if (!file.IsOpen())
        RaiseOsError("Error creating " + quotedPath);
    // A project file cut short would make the compiler fail later for no visible reason.
    if (!WriteFileBytes(file, text))
        RaiseOsError("Error writing " + quotedPath);
}
