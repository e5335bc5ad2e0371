// The picture folder of a document when the caller names none.

#include "engine/QuillanUtil.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"

namespace {

// FNV-1a over the bytes of `text`: the same path gives the same folder on every run.
std::uint32_t PathHash(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// Makes or checks one folder of the user's alone; raises when it cannot be used.
void UsePrivateFolder(const std::string& folder) {
    const char* refusal = nullptr;
    switch (MakePrivateFolder(folder)) {
    case TFolderCheck::Private:
        return;
    case TFolderCheck::SystemError: {
        const int error = static_cast<int>(GetLastOsError());
        throw EWin32Error("Error creating \"" + folder + "\": " + SysErrorMessage(static_cast<std::uint32_t>(error)),
                          static_cast<std::uint32_t>(error));
    }
    case TFolderCheck::SymbolicLink:
        refusal = "it is a symbolic link";
        break;
    case TFolderCheck::NotAFolder:
        refusal = "it is not a folder";
        break;
    case TFolderCheck::OtherOwner:
        refusal = "it belongs to another user";
        break;
    case TFolderCheck::OpenToOthers:
        refusal = "other users have access to it";
        break;
    }
    throw Exception("The picture folder \"" + folder + "\" is not used: " + refusal);
}

} // namespace

std::string DocumentPictureFolder(const std::string& sourcePath) {
#ifdef _WIN32
    // The user's temporary folder is the user's alone already.
    const std::string root = GetTempFolder() + "quillan\\";
#else
    const std::string root = GetTempFolder() + "quillan-" + std::to_string(::geteuid()) + "/";
#endif
    UsePrivateFolder(root);
    char hash[16];
    std::snprintf(hash, sizeof hash, "-%08x%c", PathHash(ExpandFileName(sourcePath)), PathDelimiter);
    const std::string folder = root + ChangeFileExt(ExtractFileName(sourcePath), "") + hash;
    UsePrivateFolder(folder);
    return folder;
}
