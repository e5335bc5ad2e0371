// The real registry of a Windows build, behind the same operations as the emulated hive.
#ifdef _WIN32

#include "platform/Registry.h"

long RegistryOpenKey(HKEY root, const std::string& path, HKEY* result) {
    return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, result);
}

long RegistryCreateKey(HKEY root, const std::string& path, HKEY* result) {
    return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result,
                           nullptr);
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
