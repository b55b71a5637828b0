// What the running program says when its service is full or refuses it, against a service of
// the test's own: a connection given up to a newcomer says the service is full and comes back by
// itself, and a sign-up past its address's limit shows the service's own sentence and wait.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "app/widgets/QVStringPopover.h"
#include "model/OpenFileQueries.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/QtDispatcher.h"
#include "platform/media/tests/TestMedia.h"
#include "platform/rtdb/DatabaseClient.h"
#include "platform/rtdb/RemoteConnection.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

constexpr const char* kPassword = "Secret-password-1";

class ServiceFullTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    }

    void TearDown() override
    {
        others.clear();
        shell.reset();
        service.reset();
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // The service, holding at most `databaseConnections` signed-in connections and making at most
    // `signUps` accounts an hour from one address, and the program started against it.
    void start(int databaseConnections, int signUps)
    {
        hub::HubServer::Options options;
        options.dataFolder = (home.path() + "/service").toStdString();
        options.hashIterations = 1000;
        options.maxDatabaseConnections = databaseConnections;
        options.signUpsPerAddressPerHour = signUps;
        service = std::make_unique<hub::testing::RunningService>(options);
        preferences = std::make_unique<Preferences>(home.path() + "/config");
        shell = std::make_unique<ApplicationShell>(
            queue, *preferences,
            LaunchConfiguration::fromArguments(
                {"quorvantelle", "--service", QStringLiteral("http://127.0.0.1:%1/").arg(service->port())}));
        shell->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return shell->auth() != nullptr && shell->signIn() != nullptr; }));
    }

    AppDelegate& ad() { return shell->ad(); }

    // A token of the account of `email`, signed in over HTTP as another copy of the program would.
    std::string signInOverHttp(const std::string& email)
    {
        const std::string answer = hub::testing::http(service->port(), "POST", "/auth/sign-in",
                                                      R"({"email":")" + email + R"(","password":")" + kPassword + R"("})");
        // The status, a space, then the body.
        EXPECT_EQ(answer.substr(0, 3), "200") << answer;
        return QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(4)))
            .object()
            .value("token")
            .toString()
            .toStdString();
    }

    // Another database client in this process, signed in with `token`.
    DatabaseClient& connectOther(const std::string& token)
    {
        others.push_back(std::make_unique<DatabaseClient>(
            std::make_unique<RemoteConnection>(RemoteConnection::Options{service->url(), token}), queue, DatabaseClient::Options{}));
        return *others.back();
    }

    // The message box saying `text` open anywhere, the application-modal ones too (a small
    // display has its own warning beside it).
    static QMessageBox* boxSaying(const QString& text)
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            QList<QMessageBox*> boxes = top->findChildren<QMessageBox*>();
            if (auto* box = qobject_cast<QMessageBox*>(top))
                boxes << box;
            for (QMessageBox* box : boxes)
                if (box->isVisible() && box->text() == text)
                    return box;
        }
        return nullptr;
    }

    // The whole screen to QV_SCREENSHOT_DIR as `name`.png, when it is set.
    static void screenshot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QApplication::processEvents();
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png"));
    }

    // What the pending list's warning button says in its popover, seen as `shot`.
    QString pendingWarning(const QString& shot)
    {
        QToolButton* warning = shell->pendingList().errorButton();
        EXPECT_TRUE(waitFor([&] { return warning->isVisible(); }));
        warning->click();
        auto* popover = dynamic_cast<QVStringPopover*>(shell->pendingList().errorPopover());
        const QString text = popover ? popover->text() : QString();
        screenshot(shot);
        if (popover)
            warning->click();
        return text;
    }

    QTemporaryDir home;
    QByteArray previousDataHome;
    QtDispatcher queue;
    std::unique_ptr<hub::testing::RunningService> service;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<ApplicationShell> shell;
    std::vector<std::unique_ptr<DatabaseClient>> others;
};

// The program's account holds a second connection, in use, and the service is full: a newcomer
// takes the program's connection, idle longest. The program says the service is full and that it
// reconnects by itself, not that there is no internet, and does so once a place is free.
TEST_F(ServiceFullTest, AConnectionGivenUpToANewcomerSaysTheServiceIsFullAndComesBack)
{
    start(2, 20);
    shell->auth()->createUser("ann@example.com", kPassword, {});
    ASSERT_TRUE(waitFor([&] { return ad().isLoggedIn && ad().currentMode == 1 && ad().isConnected; }));
    service->serviceWrite("users/" + ad().currentUser->uid + "/status", 30);
    ASSERT_TRUE(waitFor([&] { return ad().userStatus == 30; }));
    shell->openFiles({QString::fromStdString(test::testMedia("tone.wav"))});
    ASSERT_TRUE(waitFor([&] { return ad().filesPending.size() == 1; }));

    DatabaseClient& second = connectOther(signInOverHttp("ann@example.com"));
    bool written = false;
    second.reference("users/" + ad().currentUser->uid + "/second_copy").setValue(true, [&](const DatabaseResult& error) {
        written = !error;
    });
    ASSERT_TRUE(waitFor([&] { return written; }));

    connectOther(service->signUp("bob@example.com"));
    ASSERT_TRUE(waitFor([&] { return !ad().isConnected; }));
    EXPECT_TRUE(ad().serviceIsFull);
    shell->window().resize(1440, 900);
    EXPECT_EQ(pendingWarning("service-full-01-files-screen"), "File(s) cannot be transcribed yet:\nthe service is full and reconnects by itself");
    EXPECT_EQ(viewingOnlyReason(ad()),
              "The service is full at the moment and reconnects by itself.\nTranscripts can be viewed but not edited until then.");

    // Bob goes: the program takes the place back by itself.
    others.pop_back();
    ASSERT_TRUE(waitFor([&] { return ad().isConnected; }));
    EXPECT_FALSE(ad().serviceIsFull);
    EXPECT_EQ(viewingOnlyReason(ad()).section('\n', 0, 0), "No internet connection was found.");
}

// One sign-up an hour from this address: the program's is the second, and its alert gives the
// service's sentence with the wait instead of asking to check the details.
TEST_F(ServiceFullTest, ASignUpPastTheAddressLimitShowsTheServicesSentenceAndWait)
{
    start(0, 1);
    const std::string first = hub::testing::http(service->port(), "POST", "/auth/sign-up",
                                                 R"({"email":"first@example.com","password":"long enough"})");
    ASSERT_EQ(first.substr(0, 3), "200") << first;

    shell->window().resize(1440, 900);
    ASSERT_TRUE(waitFor([&] { return shell->window().isVisible(); }));
    fillInSignUp(*shell->signIn(), "second@example.com", kPassword);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = boxSaying("Account could not be created")) != nullptr; }));
    screenshot("service-full-02-sign-up-limit");
    EXPECT_EQ(box->informativeText(),
              "This address has made as many accounts within the hour as one address may (1). Try again in 60 minutes.");
    EXPECT_FALSE(ad().isLoggedIn);
}

}  // namespace
}  // namespace qv::shell
