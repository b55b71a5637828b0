// One program per data folder: a second program would sign in again (ending the first's sign-in)
// and write the same account's kept changes beside the first. The program running holds the data
// folder's lock (DataFolderLock.h) and listens on a channel, a local socket named after the
// folder's resolved path, so that every start on the folder finds both however it reached it (a
// symbolic link, with or without a runtime folder). A start that finds the lock held hands its
// files (none, media, a library) to the running one and ends, and the running one opens them as
// files opened with the program and comes to the front. A program that ends stops taking files
// before its last steps; a start meanwhile waits for it to end and then runs itself. A socket left
// by a program that was killed holds nobody: the next start takes it over. A socket that answers
// is never taken over, even when its program is too busy to reply at once: it reads the files
// when it is free.
#pragma once

#include "app/shell/DataFolderLock.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;

namespace qv::shell {

class RunningInstance final : public QObject {
public:
    // Listens on `channel`; `opened` receives the absolute paths each later start hands over.
    RunningInstance(const QString& channel, std::function<void(const QStringList& paths)> opened);
    ~RunningInstance() override;

    // Stops taking files, at the start of the program's end: a later start waits for the end
    // and then opens its files itself, where files taken now would never be opened.
    void stopTaking();

    // The channel of the data folder `folder` (resolved first): a socket in the folder, or, where
    // its path is too long for a socket's name, in a folder of this user's own under /tmp.
    // Empty when neither can be had.
    static QString channelName(const std::filesystem::path& folder);
    // Makes this start the program running on the data folder `folder`, answering its lock, held
    // for as long as it lives; or, while another program holds the lock, hands it `paths` (made
    // absolute; none only brings it to the front) over `channel` and answers none with
    // `handedOver` set. A program still starting to listen, or ending, is waited for. None without
    // `handedOver`: the running program did not answer in time. A lock that cannot be made at all
    // (a data folder that cannot be written) is answered unheld: the program runs, as the only one
    // it can tell of.
    static std::unique_ptr<DataFolderLock> claimOrHandOver(const std::filesystem::path& folder, const QString& channel,
                                                           const QStringList& paths, bool& handedOver);

private:
    // Hands `paths` to the program listening on `channel`; false when none answers or it closes
    // without taking them.
    static bool handOver(const QString& channel, const QStringList& paths);

    QLocalServer* server_;
};

}  // namespace qv::shell
