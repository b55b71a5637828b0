// A queue of transcription jobs for tests that stands for a worker busy elsewhere: jobs are
// queued as usual, but handed out only as far as the test allows.
#pragma once

#include "services/hub/JobQueue.h"

#include <condition_variable>
#include <mutex>

namespace qv::hub::testing {

class GatedJobQueue final : public JobQueue {
public:
    // Lets `jobs` more be taken. Any thread.
    void allow(int jobs)
    {
        {
            std::lock_guard lock(mutex_);
            allowed_ += jobs;
        }
        opened_.notify_all();
    }

    void push(const std::string& job) override { jobs_.push(job); }
    std::optional<std::string> take(std::stop_token stop) override
    {
        {
            std::unique_lock lock(mutex_);
            if (!opened_.wait(lock, stop, [this] { return allowed_ > 0; }))
                return std::nullopt;
            --allowed_;
        }
        return jobs_.take(stop);
    }
    void finish(const std::string& job) override { jobs_.finish(job); }

private:
    MemoryJobQueue jobs_;
    std::mutex mutex_;
    std::condition_variable_any opened_;
    int allowed_ = 0;
};

}  // namespace qv::hub::testing
