// The real registry of a Windows build, behind the same operations as the emulated hive.
//
// When QUILLAN_REGISTRY_KEY names a key (tests set it to a key of their own), that key below
// the current user's hive stands in for the whole hive, so that the program's own settings
// are never touched.
#ifdef _WIN32

#include "platform/Registry.h"

#include <cstdlib>

namespace {

std::string StandInRootPath() {
    const char* path = std::getenv("QUILLAN_REGISTRY_KEY");
    return path ? std::string(path) : std::string();
}

// The key that `root` stands for: the stand-in of the current user's hive when one is named,
// opened (or, with `create`, created) for the call; else `root` itself, which needs no closing.
class TRoot {
public:
    TRoot(HKEY root, bool create) : FKey(root) {
        const std::string standIn = StandInRootPath();
        if (root != HKEY_CURRENT_USER || standIn.empty())
            return;
        FKey = nullptr;
        FStatus = create ? RegCreateKeyExA(HKEY_CURRENT_USER, standIn.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &FKey, nullptr)
                         : RegOpenKeyExA(HKEY_CURRENT_USER, standIn.c_str(), 0, KEY_READ, &FKey);
        FOwned = FStatus == ERROR_SUCCESS;
    }
    ~TRoot() {
        if (FOwned)
            RegCloseKey(FKey);
    }
    TRoot(const TRoot&) = delete;
    TRoot& operator=(const TRoot&) = delete;

    HKEY Key() const { return FKey; }
    long Status() const { return FStatus; }

private:
    HKEY FKey;
    long FStatus = ERROR_SUCCESS;
    bool FOwned = false;
};

} // namespace

long RegistryOpenKey(HKEY root, const std::string& path, HKEY* result) {
    TRoot base(root, false);
    if (base.Status() != ERROR_SUCCESS)
        return base.Status();
    return RegOpenKeyExA(base.Key(), path.c_str(), 0, KEY_READ, result);
}

long RegistryCreateKey(HKEY root, const std::string& path, HKEY* result) {
    TRoot base(root, true);
    if (base.Status() != ERROR_SUCCESS)
        return base.Status();
    return RegCreateKeyExA(base.Key(), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                           result, nullptr);
}

long RegistryQueryValue(HKEY key, const std::string& name, std::uint32_t* type, std::uint8_t* data,
                        std::uint32_t* size) {
    DWORD t = 0;
    DWORD s = size ? *size : 0;
    LONG status = RegQueryValueExA(key, name.c_str(), nullptr, &t, data, size ? &s : nullptr);
    if (type)
        *type = t;
    if (size)
        *size = s;
    return status;
}

long RegistrySetValue(HKEY key, const std::string& name, std::uint32_t type, const std::uint8_t* data,
                      std::uint32_t size) {
    return RegSetValueExA(key, name.c_str(), 0, type, data, size);
}

long RegistryCloseKey(HKEY key) {
    return RegCloseKey(key);
}

#endif
