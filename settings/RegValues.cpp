// The four typed values, each call complete in itself: open (or create) the key, read or
// write the one value, close the key.
#include "settings/WinTools.h"

#include <cstring>
#include <vector>

std::string RegReadString(HKEY rootKey, const std::string& keyPath, const std::string& name, const std::string& def) {
    std::string result = def;
    HKEY key = nullptr;
    if (RegistryOpenKey(rootKey, keyPath, &key) != RegOk)
        return result;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (RegistryQueryValue(key, name, &type, nullptr, &size) != RegOk || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        RegistryCloseKey(key);
        return result;
    }
    // One spare byte so that the buffer is never null, even for a size of 0.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size) + 1);
    std::uint32_t got = size;
    if (RegistryQueryValue(key, name, &type, buffer.data(), &got) == RegOk) {
        // The last byte is taken to be the terminating zero.
        std::size_t length = size > 0 ? size - 1 : 0;
        result.assign(reinterpret_cast<const char*>(buffer.data()), length);
    }
    RegistryCloseKey(key);
    return result;
}

bool RegWriteString(HKEY rootKey, const std::string& keyPath, const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    if (RegistryCreateKey(rootKey, keyPath, &key) != RegOk)
        return false;
    bool ok = RegistrySetValue(key, name, REG_SZ, reinterpret_cast<const std::uint8_t*>(value.c_str()),
                               static_cast<std::uint32_t>(value.size() + 1)) == RegOk;
    RegistryCloseKey(key);
    return ok;
}

int RegReadInteger(HKEY rootKey, const std::string& keyPath, const std::string& name, int def) {
    HKEY key = nullptr;
    if (RegistryOpenKey(rootKey, keyPath, &key) != RegOk)
        return def;
    int result = def;
    // Zero-filled, so that a REG_DWORD shorter than 4 bytes reads as a defined number.
    std::uint8_t buffer[4] = {};
    std::uint32_t type = 0;
    std::uint32_t size = sizeof buffer;
    if (RegistryQueryValue(key, name, &type, buffer, &size) == RegOk && type == REG_DWORD) {
        std::uint32_t v =
            buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) | (static_cast<std::uint32_t>(buffer[3]) << 24);
        std::int32_t s;
        std::memcpy(&s, &v, sizeof s);
        result = s;
    }
    RegistryCloseKey(key);
    return result;
}

bool RegWriteInteger(HKEY rootKey, const std::string& keyPath, const std::string& name, int value) {
    HKEY key = nullptr;
    if (RegistryCreateKey(rootKey, keyPath, &key) != RegOk)
        return false;
    auto v = static_cast<std::uint32_t>(value);
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    bool ok = RegistrySetValue(key, name, REG_DWORD, bytes, sizeof bytes) == RegOk;
    RegistryCloseKey(key);
    return ok;
}
