// Whole-file reads, crash-safe whole-file writes and a look at what stands at a path, for the
// SDK's own files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace ze {

// The file's bytes; nothing when it cannot be read.
std::optional<std::string> ZEReadFile(const std::filesystem::path& file);
// Writes `contents` to a temporary file that is created exclusively under a fresh name in the
// target's folder (never through a name someone else made), gives it `mode`, flushes it to disk
// and renames it over `file`, creating the parent folders. On failure the old file is left as it was.
bool ZEWriteFileAtomically(const std::filesystem::path& file, std::string_view contents, mode_t mode);

// What stands at a path, seen without following a link there, without waiting and without opening
// it (a fifo opened to be read waits for a writer).
enum class ZEEntryAtPath {
    Nothing,
    // A regular file this process may read and write.
    UsableFile,
    // Anything else: a link (wherever it leads), a folder, a fifo, a socket, a device, a file
    // this process may not open for reading and writing.
    SomethingElse,
};
ZEEntryAtPath ZEEntryAt(const std::filesystem::path& path);

// The first "<path>.damaged-<n>" where nothing stands, nor at that name followed by any of
// `companions`: where what is in the way at `path` is kept, unfollowed. Nothing when a thousand
// are taken.
std::optional<std::string> ZEFreeAsideName(const std::filesystem::path& path,
    std::initializer_list<const char*> companions = {});

} // namespace ze
