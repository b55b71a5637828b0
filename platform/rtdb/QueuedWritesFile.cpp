/*
 * Lines pass from the client to the writer thread through next_ under one mutex. Each write
 * replaces next_ and raises handed_, and the thread takes the newest lines and sets done_ to the
 * handed_ count they cover. flush waits on written_ until done_ reaches the count it saw at its
 * call. Because the counters count handings, lines replaced before being written still count as
 * done once newer ones are.
 */
#include "platform/rtdb/QueuedWritesFile.h"

#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Log.h"

namespace qv::rtdb_detail {

// thread_ is declared last, so the mutex, counters and flag exist before run starts.
QueuedWritesFile::QueuedWritesFile(std::filesystem::path file) : file_(std::move(file)), thread_([this] { run(); }) {}

QueuedWritesFile::~QueuedWritesFile()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void QueuedWritesFile::write(Lines lines)
{
    {
        std::lock_guard lock(mutex_);
        next_ = std::move(lines);
        ++handed_;
    }
    wake_.notify_one();
}

void QueuedWritesFile::flush()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t target = handed_;
    written_.wait(lock, [&] { return done_ >= target; });
}

void QueuedWritesFile::run()
{
    for (;;) {
        Lines lines;
        std::uint64_t handed = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || done_ < handed_; });
            // Reached only when stopping with nothing pending, so lines handed before the
            // destructor are still written first.
            if (done_ == handed_)
                return;
            lines = std::move(next_);
            handed = handed_;
        }
        std::size_t size = 0;
        for (const auto& line : lines)
            size += line->size();
        std::string text;
        text.reserve(size);
        for (const auto& line : lines)
            text += *line;
        if (std::string error = replaceFile(file_, text); !error.empty())
            logWarning("database: cannot store the queued writes: " + error);
        {
            std::lock_guard lock(mutex_);
            // done_ is set to the count taken with the lines, not to the current handed_, so lines
            // handed during the writing still wake the loop.
            done_ = handed;
        }
        written_.notify_all();
    }
}

}  // namespace qv::rtdb_detail
