// The mark that a program runs on a data folder: a lock file inside the folder, held with an OS
// lock on the open file. Two starts that reach one folder by different paths (a symbolic link, a
// home named another way) lock the same file; the OS lets go of it when the process ends however
// it ends (a kill included), so nothing left on disk stops the next start.
#pragma once

#include <filesystem>
#include <memory>

namespace qv::shell {

class DataFolderLock {
public:
    // The lock on `folder` (made if missing), or none while another process holds it. A folder
    // where no lock file can be made is answered with a lock that holds nothing (`held()` false).
    static std::unique_ptr<DataFolderLock> tryLock(const std::filesystem::path& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Whether the lock file could be made and is held.
    bool held() const { return descriptor_ >= 0; }

    // The lock file's name inside the data folder.
    static constexpr const char* kFileName = "running.lock";

private:
    explicit DataFolderLock(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
};

}  // namespace qv::shell
