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
    // The lock of the program running on `channel`'s data folder, for as long as it is held;
    // none when another running program holds it. A lock that cannot be made at all (no runtime
    // folder to write) is given unheld: the program runs, as the only one it can tell of.
    static std::unique_ptr<QLockFile> claim(const QString& channel);
    // Hands `paths` (made absolute; none only brings the running program to the front) to the
    // program listening on `channel`, waiting for one still starting to listen; false when none
    // answers in time or it closes without taking them.
    static bool handOver(const QString& channel, const QStringList& paths);

private:
    QLocalServer* server_;
};

}  // namespace qv::shell
