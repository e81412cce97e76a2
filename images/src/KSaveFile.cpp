// Saves to a file by name through a new file beside it, renamed over the
// target once complete (see KSaveFile.hpp).
#include "KSaveFile.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KFileStream.h"
#include "KMemory.h"
#include "KMemoryStream.h"
#include "KString.h"
#include "internal/KCheck.hpp"
#include "internal/KOwners.hpp"

namespace Vantor::Internal {

namespace {

// What a save replaces: the file a name leads to, and whether one is there.
struct Target {
    const char *Path = nullptr;  // the name, or for a symbolic link the file it leads to
    bool Exists = false;
    mode_t Mode = 0;  // the permission bits of the file there
    uid_t Owner = 0;  // and its owner and group
    gid_t Group = 0;
};

// A failure to open the target, recorded as a failed open of it by name
// would be (a missing folder gives -21 with the name as parameter name).
KResult SetOpenFailure(int errorNumber, const char *path) {
    const char *reportedPath = nullptr;
    const KResult code = KErrorCodeFromErrno(errorNumber, KFalse, path, &reportedPath);
    KErrorSetFromErrno(code, errorNumber, reportedPath, "fopen");
    KErrorAddCallStackFrame(nullptr, nullptr, 0);
    return code;
}

// Whether a name can be replaced through a new file beside it: a regular
// file of one name, a symbolic link that leads to one (resolved into
// `resolved`, of PATH_MAX bytes), or no file at all. Anything else is
// written in place, a file of several names (hard links) too, so that every
// name sees the new content.
bool FindReplaceable(const char *path, char *resolved, Target *target) {
    struct stat info;
    if (lstat(path, &info) != 0) {
        if (errno != ENOENT) return false;
        target->Path = path;
        return true;
    }
    if (S_ISLNK(info.st_mode)) {
        if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || !realpath(path, resolved)) return false;
        target->Path = resolved;
    } else if (S_ISREG(info.st_mode)) {
        target->Path = path;
    } else {
        return false;
    }
    if (info.st_nlink > 1) return false;
    target->Exists = true;
    target->Mode = info.st_mode & 0777;
    target->Owner = info.st_uid;
    target->Group = info.st_gid;
    return true;
}

// 0 when the existing target may be written, as opening it for writing
// (without emptying it) tells; otherwise that open's failure.
KResult CheckWritable(const char *path, const char *name) {
    const int descriptor = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return SetOpenFailure(errno, name);
    close(descriptor);
    return 0;
}

// A name that no other save is likely to pick at the same moment.
unsigned long long NextSuffix() {
    static std::atomic<unsigned long long> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long value = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    value ^= static_cast<unsigned long long>(getpid()) << 32;
    value ^= static_cast<unsigned long long>(now.tv_nsec) ^ static_cast<unsigned long long>(now.tv_sec) << 20;
    value ^= value >> 31;
    value *= 0xBF58476D1CE4E5B9ull;
    return value ^ (value >> 29);
}

// The new file beside the target: the target's folder, then "." and at
// most 64 bytes of its name, then ".part-" and 12 hex digits.
constexpr size_t kNameKept = 64;
constexpr size_t kSuffixBytes = 1 + kNameKept + 6 + 12 + 1;

void MakeSiblingName(const char *path, char *name) {
    const char *slash = std::strrchr(path, '/');
    const size_t folder = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    size_t kept = std::strlen(path + folder);
    if (kept > kNameKept) kept = kNameKept;
    std::memcpy(name, path, folder);
    name[folder] = '.';
    std::memcpy(name + folder + 1, path + folder, kept);
    std::snprintf(name + folder + 1 + kept, 6 + 12 + 1, ".part-%012llx", NextSuffix() & 0xFFFFFFFFFFFFull);
}

// Creates the new file exclusively under a fresh name with permission bits
// `mode` (as the umask narrows them); -1 with errno set when that fails for
// another reason than the name being taken.
int CreateSibling(const char *path, char *name, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        MakeSiblingName(path, name);
        const int descriptor = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    errno = EEXIST;
    return -1;
}

// The content made in memory first, then written over the file by name.
KResult WriteInPlace(const char *path, KFileContentWriter write, void *context) {
    KObjectOwner content;
    if (KResult r = KMemoryStreamCreate(content.Out()); r < 0) return r;
    if (KResult r = write(context, content.Get()); r < 0) return r;
    KObjectOwner file;
    if (KResult r = KFileStreamCreateA(path, kfmCreate, file.Out()); r < 0) return r;
    if (KResult r = KMemoryStreamWriteTo(content.Get(), file.Get()); r < 0) return r;
    return KStreamFlush(file.Get());
}

// The new file beside the target while it is written: closed, and removed
// unless it was put in place, on every way out (a writer that throws too).
class Sibling {
public:
    Sibling() = default;
    Sibling(const Sibling &) = delete;
    Sibling &operator=(const Sibling &) = delete;
    ~Sibling() {
        if (file_) std::fclose(file_);
        if (descriptor_ >= 0 && !file_) close(descriptor_);
        if (created_) unlink(name_.As<char>());
    }

    // Room for the name.
    KResult Reserve(const Target &target) {
        return KAlloc(static_cast<KSizeType>(std::strlen(target.Path) + kSuffixBytes), name_.Out());
    }

    // Creates it exclusively under a fresh name, never readable by more
    // than the file it replaces; false with errno set when that fails, or
    // (EPERM) when it cannot take that file's owner and group.
    bool Create(const Target &target) {
        descriptor_ = CreateSibling(target.Path, name_.As<char>(), target.Exists ? target.Mode : 0666);
        if (descriptor_ < 0) return false;
        created_ = true;
        if (!target.Exists) return true;
        // The new file keeps the permissions of the one it replaces (the
        // umask may have narrowed them), and its owner and group.
        (void)fchmod(descriptor_, target.Mode);
        if (target.Owner == geteuid() && target.Group == getegid()) return true;
        if (fchown(descriptor_, target.Owner == geteuid() ? uid_t(-1) : target.Owner, target.Group) == 0) return true;
        errno = EPERM;
        return false;
    }

    // Writes the content, flushes it to the disk and closes the file.
    KResult Write(KFileContentWriter write, void *context) {
        if (!(file_ = fdopen(descriptor_, "w+b"))) return KSetErrno(errno, "fdopen");
        {
            KObjectOwner stream;
            if (KResult r = KFileStreamCreateFromHandle(file_, kfaReadWrite, KFalse, stream.Out()); r < 0) return r;
            if (KResult r = write(context, stream.Get()); r < 0) return r;
        }
        if (std::fflush(file_) != 0) return KSetErrno(errno, "fflush");
        if (fsync(descriptor_) != 0) return KSetErrno(errno, "fsync");
        FILE *file = file_;
        file_ = nullptr;
        descriptor_ = -1;
        if (std::fclose(file) != 0) return KSetErrno(errno, "fclose");
        return 0;
    }

    // Renames it over the target; errno is kept when that fails.
    bool PutInPlace(const Target &target) {
        if (rename(name_.As<char>(), target.Path) != 0) return false;
        created_ = false;
        return true;
    }

private:
    KBlockOwner name_;
    int descriptor_ = -1;
    FILE *file_ = nullptr;
    bool created_ = false;
};

// How a replacement through a new file ended.
enum class Outcome { Done, Failed, WriteInPlace };

Outcome ReplaceThroughSibling(const Target &target, const char *name, KFileContentWriter write, void *context,
                              KResult *pResult) {
    Sibling sibling;
    if ((*pResult = sibling.Reserve(target)) < 0) return Outcome::Failed;
    if (!sibling.Create(target)) {
        // A folder that takes no new file, or a file whose owner or group
        // the new one cannot take, around a file that may be written: the
        // file is written in place, as it always could be.
        if (target.Exists && (errno == EACCES || errno == EPERM)) return Outcome::WriteInPlace;
        *pResult = SetOpenFailure(errno, name);
        return Outcome::Failed;
    }
    if ((*pResult = sibling.Write(write, context)) < 0) return Outcome::Failed;
    if (sibling.PutInPlace(target)) return Outcome::Done;
    // A target that cannot be renamed over (a file mounted on its own):
    // written in place.
    if (errno == EXDEV || errno == EBUSY) return Outcome::WriteInPlace;
    *pResult = KSetErrno(errno, "rename");
    return Outcome::Failed;
}

}  // namespace

KResult KSaveFileA(const char *szPath, KFileContentWriter write, void *context) {
    if (!szPath) return KSetArgNull(L"szPath");
    char resolved[PATH_MAX];
    Target target;
    if (!FindReplaceable(szPath, resolved, &target)) return WriteInPlace(szPath, write, context);
    if (target.Exists)
        if (KResult r = CheckWritable(target.Path, szPath); r < 0) return r;
    KResult result = 0;
    switch (ReplaceThroughSibling(target, szPath, write, context, &result)) {
    case Outcome::Done: return 0;
    case Outcome::Failed: return result;
    case Outcome::WriteInPlace: break;
    }
    return WriteInPlace(target.Path, write, context);
}

KResult KSaveFileW(const KWChar *szPath, KFileContentWriter write, void *context) {
    if (!szPath) return KSetArgNull(L"szPath");
    struct LocalePath {
        char *Text = nullptr;
        ~LocalePath() { KFree(Text); }
    } path;
    if (KInt32 converted = KWStringToNewLocaleString(szPath, &path.Text); converted < 0) return converted;
    return KSaveFileA(path.Text, write, context);
}

}  // namespace Vantor::Internal
