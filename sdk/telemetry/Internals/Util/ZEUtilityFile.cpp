// Files under the SDK's folder. Failures are logged and answered as nothing or false, never
// raised; the operations that change or read files share one process-wide lock.
#include "sdk/telemetry/Internals/Util/ZEUtility.h"

#include "sdk/telemetry/Internals/Util/ZELogger.h"
#include "sdk/telemetry/Internals/Util/Platform/ZEFileIO.h"
#include "sdk/telemetry/Internals/Util/Platform/ZEPlatform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

namespace ze {

namespace fs = std::filesystem;

namespace {

std::mutex& fileLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

bool writeFile(const fs::path& path, const ZEData& data, bool atomically)
{
    const std::string_view contents(reinterpret_cast<const char*>(data.data()), data.size());
    if (atomically) {
        return ZEWriteFileAtomically(path, contents, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return out && out.write(contents.data(), static_cast<std::streamsize>(contents.size())) && out.flush();
}

bool removeItem(const fs::path& path)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) {
        ZELogDebug(kZELogTag, "Couldn't remove item at %@: %@", path.string(), std::string("No such file or directory"));
        return false;
    }
    fs::remove_all(path, error);
    if (error) {
        ZELogDebug(kZELogTag, "Couldn't remove item at %@: %@", path.string(), error.message());
        return false;
    }
    return true;
}

// The component appended under the SDK folder. A leading "/" does not make it absolute: the
// path must stay inside the folder, not replace it.
fs::path underSdkFolder(const std::string& component)
{
    return ZEUtility::zavEdurovDirectoryURL() / fs::path(component).relative_path();
}

// A folder, or a link to one, that this process may make entries in.
bool usableFolder(const fs::path& folder)
{
    std::error_code error;
    return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Apart from the file lock, which is held while the folder's path is asked for.
std::mutex& folderLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::optional<fs::path>& folderSetAside()
{
    static auto* aside = new std::optional<fs::path>;
    return *aside;
}

// Moves what stands at `folder` aside, unfollowed, as "<folder>.damaged-<n>", saying so; answers
// where, or nothing (said too) when it cannot be moved.
std::optional<fs::path> setAside(const fs::path& folder)
{
    const std::optional<std::string> aside = ZEFreeAsideName(folder);
    if (!aside || std::rename(folder.c_str(), aside->c_str()) != 0) {
        ZELogError(kZELogTag,
            "%@ is not a folder this program can write in, and cannot be set aside; nothing is kept on disk.", folder.string());
        return std::nullopt;
    }
    ZELogError(kZELogTag, "%@ is not a folder this program can write in; it was kept as %@ and a new one is made.",
        folder.string(), *aside);
    return fs::path(*aside);
}

// Makes `folder` usable, setting aside what stands in its own place. The program's data folder
// that holds it is the program's, with the program's own files in it (its sign-in, the changes it
// keeps for the user): whatever stands there, however it may be written, is never moved; while
// it cannot be written in, nothing of the SDK is kept on disk in this process. Said once: a
// folder that cannot be made is not tried again in this process, whose every file operation asks
// for it.
void makeUsableFolder(const fs::path& folder)
{
    std::lock_guard lock(folderLock());
    static auto* givenUp = new std::set<fs::path>;
    if (usableFolder(folder) || givenUp->count(folder)) {
        return;
    }
    const fs::path parent = folder.parent_path();
    if (!usableFolder(parent) && ZEEntryAt(parent) != ZEEntryAtPath::Nothing) {
        ZELogError(kZELogTag, "%@ is not a folder this program can write in; it is left as it is and nothing is kept on disk.",
            parent.string());
        givenUp->insert(folder);
        return;
    }
    if (ZEEntryAt(folder) != ZEEntryAtPath::Nothing) {
        const auto aside = setAside(folder);
        if (!aside) {
            givenUp->insert(folder);
            return;
        }
        folderSetAside() = *aside;
    }
    if (!ZEUtility::createDirectoryAtURL(folder)) {
        givenUp->insert(folder);
    }
}

} // namespace

fs::path ZEUtility::zavEdurovDirectoryURL()
{
    const fs::path folder = ZEPlatform::dataHome() / ZEPlatform::applicationInfo().bundleIdentifier / "com.doridorir.zavedurov";
    if (!usableFolder(folder)) {
        makeUsableFolder(folder);
    }
    return folder;
}

bool ZEUtility::sdkFolderIsUsable()
{
    return usableFolder(zavEdurovDirectoryURL());
}

std::optional<fs::path> ZEUtility::takeFolderSetAside()
{
    std::lock_guard lock(folderLock());
    return std::exchange(folderSetAside(), std::nullopt);
}

std::optional<fs::path> ZEUtility::fullURLForPathComponent(const std::optional<std::string>& component)
{
    if (!component) {
        return std::nullopt;
    }
    return underSdkFolder(*component);
}

bool ZEUtility::fileExistsForPathComponent(const std::optional<std::string>& component)
{
    const auto url = fullURLForPathComponent(component);
    std::error_code error;
    return url && fs::exists(*url, error);
}

std::optional<fs::path> ZEUtility::createFileAtPathComponent(const std::optional<std::string>& component,
    const std::optional<ZEData>& data, bool atomically, bool forceOverwrite)
{
    if (!component) {
        return std::nullopt;
    }
    std::lock_guard lock(fileLock());
    const fs::path url = underSdkFolder(*component);
    std::error_code error;
    if (forceOverwrite || !fs::exists(url, error)) {
        createDirectoryAtURL(url.parent_path());
        if (!writeFile(url, data.value_or(ZEData()), atomically)) {
            ZELogError(kZELogTag, "Couldn't create new file at path %@", url.string());
            return std::nullopt;
        }
    }
    return url;
}

std::optional<ZEData> ZEUtility::loadDataForPathComponent(const std::optional<std::string>& component)
{
    if (!component) {
        return std::nullopt;
    }
    std::lock_guard lock(fileLock());
    const auto contents = ZEReadFile(underSdkFolder(*component));
    return contents ? std::optional(ZEData(contents->begin(), contents->end())) : std::nullopt;
}

std::optional<fs::path> ZEUtility::createDirectoryForPathComponent(const std::optional<std::string>& component)
{
    if (!component) {
        return std::nullopt;
    }
    // Nothing is made in a folder given up: why was said once, when it was.
    if (!sdkFolderIsUsable()) {
        return std::nullopt;
    }
    std::lock_guard lock(fileLock());
    const fs::path url = underSdkFolder(*component);
    return createDirectoryAtURL(url) ? std::optional(url) : std::nullopt;
}

std::optional<std::vector<fs::path>> ZEUtility::contentsOfDirectory(const std::optional<std::string>& component)
{
    if (!component || component->empty()) {
        return std::nullopt;
    }
    std::lock_guard lock(fileLock());
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(underSdkFolder(*component), error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        ZELogDebug(kZELogTag, "Couldn't get files in the directory \"%@\": %@", *component, error.message());
        return std::nullopt;
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool ZEUtility::deleteItemForPathComponent(const std::optional<std::string>& component)
{
    if (!component) {
        return false;
    }
    std::lock_guard lock(fileLock());
    return removeItem(underSdkFolder(*component));
}

bool ZEUtility::deleteFileAtURL(const std::optional<fs::path>& url)
{
    if (!url) {
        return false;
    }
    std::lock_guard lock(fileLock());
    return removeItem(*url);
}

bool ZEUtility::createFileAtPath(const fs::path& path, const ZEData& contents)
{
    return writeFile(path, contents, false);
}

bool ZEUtility::createDirectoryAtURL(const std::optional<fs::path>& url)
{
    if (!url) {
        return false;
    }
    std::error_code error;
    fs::create_directories(*url, error);
    if (error) {
        ZELogError(kZELogTag, "Couldn't create directory at %@: %@", url->string(), error.message());
        return false;
    }
    disableBackupForDirectoryURL(url);
    return true;
}

// Desktop Linux has no backup flag on folders; there is nothing to set, so it succeeds.
bool ZEUtility::disableBackupForDirectoryURL(const std::optional<fs::path>& url)
{
    if (!url) {
        ZELogError(kZELogTag, "Error excluding %@ from iCloud backup %@", std::string("(null)"), std::string("no URL"));
        return false;
    }
    return true;
}

} // namespace ze
