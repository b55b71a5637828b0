// The program signed in to a service that goes away, killed, stopped or frozen: the window says
// within moments (a frozen one within its pings' time-out) that the service cannot be reached, and once the service is back on its address the
// program reconnects by itself and the bar goes.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"

#include <QLabel>
#include <QProcess>

#include <csignal>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

class LostServiceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        shots = qEnvironmentVariable("QV_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
        QDir().mkpath(shots);
        startService();
        ASSERT_NE(port, 0);
        preferences = std::make_unique<Preferences>(home.path() + "/config");
        shell = std::make_unique<ApplicationShell>(
            queue, *preferences,
            LaunchConfiguration::fromArguments({"quorvantelle", "--service", QStringLiteral("http://127.0.0.1:%1/").arg(port)}));
        shell->window().resize(1200, 760);
        shell->applicationDidFinishLaunching();
        ASSERT_TRUE(waitFor([&] { return shell->auth() != nullptr; }));
        shell->auth()->createUser("gone@example.com", "secret-password", {});
        AppDelegate& ad = shell->ad();
        ASSERT_TRUE(waitFor([&] { return ad.currentMode == 1 && ad.isConnected; }));
        banner = shell->window().findChild<QLabel*>("serviceProblem");
        ASSERT_NE(banner, nullptr);
    }

    void TearDown() override
    {
        shell.reset();
        if (hub.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(hub.processId()), SIGCONT);
            hub.kill();
            hub.waitForFinished();
        }
    }

    // The service program on its data folder, on the port it had before once it has one.
    void startService()
    {
        port = hub::testing::startProgram(hub, QV_HUB_PROGRAM, home.path() + "/service", 1024, 1024, false, port);
    }

    QTemporaryDir home;
    QString shots;
    QtDispatcher queue;
    QProcess hub;
    quint16 port = 0;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<ApplicationShell> shell;
    QLabel* banner = nullptr;
};

TEST_F(LostServiceEndToEnd, TheWindowSaysTheServiceIsGoneAndClearsOnceItIsBack)
{
    AppDelegate& ad = shell->ad();
    const auto restart = [&] {
        const quint16 before = port;
        startService();
        ASSERT_EQ(port, before);
    };
    const auto signal = [&](int number) { ::kill(static_cast<pid_t>(hub.processId()), number); };
    // Killed or stopped, the service's end closes the line; frozen, it goes silent without a
    // word, and only its unanswered pings tell.
    const struct {
        const char* how;
        std::function<void()> end;
        std::function<void()> back;
    } ends[] = {
        {"killed",
         [&] {
             hub.kill();
             ASSERT_TRUE(hub.waitForFinished(int(kStepDeadline * 1000)));
         },
         restart},
        {"stopped",
         [&] {
             hub.terminate();
             ASSERT_TRUE(hub.waitForFinished(int(kStepDeadline * 1000)));
         },
         restart},
        {"frozen", [&] { signal(SIGSTOP); }, [&] { signal(SIGCONT); }},
    };
    for (const auto& way : ends) {
        SCOPED_TRACE(way.how);
        EXPECT_FALSE(banner->isVisible());
        way.end();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] { return banner->isVisible(); }));
        EXPECT_EQ(banner->text(), QStringLiteral("The service at http://127.0.0.1:%1/ cannot be reached.").arg(port));
        EXPECT_TRUE(shell->window().retryButton()->isVisible());
        EXPECT_FALSE(ad.isConnected);
        shell->window().grab().save(shots + "/service-" + way.how + ".png");

        // Back on its address: the program finds it by itself, without Retry.
        way.back();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] { return ad.isConnected && !banner->isVisible(); }));
        EXPECT_FALSE(shell->window().retryButton()->isVisible());
    }
}

// Retry while the service is still gone takes the bar away only until the line is found still
// down; signing out leaves nothing to reach.
TEST_F(LostServiceEndToEnd, RetryWhileGoneShowsTheBarAgainAndSigningOutTakesItAway)
{
    hub.kill();
    ASSERT_TRUE(hub.waitForFinished(int(kStepDeadline * 1000)));
    ASSERT_TRUE(waitFor([&] { return banner->isVisible(); }));
    shell->window().retryButton()->click();
    EXPECT_FALSE(banner->isVisible());
    ASSERT_TRUE(waitFor([&] { return banner->isVisible(); }));

    shell->auth()->signOut();
    ASSERT_TRUE(waitFor([&] { return !shell->ad().isLoggedIn && !banner->isVisible(); }));
}

}  // namespace
}  // namespace qv::shell
