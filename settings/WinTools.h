#pragma once

// Typed settings in the current user's registry hive, and the recent-file menu.
// Qt-free to include: the menu items are only forward-declared.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Registry.h"

class QAction;
class QObject;

// Reads never fail: a missing key or value, or one of another type, gives the default.
// Writes create the key path when needed and give true when the value was stored.
std::string RegReadString(HKEY rootKey, const std::string& keyPath, const std::string& name, const std::string& def);
bool RegWriteString(HKEY rootKey, const std::string& keyPath, const std::string& name, const std::string& value);
int RegReadInteger(HKEY rootKey, const std::string& keyPath, const std::string& name, int def);
bool RegWriteInteger(HKEY rootKey, const std::string& keyPath, const std::string& name, int value);

// The default of the help-compiler setting (HCW) when the store holds none: on Linux the
// quillan-hc installed beside the running program, as a full path; elsewhere `platformDefault`.
std::string DefaultHcwSetting(const std::string& platformDefault);

// The string list's index error: "List index out of bounds (%d)".
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// The recent-file list, newest first, mirrored onto up to 20 menu items that it does not own.
class TRecentFileMenuHandler {
public:
    // Takes at most 20 items; further ones are left alone.
    explicit TRecentFileMenuHandler(const std::vector<QAction*>& menuItems);
    virtual ~TRecentFileMenuHandler();

    void UpdateMenu();
    void LoadFromRegistry(HKEY rootKey, const std::string& keyPath);
    void SaveToRegistry(HKEY rootKey, const std::string& keyPath);
    // Puts `path` on top, removing the first equal entry. Paths compare exactly (Linux file
    // names are case-sensitive); a Windows build ignores letter case.
    void AddFile(const std::string& path);
    // The path shown by `sender`, moved to the top; empty when `sender` is not one of the
    // items. Raises EStringListError when the item's slot has no entry.
    std::string TakeFile(const QObject* sender);

    const std::vector<std::string>& Files() const { return FFiles; }

private:
    static constexpr int MaxItems = 20;
    QAction* FMenuItems[MaxItems] = {};
    int FItemCount = 0;
    std::vector<std::string> FFiles;
};
