#include "sdk/telemetry/Internals/Util/Platform/ZEFileIO.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ze {

std::optional<std::string> ZEReadFile(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool ZEWriteFileAtomically(const std::filesystem::path& file, std::string_view contents, mode_t mode)
{
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // A fresh name created exclusively: a file or link planted beside the target is never opened,
    // so nothing but the target itself ever receives the contents.
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    bool ok = ::fchmod(fd, mode) == 0;
    while (ok && written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

ZEEntryAtPath ZEEntryAt(const std::filesystem::path& path)
{
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return errno == ENOENT ? ZEEntryAtPath::Nothing : ZEEntryAtPath::SomethingElse;
    }
    if (!S_ISREG(entry.st_mode)) {
        return ZEEntryAtPath::SomethingElse;
    }
    // Whatever took the file's place since it was looked at is not followed and does not block.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? ZEEntryAtPath::Nothing : ZEEntryAtPath::SomethingElse;
    }
    const bool regular = ::fstat(fd, &entry) == 0 && S_ISREG(entry.st_mode);
    ::close(fd);
    return regular ? ZEEntryAtPath::UsableFile : ZEEntryAtPath::SomethingElse;
}

} // namespace ze
