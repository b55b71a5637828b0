// The program's own state with its disk full: a settings write that does not fit leaves the
// settings file as it was, whole, and the next start reads every setting back. The full disk is a
// limit on the size of any file the started program writes (RLIMIT_FSIZE, its signal ignored): a
// write past it fails as one on a full disk does, with no privilege needed to make one.
#include "app/shell/tests/EndToEndSupport.h"
#include "model/AppDelegate.h"
#include "model/LocalFileData.h"
#include "model/QVMediaFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

namespace qv::shell::full_disk {
namespace {

class FullDiskEndToEnd : public ProgramOnService {
protected:
    QString settingsFolder() const { return home.path() + "/program-config/Quorvantelle"; }
    QString settingsFile() const { return settingsFolder() + "/preferences.json"; }

    // The settings of a user with many files located on this computer, and no system identifier
    // yet: the program's start writes one.
    void locateManyFiles(int count)
    {
        Preferences settings(settingsFolder());
        AppDelegate ad;
        for (int i = 0; i < count; ++i) {
            auto located = std::make_shared<QVMediaFile>();
            located->url = QUrl::fromLocalFile(QStringLiteral("/media/projects/interview %1.wav").arg(i));
            LocalFileData(ad, settings).saveLocalDataForFileUUID(QStringLiteral("FILE%1").arg(i, 28, 10, QLatin1Char('0')),
                                                                 false, true, -1, -1, {located}, -1);
        }
    }

    ProgramStart onItsOwnData() const
    {
        ProgramStart how;
        how.environment = {{"XDG_DATA_HOME", home.path() + "/program-data"}};
        return how;
    }

    QByteArray settingsBytes() const
    {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(FullDiskEndToEnd, ASettingsWriteThatDoesNotFitLeavesTheOldFileWhole)
{
    // Small enough for a writer to hold it all in its buffer until the end, where a full disk is
    // easiest to miss.
    locateManyFiles(30);
    const QByteArray before = settingsBytes();
    ASSERT_GT(before.size(), 2048);
    ASSERT_FALSE(QJsonDocument::fromJson(before).object().contains("QVSystemID"));

    // A quarter of the settings file fits on the disk.
    ProgramStart full = onItsOwnData();
    const rlim_t room = static_cast<rlim_t>(before.size() / 4);
    full.inChild = [room] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    QProcess& program = startProgram(full);
    // Its first settings write is behind it when it takes SIGTERM on its main loop, through the
    // handler it has from just before.
    ASSERT_TRUE(waitFor([&] { return catchesSignal(program.processId(), SIGTERM); }));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(static_cast<int>(kStepDeadline * 1000)));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(settingsBytes().toStdString(), before.toStdString());
    EXPECT_TRUE(QDir(settingsFolder()).entryList(QDir::Files | QDir::Hidden).filter("preferences").size() == 1)
        << QDir(settingsFolder()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();

    // With room again, the next start reads every setting back and adds its own.
    QProcess& next = startProgram(onItsOwnData());
    ASSERT_TRUE(waitFor([&] { return QJsonDocument::fromJson(settingsBytes()).object().contains("QVSystemID"); }))
        << programLog(2).toStdString();
    ::kill(static_cast<pid_t>(next.processId()), SIGTERM);
    ASSERT_TRUE(next.waitForFinished(static_cast<int>(kStepDeadline * 1000)));
    EXPECT_FALSE(programLog(2).contains("cannot be parsed")) << programLog(2).toStdString();
    QJsonObject after = QJsonDocument::fromJson(settingsBytes()).object();
    after.remove("QVSystemID");
    QJsonObject old = QJsonDocument::fromJson(before).object();
    for (auto entry = old.begin(); entry != old.end(); ++entry)
        EXPECT_EQ(after.value(entry.key()), entry.value()) << entry.key().toStdString();
}

}  // namespace
}  // namespace qv::shell::full_disk
