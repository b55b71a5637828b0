// Starting the program while it already runs on the same data folder, from outside: the files
// (media, a library, or none) go to the running program and the new start ends, however the start
// reaches the folder; a lock and a socket left by a program that was killed do not stop the next
// start from running and taking files in turn; a busy program keeps its files and its channel; a
// start made while the program ends waits for it and runs itself.
#include "app/shell/DataFolderLock.h"
#include "app/shell/RunningInstance.h"
#include "platform/foundation/FileUtilities.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qv::shell {
namespace {

constexpr int kDeadlineMs = 30'000;

class RunningInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(runtime()));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A service address nothing answers on: the program starts without signing in.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        service = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
    }
    void TearDown() override
    {
        for (const auto& program : programs) {
            program->kill();
            program->waitForFinished();
        }
    }

    QString runtime() const { return home.filePath("run"); }
    QString dataFolder() const { return home.filePath("data/") + kBundleIdentifier; }

    // Where a start finds its data and runtime folders; an empty runtime folder is none set.
    struct Folders {
        QString dataHome;
        QString runtime;
    };

    // A start of the program on the test's home, with `files` on its command line.
    QProcess& start(const QStringList& files) { return start(files, {home.filePath("data"), runtime()}); }
    QProcess& start(const QStringList& files, const Folders& folders)
    {
        auto program = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (folders.runtime.isEmpty())
            environment.remove("XDG_RUNTIME_DIR");
        else
            environment.insert("XDG_RUNTIME_DIR", folders.runtime);
        environment.insert("XDG_DATA_HOME", folders.dataHome);
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::MergedChannels);
        program->start(QStringLiteral(QV_PROGRAM), QStringList{"--service", service} + files);
        EXPECT_TRUE(program->waitForStarted(kDeadlineMs));
        programs.push_back(std::move(program));
        return *programs.back();
    }

    // Waits until the program has said `text`; everything it said is kept in `said`.
    bool waitForOutput(QProcess& program, const QByteArray& text)
    {
        QElapsedTimer timer;
        timer.start();
        while (!said[&program].contains(text)) {
            if (timer.elapsed() > kDeadlineMs || program.state() == QProcess::NotRunning)
                return false;
            program.waitForReadyRead(100);
            said[&program] += program.readAll();
        }
        return true;
    }

    // The socket the program listens on for later starts, by its file's inode and change time
    // (a socket made again at once may take the inode just freed); empty for none.
    QString channelIdentity() const
    {
        struct stat status {};
        if (::stat(QDir(dataFolder()).filePath("running.socket").toLocal8Bit().constData(), &status) != 0 ||
            !S_ISSOCK(status.st_mode))
            return {};
        return QStringLiteral("%1@%2.%3")
            .arg(status.st_ino)
            .arg(status.st_ctim.tv_sec)
            .arg(status.st_ctim.tv_nsec, 9, 10, QLatin1Char('0'));
    }

    // Whether a program holds the lock of the data folder `folder`.
    static bool locked(const QString& folder) { return DataFolderLock::tryLock(folder.toStdString()) == nullptr; }

    static bool waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > kDeadlineMs)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    QTemporaryDir home;
    QString service;
    std::vector<std::unique_ptr<QProcess>> programs;
    std::map<QProcess*, QByteArray> said;
};

TEST_F(RunningInstanceTest, FilesOpenedWhileTheProgramRunsGoToTheRunningOne)
{
    QProcess& first = start({});
    ASSERT_TRUE(waitFor([&] { return !channelIdentity().isEmpty(); }));
    QProcess& second = start({"interview.wav", "b roll.mov"});
    ASSERT_TRUE(second.waitForFinished(kDeadlineMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitForOutput(first, "instance: 2 file(s) handed over by another start")) << said[&first].toStdString();

    // A library goes with the media; a start with nothing to open brings the running one to the
    // front. Neither runs a program of its own.
    QProcess& withLibrary = start({"take.wav", "Edit.fcpxml"});
    ASSERT_TRUE(withLibrary.waitForFinished(kDeadlineMs));
    EXPECT_EQ(withLibrary.exitCode(), 0);
    EXPECT_TRUE(waitForOutput(first, "instance: 2 file(s) handed over by another start")) << said[&first].toStdString();
    QProcess& empty = start({});
    ASSERT_TRUE(empty.waitForFinished(kDeadlineMs));
    EXPECT_EQ(empty.exitCode(), 0);
    EXPECT_TRUE(waitForOutput(first, "instance: another start brings this program to the front")) << said[&first].toStdString();

    // Killed, the first leaves its lock and its socket behind; the next start runs all the same
    // and takes the files of the one after it.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(kDeadlineMs));
    const QString stale = channelIdentity();
    ASSERT_FALSE(stale.isEmpty());
    QProcess& third = start({"aside.wav"});
    ASSERT_TRUE(waitFor([&] { return channelIdentity() != stale; }));
    QProcess& fourth = start({"closing.wav"});
    ASSERT_TRUE(fourth.waitForFinished(kDeadlineMs));
    EXPECT_EQ(fourth.exitCode(), 0);
    EXPECT_EQ(third.state(), QProcess::Running);
    EXPECT_TRUE(waitForOutput(third, "instance: 1 file(s) handed over by another start")) << said[&third].toStdString();
}

TEST_F(RunningInstanceTest, ABusyProgramStillTakesTheFilesAndAnotherStartNeverTakesItsChannel)
{
    QProcess& first = start({});
    ASSERT_TRUE(waitFor([&] { return !channelIdentity().isEmpty(); }));
    const QString channel = channelIdentity();

    // The first is too busy to answer for longer than a start waits (stopped here): the start
    // still ends, and no program of its own takes the files as well.
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);
    QProcess& third = start({"late take.wav"});
    const bool ended = third.waitForFinished(kDeadlineMs);
    ::kill(pid_t(first.processId()), SIGCONT);
    ASSERT_TRUE(ended) << "the start began a program of its own";
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(channelIdentity(), channel);
    EXPECT_TRUE(waitForOutput(first, "instance: 1 file(s) handed over by another start")) << said[&first].toStdString();
}

// A second start reaches the folder of the running program another way: through a symbolic link,
// with or without a runtime folder set (su, sudo -u, a remote shell), with a runtime folder it
// cannot write, or on a folder whose path is too long to name a socket by. Each finds the running
// program and hands its files over; none runs a program of its own.
TEST_F(RunningInstanceTest, EveryStartOnTheFolderFindsTheRunningProgramHoweverItReachesIt)
{
    const QString unwritable = home.filePath("read-only-run");
    ASSERT_TRUE(QDir().mkpath(unwritable));
    QFile::setPermissions(unwritable, QFile::ReadOwner | QFile::ExeOwner);
    const QString deep = home.filePath(QString(60, QLatin1Char('d')) + "/" + QString(30, QLatin1Char('e')));
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(QFile::link(home.filePath("real"), home.filePath("linked")));
    ASSERT_TRUE(QFile::link(deep, home.filePath("short")));
    ASSERT_TRUE(QDir().mkpath(home.filePath("real")));
    ASSERT_TRUE(QDir().mkpath(home.filePath("other-run")));
    QFile::setPermissions(home.filePath("other-run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    struct Case {
        const char* name;
        Folders first;
        Folders second;
    };
    const Case cases[] = {
        {"through a symbolic link", {home.filePath("real"), runtime()}, {home.filePath("linked"), runtime()}},
        {"no runtime folder for the second", {home.filePath("real"), runtime()}, {home.filePath("real"), {}}},
        {"no runtime folder for the first", {home.filePath("linked"), {}}, {home.filePath("real"), home.filePath("other-run")}},
        {"a runtime folder that cannot be written", {home.filePath("real"), unwritable}, {home.filePath("real"), unwritable}},
        {"a path too long for a socket's name", {deep, runtime()}, {home.filePath("short"), {}}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        QProcess& first = start({}, each.first);
        const QString folder = each.first.dataHome + "/" + kBundleIdentifier;
        ASSERT_TRUE(waitFor([&] { return locked(folder) || first.state() == QProcess::NotRunning; }));
        QProcess& second = start({"take one.wav"}, each.second);
        ASSERT_TRUE(second.waitForFinished(kDeadlineMs));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(waitForOutput(first, "instance: 1 file(s) handed over by another start")) << said[&first].toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
        first.kill();
        ASSERT_TRUE(first.waitForFinished(kDeadlineMs));
    }
}

// A start made while the program ends (its listening end closed, its lock still held through its
// last steps) is not told its files were taken: it waits for the end, then runs and takes the
// files of later starts itself. The ending program is played here by the test; the real program
// closes its listening end first when it ends.
TEST_F(RunningInstanceTest, AStartDuringTheRunningProgramsEndWaitsAndThenRunsItself)
{
    std::unique_ptr<DataFolderLock> ending = DataFolderLock::tryLock(dataFolder().toStdString());
    ASSERT_TRUE(ending && ending->held());
    {
        RunningInstance listening(RunningInstance::channelName(dataFolder().toStdString()), {});
        ASSERT_FALSE(channelIdentity().isEmpty());
        listening.stopTaking();
        EXPECT_TRUE(channelIdentity().isEmpty());
    }
    QProcess& next = start({"after the end.wav"});
    ASSERT_TRUE(waitForOutput(next, "this start waits for it")) << said[&next].toStdString();
    EXPECT_EQ(next.state(), QProcess::Running);
    ending.reset();

    ASSERT_TRUE(waitFor([&] { return !channelIdentity().isEmpty(); })) << said[&next].toStdString();
    QProcess& later = start({"later.wav"});
    ASSERT_TRUE(later.waitForFinished(kDeadlineMs));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(waitForOutput(next, "instance: 1 file(s) handed over by another start")) << said[&next].toStdString();

    // The real program, ended by the desktop, stops taking files before its last steps.
    ::kill(pid_t(next.processId()), SIGTERM);
    ASSERT_TRUE(next.waitForFinished(kDeadlineMs));
    EXPECT_EQ(next.exitCode(), 0);
    said[&next] += next.readAll();
    EXPECT_TRUE(said[&next].contains("the program ends; later starts wait for it")) << said[&next].toStdString();
}

}  // namespace
}  // namespace qv::shell
