/*
 * Gives each test a registry of its own and points programs at it through an environment variable:
 * on POSIX systems a text hive file in the test's folder, on Windows a key below
 * TestRegistryParent under HKEY_CURRENT_USER named by process id and a counter. Use sets the
 * variable in this process and records its old value; the destructor restores that value and
 * removes the key; Variable hands the same pair to child programs. ExportRegistryTree and its
 * recursive helper render a key tree as text, so two snapshots compare as plain strings.
 */
#include "tests/support/TestRegistry.h"

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/Registry.h"
#include "platform/RegistryHive.h"
#include "tests/support/PortableTest.h"

namespace portable {

namespace {

#ifdef _WIN32
// On Windows the variable names a key path; on POSIX systems the other name points at a hive file.
constexpr const char* RegistryVariable = "QUILLAN_REGISTRY_KEY";

// Writes the key's header and values, then recurses into each subkey with its name appended; a key
// with subkeys but no values gets no header of its own.
void ExportKey(HKEY key, const std::string& name, std::string& out) {
    DWORD subkeys = 0;
    DWORD values = 0;
    ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr);
    if (values > 0 || subkeys == 0) {
        out += "\n[HKEY_CURRENT_USER" + name + "]\n";
        for (DWORD i = 0; i < values; ++i) {
            char valueName[16384];
            DWORD nameSize = sizeof valueName;
            DWORD type = 0;
            DWORD size = 0;
            // The first call only asks for the data size; the name size is reset before the second
            // call because the first overwrote it with the name's length.
            if (::RegEnumValueA(key, i, valueName, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
                continue;
            std::string data(size, '\0');
            nameSize = sizeof valueName;
            ::RegEnumValueA(key, i, valueName, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
            // After the second call size holds the bytes actually written.
            data.resize(size);
            out += hive::FormatValue(std::string(valueName, nameSize), type, data) + "\n";
        }
    }
    for (DWORD i = 0; i < subkeys; ++i) {
        char subName[256];
        DWORD subSize = sizeof subName;
        // A subkey that fails to enumerate or open is skipped rather than ending the export.
        if (::RegEnumKeyExA(key, i, subName, &subSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        HKEY sub = nullptr;
        if (::RegOpenKeyExA(key, subName, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            ExportKey(sub, name + "\\" + std::string(subName, subSize), out);
            ::RegCloseKey(sub);
        }
    }
}
#else
constexpr const char* RegistryVariable = "QUILLAN_REGISTRY";
#endif

} // namespace

#ifdef _WIN32
// A path that cannot be opened gives only the header line, so a missing tree and one with no
// subkeys give the same text.
std::string ExportRegistryTree(const std::string& path) {
    std::string out = "REGEDIT4\n";
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    DWORD subkeys = 0;
    ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
    // The stand-in key itself is the hive: only what is below it is shown.
    for (DWORD i = 0; i < subkeys; ++i) {
        char subName[256];
        DWORD subSize = sizeof subName;
        if (::RegEnumKeyExA(key, i, subName, &subSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        HKEY sub = nullptr;
        if (::RegOpenKeyExA(key, subName, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            // Names start at the first level below path, so path itself never appears in a header.
            ExportKey(sub, "\\" + std::string(subName, subSize), out);
            ::RegCloseKey(sub);
        }
    }
    ::RegCloseKey(key);
    return out;
}

// RegDeleteTreeA clears everything below the key and RegDeleteKeyA the key itself; the answer
// comes from reopening, so a key that was already missing counts as removed.
bool RemoveRegistryTree(const std::string& path) {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
    ::RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
    return !RegistryKeyExists(path);
}

bool RegistryKeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}
#endif

TTestRegistry::TTestRegistry(const std::string& folder) {
#ifdef _WIN32
    (void)folder;
    // The counter is shared by every instance in the process and the process id separates
    // concurrent test processes, so process 4120 gets ...\4120-0, then ...\4120-1.
    static std::atomic<unsigned> counter{0};
    FLocation = std::string(TestRegistryParent) + "\\" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(counter++);
    // A key left under the same name by an earlier process with the same id is cleared first.
    RemoveRegistryTree(FLocation);
#else
    // folder ends with its delimiter, so the file name is appended directly.
    FLocation = folder + "registry.reg";
#endif
}

TTestRegistry::~TTestRegistry() {
    // The variable is restored only when Use changed it.
    if (FUsed) {
        if (FHadOld)
            SetEnv(RegistryVariable, FOld);
        else
            UnsetEnv(RegistryVariable);
    }
#ifdef _WIN32
    RemoveRegistryTree(FLocation);
    // The parent goes when this was the last test's key in it; a key with subkeys stays.
    ::RegDeleteKeyA(HKEY_CURRENT_USER, TestRegistryParent);
#endif
}

std::pair<std::string, std::string> TTestRegistry::Variable() const {
    return {RegistryVariable, FLocation};
}

void TTestRegistry::Use() {
    // Only the first call records the old value, so repeated calls still restore the value from
    // before the first one.
    if (!FUsed)
        FHadOld = GetEnv(RegistryVariable, &FOld);
    FUsed = true;
    SetEnv(RegistryVariable, FLocation);
}

bool TTestRegistry::Exists() const {
#ifdef _WIN32
    return RegistryKeyExists(FLocation);
#else
    return std::filesystem::exists(FLocation);
#endif
}

void TTestRegistry::WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) const {
#ifdef _WIN32
    HKEY key = nullptr;
    // Settings go below the key as if it were the hive root; RegCreateKeyExA creates any missing
    // levels.
    const std::string path = FLocation + "\\Software\\Velmora\\Quillan";
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &key, nullptr) != ERROR_SUCCESS)
        return;
    // The size counts the terminating NUL that REG_SZ data carries.
    for (const auto& [name, value] : values)
        ::RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
    ::RegCloseKey(key);
#else
    // The hive file is rewritten whole on each call, so values from an earlier call are lost;
    // backslashes and quotes in values are escaped, names are written as they are.
    std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Velmora\\Quillan]\r\n";
    for (const auto& [name, value] : values) {
        std::string escaped;
        for (char c : value) {
            if (c == '\\' || c == '"')
                escaped += '\\';
            escaped += c;
        }
        text += "\"" + name + "\"=\"" + escaped + "\"\r\n";
    }
    std::ofstream(FLocation, std::ios::binary | std::ios::trunc) << text;
#endif
}

} // namespace portable
