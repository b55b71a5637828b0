// A full disk for tests, stood for by a file-size limit of the process.
#pragma once

#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <sys/resource.h>

namespace qv::testing {

// A file-size limit standing for a full disk while it lives: no file of the process grows past
// the largest in `folder` now by more than `room` bytes (SIGXFSZ ignored, so that a write past it
// fails), and nothing is logged.
class FullDisk {
public:
    FullDisk(const std::filesystem::path& folder, std::uint64_t room)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &limit_), 0);
        rlimit full = limit_;
        std::uint64_t used = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            used = std::max<std::uint64_t>(used, entry.file_size());
        full.rlim_cur = used + room;
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        previousSink_ = setLogSink([](LogLevel, std::string_view) {});
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    }
    ~FullDisk()
    {
        ::setrlimit(RLIMIT_FSIZE, &limit_);
        std::signal(SIGXFSZ, previousSignal_);
        setLogSink(previousSink_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit limit_{};
    void (*previousSignal_)(int) = nullptr;
    LogSink previousSink_;
};

}  // namespace qv::testing
