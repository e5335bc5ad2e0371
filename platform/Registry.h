#pragma once

// The current user's registry hive. On Linux an emulated hive file in the Registry Editor
// text format; on a Windows build the real registry.

#include <cstdint>
#include <string>

struct TRegKey;
// An open key, or one of the predefined roots.
using HKEY = TRegKey*;

extern const HKEY HKEY_CURRENT_USER;
