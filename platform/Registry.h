#pragma once

// The current user's registry hive. On Linux an emulated hive file in the Registry Editor
// text format (REGEDIT4); on a Windows build the real registry, where $QUILLAN_REGISTRY_KEY,
// when set, names a key below the current user's hive that stands in for the whole hive.
//
// Every operation returns a status: RegOk (0) on success, otherwise one of the RegResult
// codes (the same numbers the Windows registry returns). Nothing raises.

#include <cstdint>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
struct TRegKey;
// An open key, or one of the predefined roots.
using HKEY = TRegKey*;

extern const HKEY HKEY_CURRENT_USER;

// Value types, with the registry's codes.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;
#endif

enum RegResult : long {
    RegOk = 0,
    RegNotFound = 2,      // no such key or value
    RegAccessDenied = 5,  // a change through a key opened for reading, or the hive cannot be written
    RegInvalidHandle = 6, // not an open key
    RegWriteFault = 29,   // the hive file could not be written
    RegInvalidParameter = 87,
    RegBadPath = 161,  // a key path with an empty part, or a name the hive file cannot hold
    RegMoreData = 234, // the caller's buffer is too small for the value
};

// Opens the existing key `path` (parts separated by "\", a trailing "\" accepted) below `root`
// for reading. Never creates a key: fails with RegNotFound when it does not exist.
long RegistryOpenKey(HKEY root, const std::string& path, HKEY* result);

// Opens the key `path` below `root` for reading and writing, creating it and every missing
// key on its path.
long RegistryCreateKey(HKEY root, const std::string& path, HKEY* result);

// Reports the type and data size of the value `name` ("" is the key's default value).
// With `data` null only `type` and `*size` are filled in. With a buffer, `*size` is its
// capacity on entry: when the data fits it is copied and `*size` set to its length, otherwise
// the call fails with RegMoreData and `*size` tells the length needed.
long RegistryQueryValue(HKEY key, const std::string& name, std::uint32_t* type, std::uint8_t* data,
                        std::uint32_t* size);

// Creates or replaces the value `name` of an open key with the given type and data.
long RegistrySetValue(HKEY key, const std::string& name, std::uint32_t type, const std::uint8_t* data,
                      std::uint32_t size);

// Releases an open key. The predefined roots need no closing; closing them does nothing.
long RegistryCloseKey(HKEY key);

#ifndef _WIN32
// The hive file of this user: $QUILLAN_REGISTRY when set and not empty, else
// $XDG_CONFIG_HOME/quillan/registry.reg, with ~/.config when XDG_CONFIG_HOME is unset or not
// an absolute path.
std::string RegistryHivePath();
#endif
