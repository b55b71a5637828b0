#include "sdk/telemetry/Internals/Util/Platform/ZEFileIO.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // The system is asked rather than the file opened to try it: closing a descriptor of a file
    // releases every lock this process holds on it, a store's connection's among them.
    const bool usable = S_ISREG(entry.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    return usable ? ZEEntryAtPath::UsableFile : ZEEntryAtPath::SomethingElse;
}

std::optional<std::string> ZEFreeAsideName(const std::filesystem::path& path, std::initializer_list<const char*> companions)
{
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = path.string() + ".damaged-" + std::to_string(n);
        std::error_code error;
        const auto taken = [&](const std::string& name) {
            return std::filesystem::exists(std::filesystem::symlink_status(name, error));
        };
        if (!taken(aside) && std::none_of(companions.begin(), companions.end(), [&](const char* suffix) { return taken(aside + suffix); })) {
            return aside;
        }
    }
    return std::nullopt;
}

} // namespace ze
