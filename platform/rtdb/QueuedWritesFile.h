// The file of a database client's queued writes, written from a thread of its own: the client
// hands it the file's lines at most once a turn and never waits for the disk, and a thread that
// falls behind writes only the latest lines it was handed. Each writing replaces the file whole
// (a temporary file renamed over it), so an end at any moment leaves the old lines or the new.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::rtdb_detail {

class QueuedWritesFile {
public:
    using Lines = std::vector<std::shared_ptr<const std::string>>;

    explicit QueuedWritesFile(std::filesystem::path file);
    // Writes the lines handed last, then ends the thread.
    ~QueuedWritesFile();
    QueuedWritesFile(const QueuedWritesFile&) = delete;
    QueuedWritesFile& operator=(const QueuedWritesFile&) = delete;

    // The file is to hold `lines`, each ending with its newline.
    void write(Lines lines);
    // Returns once the lines handed before the call are on disk (or have failed to be).
    void flush();

private:
    void run();

    const std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    Lines next_;
    std::uint64_t handed_ = 0;
    std::uint64_t done_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qv::rtdb_detail
