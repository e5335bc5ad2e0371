#pragma once

// Shared by the platform forms of SysErrorMessage.

#include <string>

// The system's text cut to at most 255 characters, trailing bytes 0..32 and full stops removed.
std::string TrimSystemText(std::string text);
