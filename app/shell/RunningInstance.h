// One program per user and data folder: a second program would sign in again (ending the first's
// sign-in) and write the same account's kept changes beside the first. The program running holds a
// lock beside its channel, a local socket in the user's runtime folder; a start that finds the
// lock held hands its files (none, media, a library) to the running one and ends, and the running
// one opens them as files opened with the program and comes to the front. A lock or a socket left
// by a program that ended without letting go (killed) holds nobody: the next start takes them over.
// A socket that answers is never taken over, even when its program is too busy to reply at once:
// it reads the files when it is free.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace qv::shell {

class RunningInstance final : public QObject {
public:
    // Listens on `channel`; `opened` receives the absolute paths each later start hands over.
    RunningInstance(const QString& channel, std::function<void(const QStringList& paths)> opened);
    ~RunningInstance() override;

    // The channel of this user and data folder: a socket in the user's runtime folder.
    static QString channelName();
    // Makes this start the program running on `channel`'s data folder, answering its lock, held
    // for as long as it lives; or, while another program holds the lock, hands it `paths` (made
    // absolute; none only brings it to the front) and answers none with `handedOver` set. A
    // program still starting to listen, or ending, is waited for. None without `handedOver`: the
    // running program did not answer in time. A lock that cannot be made at all (no runtime folder
    // to write) is answered unheld: the program runs, as the only one it can tell of.
    static std::unique_ptr<QLockFile> claimOrHandOver(const QString& channel, const QStringList& paths,
                                                      bool& handedOver);

private:
    // The lock, or none while another running program holds it.
    static std::unique_ptr<QLockFile> claim(const QString& channel);
    // Hands `paths` to the program listening on `channel`; false when none answers or it closes
    // without taking them.
    static bool handOver(const QString& channel, const QStringList& paths);

    QLocalServer* server_;
};

}  // namespace qv::shell
