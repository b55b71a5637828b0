#include "platform/foundation/FileUtilities.h"

#include "platform/foundation/Random.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qv {

namespace {

std::string systemError(const std::string& what, const std::filesystem::path& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(bytes).str();
}

namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporaryUniqueLength = 6;  // the letters and digits mkostemp puts for XXXXXX

// Removes the temporary file of `entry` unless a writer still holds it open.
void removeUnlessHeld(const std::filesystem::directory_entry& entry)
{
    std::error_code typeError;
    if (!entry.is_regular_file(typeError))
        return;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(entry.path().c_str());
    ::close(fd);
}

}  // namespace

bool isTemporaryName(std::string_view name)
{
    const std::size_t suffix = kTemporaryInfix.size() + kTemporaryUniqueLength;
    return name.size() > suffix && name.substr(name.size() - suffix, kTemporaryInfix.size()) == kTemporaryInfix
        && std::all_of(name.end() - static_cast<std::ptrdiff_t>(kTemporaryUniqueLength), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

TemporaryFile createTemporaryBeside(const std::filesystem::path& target, unsigned mode)
{
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kAttempts = 100;  // a name taken a hundred times over is no accident
    TemporaryFile file;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = target.string() + std::string(kTemporaryInfix);
        for (std::size_t i = 0; i < kTemporaryUniqueLength; ++i)
            name += kLetters[randomBelow(static_cast<std::uint32_t>(kLetters.size()))];
        // open() takes the umask (or the folder's default access list) off `mode` by itself.
        file.fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (file.fd >= 0) {
            file.path = name;
            // Held while the file is open, so that removeStaleTemporariesBeside tells it from one
            // whose writer is gone.
            ::flock(file.fd, LOCK_EX | LOCK_NB);
            return file;
        }
        if (errno != EEXIST)
            break;
    }
    file.error = systemError("cannot create a file beside", target);
    return file;
}

void removeStaleTemporariesBeside(const std::filesystem::path& target)
{
    const std::string prefix = target.filename().string() + std::string(kTemporaryInfix);
    const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + kTemporaryUniqueLength && name.starts_with(prefix) && isTemporaryName(name))
            removeUnlessHeld(entry);
    }
}

void removeStaleTemporariesIn(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (isTemporaryName(entry.path().filename().string()))
            removeUnlessHeld(entry);
}

std::string moveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target)
{
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        std::string error = systemError("cannot replace", target);
        ::unlink(temporary.c_str());
        return error;
    }
    // Until the folder is on disk the rename is not: a power cut may bring back the old file.
    auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return systemError("cannot flush the folder of", target);
    const bool flushed = ::fsync(folderFd) == 0;
    std::string error = flushed ? std::string() : systemError("cannot flush the folder of", target);
    ::close(folderFd);
    return error;
}

namespace {

// Writes `data` to the open `temporary`, flushes it to disk and renames it over `target`; the
// temporary file is gone whatever happens.
std::string writeIntoPlace(const TemporaryFile& temporary, std::string_view data, const std::filesystem::path& target)
{
    const int fd = temporary.fd;
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::string error = systemError("cannot write", temporary.path);
            ::close(fd);
            ::unlink(temporary.path.c_str());
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        std::string error = systemError("cannot flush", temporary.path);
        ::close(fd);
        ::unlink(temporary.path.c_str());
        return error;
    }
    ::close(fd);
    return moveIntoPlace(temporary.path, target);
}

constexpr int kMostLinksFollowed = 40;  // as many as the kernel follows in one path

// The file a write to `path` lands in: `path` itself, or the end of its chain of symbolic links
// (which need not exist). Nothing, with `error` set, when the chain does not end.
std::optional<std::filesystem::path> endOfLinks(const std::filesystem::path& path, std::string& error)
{
    std::filesystem::path at = path;
    for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return at;
        std::error_code readError;
        const std::filesystem::path next = std::filesystem::read_symlink(at, readError);
        if (readError) {
            error = "cannot read the link " + at.string() + ": " + readError.message();
            return std::nullopt;
        }
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    error = "cannot replace " + path.string() + ": its links lead round in a circle or too far";
    return std::nullopt;
}

}  // namespace

std::string replaceFile(const std::filesystem::path& path, std::string_view data)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    TemporaryFile temporary = createTemporaryBeside(path);
    if (temporary.fd < 0)
        return temporary.error;
    return writeIntoPlace(temporary, data, path);
}

std::string replaceDocument(const std::filesystem::path& path, std::string_view data)
{
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
        std::filesystem::create_directories(path.parent_path(), ec);
    std::string error;
    const std::optional<std::filesystem::path> target = endOfLinks(path, error);
    if (!target)
        return error;

    // A file replaced keeps what its owner gave it: the permissions (not the set-id bits, which
    // no written document should gain) and the group. A new one is made with 0666 and gets the
    // umask or the folder's default access list taken off, as any program's new file does.
    struct stat existing {};
    const bool replacing = ::stat(target->c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // A replacement starts private and is opened up only once its group is settled, before a
    // byte is in it: no one can open it meanwhile and read on later.
    unsigned mode = replacing ? (existing.st_mode & 0777) : 0666;
    TemporaryFile temporary = createTemporaryBeside(*target, replacing ? 0600 : mode);
    if (temporary.fd < 0)
        return *target == path ? temporary.error
                               : "the link " + path.string() + " leads to " + target->string() + ", but " + temporary.error;
    if (replacing) {
        struct stat made {};
        const bool sameGroup = ::fstat(temporary.fd, &made) == 0 && made.st_gid == existing.st_gid;
        // A group this user is not in cannot be given (another's file in a shared folder); the
        // group the file gets instead is given no more than everyone else had, so that no one
        // reads what they could not read before.
        if (!sameGroup && ::fchown(temporary.fd, static_cast<uid_t>(-1), existing.st_gid) != 0)
            mode = (mode & ~0070u) | ((mode & 0007u) << 3);
        // A file system without modes refuses, harmlessly.
        ::fchmod(temporary.fd, static_cast<mode_t>(mode));
    }
    return writeIntoPlace(temporary, data, *target);
}

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, const std::string& suffix,
                                               std::string& error)
{
    for (int number = 1;; ++number) {
        std::filesystem::path aside = file;
        aside += suffix;
        if (number > 1) {
            aside += "-";
            aside += std::to_string(number);
        }
        int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        // Where the file system cannot rename without replacing, a second link never replaces.
        if (moved != 0 && errno == EINVAL && ::link(file.c_str(), aside.c_str()) == 0)
            moved = ::unlink(file.c_str());
        if (moved == 0)
            return aside;
        if (errno != EEXIST) {
            error = systemError("cannot move aside", file);
            return std::nullopt;
        }
    }
}

std::filesystem::path dataHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / ".local" / "share";
}

std::filesystem::path applicationDataFolder()
{
    return dataHome() / kBundleIdentifier;
}

std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view extension,
                                                     const std::filesystem::path& executable)
{
    std::error_code error;
    const std::filesystem::path program = executable.empty() ? std::filesystem::read_symlink("/proc/self/exe", error)
                                                             : executable;
    if (program.empty())
        return std::nullopt;
    const std::string file = std::string(name) + "." + std::string(extension);
    const std::filesystem::path folder = program.parent_path();
    for (const std::filesystem::path& candidate :
         {folder / "resources" / file, folder.parent_path() / "share" / "quorvantelle" / "resources" / file}) {
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
    }
    return std::nullopt;
}

}  // namespace qv
