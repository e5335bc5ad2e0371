#pragma once

// Scans over raw bytes that the help-source readers share.

#include <cstddef>

// Whether the 32-byte (AVX2) scans may run: the processor has them and QUILLAN_SCAN_WIDTH in the
// environment does not keep to the 16-byte ones (tests set it to run those on any machine).
// Asks the processor each time: meant for choosing a scan once, at start-up.
bool WideScansAllowed();

// The number of line feeds in [p, end), with the widest scan allowed.
std::size_t CountLineFeeds(const char* p, const char* end);
