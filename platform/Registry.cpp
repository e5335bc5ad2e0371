// The emulated hive: every operation reads the hive file; every change is made under an
// exclusive lock on a lock file beside it, written to a new file and renamed over the old one,
// so that neither a crash nor a second running copy loses or corrupts a value.
#ifndef _WIN32

#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RegistryHive.h"

struct TRegKey {
    std::uint32_t magic;
    std::vector<std::string> parts;
    bool writable;
};

namespace {

constexpr std::uint32_t KeyMagic = 0x5245474B;

TRegKey currentUserRoot{KeyMagic, {}, true};

bool IsRoot(HKEY key) {
    return key == &currentUserRoot;
}

bool ValidKey(HKEY key) {
    return key != nullptr && key->magic == KeyMagic;
}

std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The whole hive file. A missing file is an empty hive; any other failure is reported so that
// a write never replaces a file it could not read.
bool ReadHiveFile(const std::string& path, std::string* bytes, struct stat* info, bool* exists) {
    bytes->clear();
    *exists = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    bool ok = ::fstat(fd, info) == 0 && S_ISREG(info->st_mode);
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    *exists = ok;
    return ok;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes `bytes` to a new file beside `path` and renames it over `path`.
bool ReplaceFile(const std::string& path, const std::string& bytes, mode_t mode) {
    std::string tmp = path + ".new-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(name.data(), path.c_str()) == 0;
    if (!ok)
        ::unlink(name.data());
    return ok;
}

// New files left by a writer that was killed before its rename. Only called under the lock,
// when no other writer can be between mkstemp and rename.
void RemoveStaleNewFiles(const std::string& path) {
    std::filesystem::path p(path);
    std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    std::string prefix = p.filename().string() + ".new-";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* d = ::readdir(dir)) {
        std::string n = d->d_name;
        if (n.size() == prefix.size() + 6 && n.compare(0, prefix.size(), prefix) == 0)
            ::unlink((folder + "/" + n).c_str());
    }
    ::closedir(dir);
}

// Keeps a copy of a damaged hive beside it before it is rewritten without its unreadable
// lines, under a name not yet taken.
bool KeepDamagedCopy(const std::string& path, const std::string& bytes, mode_t mode) {
    for (int n = 0; n < 1000; ++n) {
        std::string copy = path + ".damaged" + (n ? "." + std::to_string(n) : std::string());
        struct stat st;
        if (::lstat(copy.c_str(), &st) == 0)
            continue;
        return ReplaceFile(copy, bytes, mode);
    }
    return false;
}

class LockFile {
public:
    explicit LockFile(const std::string& path) {
        FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FFd < 0)
            return;
        while (::flock(FFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(FFd);
                FFd = -1;
                return;
            }
        }
    }
    ~LockFile() {
        if (FFd >= 0)
            ::close(FFd); // releases the lock
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool Held() const { return FFd >= 0; }

private:
    int FFd = -1;
};

// Reads the hive, applies `change` and, when it changed something, writes the hive back.
long ModifyHive(const std::function<bool(hive::Document&)>& change) {
    std::string path = RegistryHivePath();
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);

    LockFile lock(path + ".lock");
    if (!lock.Held())
        return RegAccessDenied;

    std::string bytes;
    struct stat info {};
    bool exists = false;
    if (!ReadHiveFile(path, &bytes, &info, &exists))
        return RegAccessDenied;
    hive::Document doc = hive::Parse(bytes);
    if (!change(doc))
        return RegOk;

    mode_t mode = exists ? (info.st_mode & 07777) : 0600;
    RemoveStaleNewFiles(path);
    if (doc.damaged && !KeepDamagedCopy(path, bytes, mode))
        return RegWriteFault;
    return ReplaceFile(path, hive::Serialize(doc), mode) ? RegOk : RegWriteFault;
}

bool LoadHive(hive::Document* doc) {
    std::string bytes;
    struct stat info {};
    bool exists = false;
    if (!ReadHiveFile(RegistryHivePath(), &bytes, &info, &exists))
        return false;
    *doc = hive::Parse(bytes);
    return true;
}

// The full key path of `sub` below `root`, or false when the path is malformed.
bool FullPath(HKEY root, const std::string& sub, std::vector<std::string>* parts) {
    std::vector<std::string> rel;
    if (!hive::SplitKeyPath(sub, &rel))
        return false;
    *parts = root->parts;
    parts->insert(parts->end(), rel.begin(), rel.end());
    return true;
}

// What opening and creating a key share: the result cleared, the root and the path checked.
long KeyPathFor(HKEY root, const std::string& path, HKEY* result, std::vector<std::string>* parts) {
    if (!result)
        return RegInvalidParameter;
    *result = nullptr;
    if (!ValidKey(root))
        return RegInvalidHandle;
    if (!FullPath(root, path, parts))
        return RegBadPath;
    return RegOk;
}

} // namespace

const HKEY HKEY_CURRENT_USER = &currentUserRoot;

std::string RegistryHivePath() {
    std::string explicitPath = EnvText("QUILLAN_REGISTRY");
    if (!explicitPath.empty())
        return explicitPath;
    std::string config = EnvText("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') {
        std::string home = EnvText("HOME");
        if (home.empty()) {
            if (const passwd* pw = ::getpwuid(::getuid()))
                home = pw->pw_dir ? pw->pw_dir : "";
        }
        config = home + "/.config";
    }
    return config + "/quillan/registry.reg";
}

long RegistryOpenKey(HKEY root, const std::string& path, HKEY* result) {
    std::vector<std::string> parts;
    if (const long status = KeyPathFor(root, path, result, &parts); status != RegOk)
        return status;
    hive::Document doc;
    if (!LoadHive(&doc))
        return RegAccessDenied;
    if (!hive::KeyExists(doc, parts))
        return RegNotFound;
    *result = new TRegKey{KeyMagic, std::move(parts), false};
    return RegOk;
}

long RegistryCreateKey(HKEY root, const std::string& path, HKEY* result) {
    std::vector<std::string> parts;
    if (const long status = KeyPathFor(root, path, result, &parts); status != RegOk)
        return status;
    long status = ModifyHive([&](hive::Document& doc) { return hive::AddKey(doc, parts); });
    if (status != RegOk)
        return status;
    *result = new TRegKey{KeyMagic, std::move(parts), true};
    return RegOk;
}

long RegistryQueryValue(HKEY key, const std::string& name, std::uint32_t* type, std::uint8_t* data,
                        std::uint32_t* size) {
    if (!ValidKey(key))
        return RegInvalidHandle;
    if (data && !size)
        return RegInvalidParameter;
    hive::Document doc;
    if (!LoadHive(&doc))
        return RegAccessDenied;
    const hive::Entry* value = hive::FindValue(doc, key->parts, name);
    if (!value)
        return RegNotFound;
    if (type)
        *type = value->type;
    auto length = static_cast<std::uint32_t>(value->data.size());
    if (data && *size < length) {
        *size = length;
        return RegMoreData;
    }
    if (data && length)
        std::memcpy(data, value->data.data(), length);
    if (size)
        *size = length;
    return RegOk;
}

long RegistrySetValue(HKEY key, const std::string& name, std::uint32_t type, const std::uint8_t* data,
                      std::uint32_t size) {
    if (!ValidKey(key))
        return RegInvalidHandle;
    if (!key->writable)
        return RegAccessDenied;
    if (!data && size)
        return RegInvalidParameter;
    if (!hive::ValidValueName(name))
        return RegBadPath;
    std::string bytes = size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    return ModifyHive([&](hive::Document& doc) { return hive::PutValue(doc, key->parts, name, type, bytes); });
}

long RegistryCloseKey(HKEY key) {
    if (!ValidKey(key))
        return RegInvalidHandle;
    if (IsRoot(key))
        return RegOk;
    key->magic = 0;
    delete key;
    return RegOk;
}

#endif
