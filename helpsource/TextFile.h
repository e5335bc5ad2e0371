#pragma once

// Whole-file reading for the project and contents files, and the lines of a text.

#include <string>

// The bytes of the file. Raises EWin32Error "Error opening "PATH": " with the system's text
// when it cannot be opened or read, and Exception with the same start for anything that is not
// a regular file (a FIFO, a device), which is not opened at all.
std::string ReadHelpTextFile(const std::string& path);

// Refuses what is not a regular file, as ReadHelpTextFile does, without opening it.
void CheckRegularFile(const std::string& path);

// `name` read as a path of the project: "\" taken as "/", a relative name put behind `folder`.
std::string ResolveProjectPath(const std::string& name, const std::string& folder);

// `text` without blanks, tabs, CR and LF at both ends.
std::string Trim(const std::string& text);

// ASCII letters upper-cased.
std::string UpperAscii(std::string text);
