/*
 * Checks the log-out controller. With no pending imports it signs out at once; with some it first
 * asks through the fake's log-out sheet. Either way a completed log-out clears the account's
 * preferences and its cache folder. The fixture fills four preferences with "kept" and puts a file
 * in the cache, which accountDataLeft looks for afterwards, while QVSystemID is expected to
 * survive. Later tests cover per-account pending files in the cache and a cache folder that cannot
 * be changed.
 */
#include "ShellFixture.h"

#include "model/QVFilePending.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class LogOutTest : public ShellFixture {
protected:
    LogOutTest() : mac(addComputer("SYSA"))
    {
        // QVSystemID is filled too, but accountDataLeft leaves it out, since it must outlive the
        // log-out.
        for (const char* key : {"QVUserEmail", "QVUserID", "QVUserName", "QVSystemID"})
            mac.preferences.setObject(key, QStringLiteral("kept"));
        // A nested file, so only a recursive removal clears the folder.
        QDir().mkpath(mac.shell.logOut.firebaseCachePath() + "/account");
        QFile cache(mac.shell.logOut.firebaseCachePath() + "/account/tree.db");
        EXPECT_TRUE(cache.open(QIODevice::WriteOnly));
    }
    bool accountDataLeft()
    {
        // True while anything of the account remains: the cache folder itself, or any of the three
        // user preferences.
        return QFileInfo::exists(mac.shell.logOut.firebaseCachePath()) ||
               !mac.preferences.objectForKey("QVUserEmail").isAbsent() || !mac.preferences.objectForKey("QVUserID").isAbsent() ||
               !mac.preferences.objectForKey("QVUserName").isAbsent();
    }

    Computer& mac;
};

TEST_F(LogOutTest, WithoutImportedFilesItSignsOutAtOnceAndLeavesNoAccountData)
{
    mac.shell.logOut.logOut();
    EXPECT_TRUE(mac.services.logOutQuestion.isEmpty());
    EXPECT_EQ(mac.services.count("finishEditingIfNecessary"), 1);
    EXPECT_EQ(mac.services.count("transitionToLogIn"), 1);
    EXPECT_FALSE(accountDataLeft());
    EXPECT_EQ(mac.preferences.stringForKey("QVSystemID").value_or(QString()), "kept");
    // The session-stats flag is reset as well.
    EXPECT_FALSE(mac.ad.hasLoggedSessionStats);
}

TEST_F(LogOutTest, ImportedFilesAskFirst)
{
    // Both forms are checked exactly, line breaks included.
    EXPECT_EQ(qv::LogOutController::logOutMessage(1), "You have 1 imported file.\n\nAre you sure you want to log out?");
    EXPECT_EQ(qv::LogOutController::logOutMessage(3), "You have 3 imported files.\nAre you sure you want to log out?");

    mac.ad.filesPending = {std::make_shared<QVFilePending>(), std::make_shared<QVFilePending>()};
    // Answering no keeps everything: account data, imports, and the screen.
    mac.services.logOutAnswer = false;
    mac.shell.logOut.logOut();
    EXPECT_EQ(mac.services.logOutQuestion, qv::LogOutController::logOutMessage(2));
    EXPECT_TRUE(accountDataLeft());
    EXPECT_EQ(mac.ad.filesPending.size(), 2u);
    EXPECT_EQ(mac.services.count("transitionToLogIn"), 0);

    // A yes on the second attempt completes the log-out.
    mac.services.logOutAnswer = true;
    mac.shell.logOut.logOut();
    EXPECT_FALSE(accountDataLeft());
    EXPECT_EQ(mac.services.count("transitionToLogIn"), 1);
}

// The writes another account left on this computer for its own next sign-in here outlive this
// account's log-out, whole; what the folder kept of this account goes with it.
TEST_F(LogOutTest, TheWritesAnotherAccountLeftHereOutliveTheLogOut)
{
    const QString cache = mac.shell.logOut.firebaseCachePath();
    // Another account's pending writes, which must survive byte for byte.
    const QByteArray theirs = "[[\"users/UID2/name\",\"Ann\"]]\n";
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(cache + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("cache.json", "{}");
    // The first line names UID1, the account logging out, so this file goes.
    write("pending.jsonl", "{\"account\":\"UID1\"}\n[[\"users/UID1/name\",\"Eve\"]]\n");
    write("pending-UID1.jsonl", "[[\"users/UID1/age\",7]]\n");
    write("pending-UID2.jsonl", theirs);

    mac.shell.logOut.logOut();
    EXPECT_EQ(mac.services.count("transitionToLogIn"), 1);
    // Only the other account's file is left. Hidden entries are listed too, so no stray file
    // escapes the check.
    EXPECT_EQ(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"pending-UID2.jsonl"});
    QFile kept(cache + "/pending-UID2.jsonl");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), theirs);
}

TEST_F(LogOutTest, AMissingOrReadOnlyCacheIsLeftAloneAndTheLogOutCompletes)
{
    // The super-user may write anywhere, so only others can see a read-only cache.
    if (::geteuid() != 0) {
        const QByteArray cache = QFile::encodeName(mac.shell.logOut.firebaseCachePath());
        // Mode 0500 allows read and search only, so entries inside cannot be deleted.
        ASSERT_EQ(::chmod(cache.constData(), 0500), 0);
        mac.shell.logOut.logOut();
        // The cache file is still there, because its folder cannot be changed.
        EXPECT_TRUE(QFileInfo::exists(mac.shell.logOut.firebaseCachePath() + "/account/tree.db"));
        ::chmod(cache.constData(), 0700);
    }
    // Now the folder is gone entirely, and the log-out must still reach the log-in screen.
    QDir(mac.shell.logOut.firebaseCachePath()).removeRecursively();
    mac.services.calls.clear();
    mac.shell.logOut.logOut();
    EXPECT_EQ(mac.services.count("transitionToLogIn"), 1);
}

}  // namespace
