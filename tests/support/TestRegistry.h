#pragma once

// The registry of a test: on POSIX systems a hive file of its own; on Windows a key of its own
// below HKEY_CURRENT_USER\Software\Quillan Tests that stands in for the whole hive
// (QUILLAN_REGISTRY_KEY), removed again at the end.

#include <string>
#include <utility>
#include <vector>

namespace portable {

// Below HKEY_CURRENT_USER; removed by the last test registry that leaves it empty.
inline constexpr const char* TestRegistryParent = "Software\\Quillan Tests";

class TTestRegistry {
public:
    // `folder`: where the hive file goes on POSIX systems (ends with its delimiter).
    explicit TTestRegistry(const std::string& folder);
    ~TTestRegistry();
    TTestRegistry(const TTestRegistry&) = delete;
    TTestRegistry& operator=(const TTestRegistry&) = delete;

    // The variable that points a program at this registry, and its value.
    std::pair<std::string, std::string> Variable() const;
    // Points this process at it for the registry's lifetime.
    void Use();
    // The hive file (POSIX) or the stand-in key's path below HKEY_CURRENT_USER (Windows).
    const std::string& Location() const { return FLocation; }
    // Whether the hive file or the stand-in key exists.
    bool Exists() const;
    // Writes text values under the program's settings key.
    void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) const;

private:
    std::string FLocation;
    bool FUsed = false;
    std::string FOld;
    bool FHadOld = false;
};

#ifdef _WIN32
// The key tree below `path` (under HKEY_CURRENT_USER) in the Registry Editor's text form, keys
// named as if `path` were the hive: "REGEDIT4", then each key that has values or no subkeys.
std::string ExportRegistryTree(const std::string& path);
// Removes a key with everything below it; true when it is gone.
bool RemoveRegistryTree(const std::string& path);
bool RegistryKeyExists(const std::string& path);
#endif

} // namespace portable
