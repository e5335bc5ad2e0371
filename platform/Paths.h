#pragma once

// Path pieces. A path's file name part starts behind its last "\", ":" or "/".

#include <string>

// The file name part: the text after the last delimiter.
std::string ExtractFileName(const std::string& path);

// The folder part, its trailing delimiter included; empty when there is none.
std::string ExtractFilePath(const std::string& path);

// From the last "." of the file name part on, the dot included; empty when it has none.
std::string ExtractFileExt(const std::string& path);

// The path with its extension replaced by `ext` (or `ext` appended when it has none).
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// The path made absolute against the current folder; an empty path stays empty. On POSIX
// systems links and ".." are kept; on Windows the system's full path is taken (drive letters
// and UNC paths are full paths, "/" becomes "\", "." and ".." are resolved).
std::string ExpandFileName(const std::string& path);

// True when `path` names an existing folder.
bool FolderExists(const std::string& path);

// The delimiter that this platform adds to a folder path.
#ifdef _WIN32
constexpr char PathDelimiter = '\\';
#else
constexpr char PathDelimiter = '/';
#endif
