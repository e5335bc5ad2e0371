#pragma once

// The few POSIX file calls that the writers use directly, in their Windows forms, so that the
// writers keep one text for both systems. Included only where _WIN32 is defined. Failures leave
// the system's error in GetLastError (GetLastOsError), as the other file services do.

#ifdef _WIN32

#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

// Windows has no symbolic links that these calls would see: a reparse point is refused where
// a file is opened.
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif

using ssize_t = long long;
using uid_t = unsigned;
using gid_t = unsigned;

// Like stat: links are not followed through on Windows by these writers.
int lstat(const char* path, struct stat* st);
// Reads or writes at `offset` without moving the file's position; -1 with GetLastError set.
ssize_t pread(int fd, void* buffer, std::size_t count, long long offset);
ssize_t pwrite(int fd, const void* buffer, std::size_t count, long long offset);
// The system's per-user folders are private already: permissions are not set file by file.
inline int fchmod(int, mode_t) {
    return 0;
}
// Flushes the file's buffers to the disk.
int fsync(int fd);
// One user owns what the process makes.
inline uid_t geteuid() {
    return 0;
}
inline gid_t getegid() {
    return 0;
}

#endif
