// The transcript changes of one account that the service could not store yet, kept on this
// computer so that they outlive the program (a quit, a kill, a power cut): one file per account,
// replaced whole at each change (a temporary file flushed to disk, then renamed over the old one),
// so that an end at any moment leaves the old list or the new one, never half of one.
#pragma once

#include "platform/rtdb/DatabaseValue.h"

#include <filesystem>
#include <string>
#include <vector>

class KeptChangesJournal {
public:
    // The keys of one record and their values, as they are to be written.
    struct Entry {
        std::string path;
        qv::DatabaseUpdate values;
    };

    explicit KeptChangesJournal(std::filesystem::path folder);

    // "kept-changes" in the program's XDG data folder.
    static std::filesystem::path defaultFolder();

    // Replaces what is kept for `uid` by `entries`, in their order; none removes the account's
    // file. Returns an error text, empty on success.
    std::string save(const std::string& uid, const std::vector<Entry>& entries) const;
    // What is kept for `uid`, in the order it was saved. A file that cannot be read is set aside
    // whole beside itself (".damaged") and logged, never overwritten, and reads as nothing.
    std::vector<Entry> load(const std::string& uid) const;
    std::filesystem::path fileOf(const std::string& uid) const;

private:
    std::filesystem::path folder_;
};
