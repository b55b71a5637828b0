// The imports of an account's pending list that were not submitted yet, kept on this computer as
// the list changes (one file per account in the data folder), so that an end that could not ask
// first (the desktop's SIGTERM, a kill, a power cut) loses none of them: the account's next
// sign-in here finds them and puts them in the list again. A list emptied (files submitted or
// removed, a quit or log-out the user agreed to) leaves no file.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QVFilePending;

namespace qv {

class UnsubmittedImports {
public:
    explicit UnsubmittedImports(std::filesystem::path folder);
    // "imports" in the application's data folder.
    static std::filesystem::path defaultFolder();

    // Keeps the media of `pending` as `uid`'s list, replacing the last one; no file for none.
    // Clips of a library are not kept: their media alone would import the whole source. Answers
    // an error text, empty on success.
    std::string keep(const std::string& uid, const std::vector<std::shared_ptr<QVFilePending>>& pending) const;
    // The media paths of `uid`'s list, in the list's order; none when nothing was kept. A file
    // that cannot be read is moved aside (".corrupt") and answers none.
    QStringList kept(const std::string& uid) const;

    std::filesystem::path fileOf(const std::string& uid) const;

private:
    std::filesystem::path folder_;
};

}  // namespace qv
