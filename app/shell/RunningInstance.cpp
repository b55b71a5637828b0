#include "app/shell/RunningInstance.h"

#include "platform/foundation/Log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qv::shell {

namespace {

// How long a start waits for the running program to take its files, in ms.
constexpr int kHandOverTimeoutMs = 3000;
// How long a start waits for a program that holds the lock to listen (still starting) or to let
// go of it (ending), in ms.
constexpr int kRunningTimeoutMs = 20'000;
// The running program's answer once it has the files.
constexpr char kTaken[] = "taken\n";
// The channel's name in the data folder.
constexpr char kChannelFile[] = "running.socket";
// Where channels go whose data folder's path is too long for a socket's name: a folder of the
// user's own under /tmp, the same for every start of this user whatever its environment says.
constexpr char kPrivateTemporaryPrefix[] = "/tmp/quorvantelle-";
// The longest path a local socket can be bound to, bytes.
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// `folder`, made if missing and checked to be reachable by this user alone: a folder another
// user made first (to read the channel, or to answer in the program's place) is not used.
bool privateFolder(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0700);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0) {
        logWarning("instance: " + folder + " is not this user's own; files opened by later starts cannot be handed over");
        return false;
    }
    return true;
}

bool answers(const QString& channel)
{
    QLocalSocket probe;
    probe.connectToServer(channel);
    return probe.waitForConnected(kHandOverTimeoutMs);
}

}  // namespace

RunningInstance::RunningInstance(const QString& channel, std::function<void(const QStringList& paths)> opened)
    : server_(new QLocalServer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket there that nobody answers was left by a program that ended without closing it.
    // One that answers belongs to a running program (started without files): it keeps taking
    // files, and this one takes none.
    if (answers(channel)) {
        logInfo("instance: files opened by later starts go to the program that was running first");
        return;
    }
    if (channel.isEmpty())
        return;
    QLocalServer::removeServer(channel);
    if (!server_->listen(channel))
        logWarning("instance: files opened by later starts cannot be taken: " + server_->errorString().toStdString());
    QObject::connect(server_, &QLocalServer::newConnection, this, [this, opened = std::move(opened)] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // One message: the paths, one a line, ending with an empty line.
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, opened] {
                const QByteArray received = socket->peek(socket->bytesAvailable());
                if (received != "\n" && !received.endsWith("\n\n"))
                    return;
                socket->readAll();
                QStringList paths;
                for (const QByteArray& line : received.split('\n'))
                    if (!line.isEmpty())
                        paths << QString::fromUtf8(line);
                if (paths.isEmpty())
                    logInfo("instance: another start brings this program to the front");
                else
                    logInfo("instance: " + std::to_string(paths.size()) + " file(s) handed over by another start");
                socket->write(kTaken);
                socket->flush();
                if (opened)
                    opened(paths);
            });
        }
    });
}

RunningInstance::~RunningInstance() { server_->close(); }

void RunningInstance::stopTaking()
{
    if (!server_->isListening())
        return;
    server_->close();
    logInfo("instance: the program ends; later starts wait for it and open their files themselves");
}

QString RunningInstance::channelName(const std::filesystem::path& folder)
{
    // The folder as every start reaches it: a symbolic link or a path written another way names
    // the same channel.
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error)
        resolved = folder;
    const std::string inFolder = (resolved / kChannelFile).string();
    if (inFolder.size() <= kLongestSocketPath)
        return QString::fromStdString(inFolder);
    const std::string own = kPrivateTemporaryPrefix + std::to_string(::getuid());
    if (!privateFolder(own))
        return {};
    const QByteArray key = QCryptographicHash::hash(QByteArray::fromStdString(resolved.string()), QCryptographicHash::Sha256);
    return QString::fromStdString(own) + QStringLiteral("/") + QString::fromLatin1(key.toHex().left(24));
}

std::unique_ptr<DataFolderLock> RunningInstance::claimOrHandOver(const std::filesystem::path& folder,
                                                                  const QString& channel, const QStringList& paths,
                                                                  bool& handedOver)
{
    handedOver = false;
    const QDeadlineTimer deadline(kRunningTimeoutMs);
    bool waiting = false;
    for (;;) {
        if (std::unique_ptr<DataFolderLock> lock = DataFolderLock::tryLock(folder))
            return lock;
        if (!channel.isEmpty() && handOver(channel, paths)) {
            handedOver = true;
            return nullptr;
        }
        if (deadline.hasExpired())
            return nullptr;
        if (!waiting) {
            logInfo("instance: the program on this data folder is starting or ending; this start waits for it");
            waiting = true;
        }
        QThread::msleep(100);
    }
}

bool RunningInstance::handOver(const QString& channel, const QStringList& paths)
{
    QLocalSocket socket;
    socket.connectToServer(channel);
    if (!socket.waitForConnected(kHandOverTimeoutMs))
        return false;
    QByteArray message;
    for (const QString& path : paths)
        message += QFileInfo(path).absoluteFilePath().toUtf8() + '\n';
    message += '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(kHandOverTimeoutMs))
        return false;
    QByteArray answer;
    while (answer.size() < qsizetype(sizeof kTaken - 1) && socket.waitForReadyRead(kHandOverTimeoutMs))
        answer += socket.readAll();
    if (answer == kTaken)
        return true;
    // Still connected without an answer: the program is alive but busy, and the files wait in
    // its socket until it reads them. Starting a second program here would open them twice.
    if (socket.state() == QLocalSocket::ConnectedState) {
        logInfo("instance: the running program is busy; it opens the files when it is free");
        return true;
    }
    return false;
}

}  // namespace qv::shell
