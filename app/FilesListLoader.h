// The account's files list: the first load after sign-in and the live additions and removals
// the service makes afterwards, collected and applied together 0.1 s after the last report; a
// listed file's name, duration and status follow its record as they change, except that a change
// made here and kept to be sent again stays shown over the value it replaced.
#pragma once

#include "platform/foundation/Dispatcher.h"
#include "platform/rtdb/DataSnapshot.h"
#include "platform/rtdb/DatabaseReference.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class AppDelegate;
class QVFile;
class ShellServices;

namespace qv {

class FileRecordChanges;
class Preferences;
class SyncedTranscriptCache;

// Quiet time after the last add or remove report before the list is updated, seconds.
inline constexpr double kUserFilesDebounceSeconds = 0.1;
// How often a change to a file's record kept to be sent again is looked at, seconds: the record
// as stored is shown once no change is kept.
inline constexpr double kKeptChangeRecheckSeconds = 0.5;

class FilesListLoader {
public:
    // Builds a file from its record (the document model's createFileFromSnapshot).
    using FileFactory = std::function<std::shared_ptr<QVFile>(const DataSnapshot& snapshot, const QString& uuid,
                                                              const DatabaseReference& fileMetadataRef)>;

    FilesListLoader(AppDelegate& ad, ShellServices& services, Dispatcher& mainQueue, Preferences& preferences,
                    SyncedTranscriptCache& cache, FileRecordChanges& changes, FileFactory createFile);
    FilesListLoader(const FilesListLoader&) = delete;
    FilesListLoader& operator=(const FilesListLoader&) = delete;

    // Reads users/<uid>/files and every listed record once, then follows the list.
    void loadFiles();
    void setupUserFilesObservers();
    // Applies the collected add and remove reports.
    void updateUserFiles();
    // Forgets the account: answers of reads still on their way are dropped.
    void reset();

private:
    void fileLoaded(const QString& uuid, const DatabaseReference& ref, const DataSnapshot& snapshot,
                    std::uint64_t generation);
    void finishLoad();
    void reported(QSet<QString>& into, const DataSnapshot& snapshot);
    void newFileArrived(const QString& uuid, const DatabaseReference& ref, const DataSnapshot& snapshot,
                        std::uint64_t generation);
    void removeFile(const QString& uuid);
    // Lists `file` and follows its record.
    void followRecord(const std::shared_ptr<QVFile>& file);
    void recordChanged(const std::shared_ptr<QVFile>& file, const DataSnapshot& record);
    // Shows `file`'s record as the database shows it once no change is kept to be sent again.
    void recheckLater(const std::shared_ptr<QVFile>& file);
    // The record's deleted mark changed on another computer.
    void deletedElsewhere(const std::shared_ptr<QVFile>& file);
    bool isListed(const QString& uuid) const;

    AppDelegate& ad_;
    ShellServices& services_;
    Dispatcher& mainQueue_;
    Preferences& preferences_;
    SyncedTranscriptCache& cache_;
    FileRecordChanges& changes_;
    FileFactory createFile_;
    // Changes at each load, so that answers for an earlier account or load are dropped.
    std::uint64_t generation_ = 0;
    // Files reported removed while their record was being read; their answer is dropped.
    QSet<QString> removedWhileReading_;
    // Files whose record shows a value a change made here replaced, to be looked at again.
    QSet<QString> rechecking_;
    // The debounced update is dropped once the loader is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
