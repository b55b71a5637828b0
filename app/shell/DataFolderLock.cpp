/*
 * Takes an exclusive, non-blocking flock on a lock file in the data folder and keeps the
 * descriptor open for the object's life; closing it in the destructor lets go of the lock.
 */
#include "app/shell/DataFolderLock.h"

#include "platform/foundation/Log.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv::shell {

std::unique_ptr<DataFolderLock> DataFolderLock::tryLock(const std::filesystem::path& folder)
{
    std::error_code error;
    // The error is ignored; a folder that could not be made shows up as the open below failing.
    std::filesystem::create_directories(folder, error);
    const std::string file = (folder / kFileName).string();
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        logWarning("instance: no lock can be made in the data folder (" + std::string(std::strerror(errno)) +
                   "); another program on it would not be noticed");
        return std::unique_ptr<DataFolderLock>(new DataFolderLock(-1));
    }
    // flock belongs to the open file, so the lock goes with the process: no pid to check, no
    // stale file to clear after a kill.
    int locked;
    // Retried while a signal interrupts the call; LOCK_NB makes it return at once instead of
    // waiting on another holder.
    do
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return std::unique_ptr<DataFolderLock>(new DataFolderLock(descriptor));
    const int reason = errno;
    ::close(descriptor);
    // Only another holder gives nullptr; any other failure gives a lock that holds nothing, so the
    // start goes on.
    if (reason == EWOULDBLOCK)
        return nullptr;
    logWarning("instance: the data folder's lock cannot be taken (" + std::string(std::strerror(reason)) +
               "); another program on it would not be noticed");
    return std::unique_ptr<DataFolderLock>(new DataFolderLock(-1));
}

DataFolderLock::~DataFolderLock()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

}  // namespace qv::shell
