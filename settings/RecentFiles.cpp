// The recent-file list, newest first, mirrored onto the menu items it was given.
#include "settings/WinTools.h"

#include <QAction>
#include <QString>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Whether two paths name the same file. Linux file names are case-sensitive; Windows compares
// them without regard to letter case by the user's locale rules.
bool SamePath(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
#else
    return a == b;
#endif
}

std::string FileValueName(std::size_t number) {
    return "FILE" + std::to_string(number);
}

} // namespace

TRecentFileMenuHandler::TRecentFileMenuHandler(const std::vector<QAction*>& menuItems) {
    // The table holds at most MaxItems; further items are not taken rather than written past it.
    for (QAction* item : menuItems) {
        if (FItemCount == MaxItems)
            break;
        FMenuItems[FItemCount++] = item;
    }
}

TRecentFileMenuHandler::~TRecentFileMenuHandler() = default;

void TRecentFileMenuHandler::UpdateMenu() {
    for (int i = 0; i < FItemCount; ++i) {
        QAction* item = FMenuItems[i];
        if (!item)
            continue;
        std::string number = std::to_string(i + 1);
        auto slot = static_cast<std::size_t>(i);
        if (slot < FFiles.size()) {
            // The path goes in as stored: an ampersand in it is not doubled.
            item->setText(QString::fromLocal8Bit(("&" + number + " " + FFiles[slot]).c_str()));
            item->setVisible(true);
        } else {
            item->setText(QString::fromLocal8Bit(("&" + number + " ?").c_str()));
            item->setVisible(false);
        }
    }
}

void TRecentFileMenuHandler::LoadFromRegistry(HKEY rootKey, const std::string& keyPath) {
    FFiles.clear();
    for (int n = 1; n <= FItemCount; ++n) {
        std::string path = RegReadString(rootKey, keyPath, FileValueName(static_cast<std::size_t>(n)), std::string());
        if (!path.empty())
            FFiles.push_back(path);
    }
    UpdateMenu();
}

void TRecentFileMenuHandler::SaveToRegistry(HKEY rootKey, const std::string& keyPath) {
    for (std::size_t i = 0; i < FFiles.size(); ++i)
        if (!FFiles[i].empty())
            RegWriteString(rootKey, keyPath, FileValueName(i + 1), FFiles[i]);
}

void TRecentFileMenuHandler::AddFile(const std::string& path) {
    for (auto it = FFiles.begin(); it != FFiles.end(); ++it) {
        if (SamePath(*it, path)) {
            FFiles.erase(it);
            break;
        }
    }
    if (!path.empty())
        FFiles.insert(FFiles.begin(), path);
    UpdateMenu();
}

std::string TRecentFileMenuHandler::TakeFile(const QObject* sender) {
    if (!sender)
        return std::string();
    for (int i = 0; i < FItemCount; ++i) {
        if (static_cast<const QObject*>(FMenuItems[i]) != sender)
            continue;
        auto slot = static_cast<std::size_t>(i);
        if (slot >= FFiles.size())
            throw EStringListError("List index out of bounds (" + std::to_string(i) + ")");
        std::string result = FFiles[slot];
        FFiles.erase(FFiles.begin() + i);
        FFiles.insert(FFiles.begin(), result);
        UpdateMenu();
        return result;
    }
    return std::string();
}
