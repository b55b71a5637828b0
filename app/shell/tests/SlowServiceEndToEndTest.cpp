// The program's start when the service is slow to answer or not there, in its window on an X
// display: a sign-in remembered from an earlier run, checked with a service two seconds away
// each way, holds neither the window nor shows a problem that did not happen; and on the very
// first start with no service, the banner that says so is not hidden by the first-launch page.
#include "app/shell/tests/DelayingProxy.h"
#include "app/shell/tests/EndToEndSupport.h"

#include "app/shell/MainWindow.h"
#include "app/widgets/QVFilesViewController.h"
#include "model/AppDelegate.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/media/tests/TestMedia.h"
#include "platform/rtdb/Auth.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTimer>

namespace qv::shell {
namespace {

// How long the far service takes each way, milliseconds: longer than the program's wait for a
// connection to be taken, so that a start that waits on the service in the window's thread
// shows it.
constexpr int kFarAway = 2000;

class SlowServiceEndToEnd : public ProgramOnService {
protected:
    void SetUp() override
    {
        previousDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        ProgramOnService::SetUp();
    }

    void TearDown() override
    {
        ProgramOnService::TearDown();
        qputenv("XDG_DATA_HOME", previousDataHome);
    }

    // The program as it starts against `http`, its reports of service problems collected.
    void startAgainst(const QString& http)
    {
        shell = std::make_unique<ApplicationShell>(queue, *preferences,
                                                   LaunchConfiguration::fromArguments({"quorvantelle", "--service", http}));
        shell->setObservers({{}, [this](const QString& message) { problems << message; }});
        shell->window().resize(1280, 800);
        shell->applicationDidFinishLaunching();
    }

    // The sign-in of `email` as the program keeps it between runs.
    void rememberSignIn(const std::string& email)
    {
        std::string uid;
        const std::string token = service->signUp(email, &uid);
        const QString file = QString::fromStdString(Auth::defaultStateFile().string());
        QDir().mkpath(QFileInfo(file).path());
        QFile kept(file);
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write(QJsonDocument(QJsonObject{{"uid", QString::fromStdString(uid)},
                                             {"email", QString::fromStdString(email)},
                                             {"verified", true},
                                             {"token", QString::fromStdString(token)}})
                       .toJson());
        storeTranscribedFile(*service, uid, "SLOWSERVICE000000000000000000001", "Far away",
                             QString::fromStdString(test::testMedia("sine10.mp3")),
                             oneRangeTranscript({"one", "two", "three"}, 500, "Speaker 1"));
        preferences->setObject("QVHasViewedOnboarding", true);
    }

    QStringList problems;
    QByteArray previousDataHome;
};

TEST_F(SlowServiceEndToEnd, ARememberedSignInOnAFarServiceHoldsNoWindowAndShowsNoFalseProblem)
{
    rememberSignIn("far@example.com");
    ASSERT_FALSE(HasFatalFailure());
    DelayingProxy proxy(service->port(), kFarAway);

    // The window's loop turns all along the start: it never stands still for as long as one
    // trip to the service takes, which it would if anything waited on the service in it.
    QElapsedTimer clock;
    qint64 lastTurn = 0;
    qint64 longestStill = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] {
        longestStill = std::max(longestStill, clock.elapsed() - lastTurn);
        lastTurn = clock.elapsed();
    });
    clock.start();
    turns.start(20);
    startAgainst(QStringLiteral("http://127.0.0.1:%1/").arg(proxy.port()));
    ASSERT_TRUE(waitFor([&] { return shell->auth() != nullptr; }, kStepDeadline));
    EXPECT_TRUE(shell->validateMenuItem("showPreferences:", 0).enabled);

    // The account comes up with its file; no problem was shown on the way, and none shows.
    AppDelegate& ad = shell->ad();
    ASSERT_TRUE(waitFor([&] { return ad.isLoggedIn && ad.currentMode == 1 && shell->filesList().filesSearchResults().size() == 1; },
                        4 * kStepDeadline));
    // A trip is both ways; a turn held up by a loaded machine is far shorter than that.
    EXPECT_LT(longestStill, 2 * kFarAway) << "the window stood still while the service was asked";
    EXPECT_TRUE(problems.isEmpty()) << problems.join(" / ").toStdString();
    EXPECT_FALSE(shell->window().retryButton()->isVisible());
    EXPECT_EQ(ad.currentUser->email, "far@example.com");
}

TEST_F(SlowServiceEndToEnd, TheFirstStartWithNoServiceShowsItsProblemAboveTheFirstLaunchPage)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();

    startAgainst(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    auto* page = shell->window().findChild<QTextBrowser*>("onboardingWebView");
    ASSERT_NE(page, nullptr) << "no first-launch page";
    QPushButton* retry = shell->window().retryButton();
    ASSERT_TRUE(waitFor([&] { return retry->isVisible(); }));
    auto* banner = shell->window().findChild<QLabel*>("serviceProblem");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->text().endsWith("cannot be reached.")) << banner->text().toStdString();
    // What a person sees at the banner's middle and at Retry is the banner and Retry, not the page.
    QApplication::processEvents();
    for (QWidget* shown : {static_cast<QWidget*>(banner), static_cast<QWidget*>(retry)}) {
        const QPoint middle = shown->mapTo(&shell->window(), shown->rect().center());
        QWidget* top = shell->window().childAt(middle);
        EXPECT_TRUE(top == shown || shown->isAncestorOf(top)) << shown->objectName().toStdString() << " is under "
                                                             << (top ? top->objectName().toStdString() : "nothing");
    }
    EXPECT_TRUE(page->isVisible());
    shell->window().grab().save(shots + "/first-start-without-service.png");

    // Reached later, the banner goes and the page covers the window's pages as before.
    hub::HubServer::Options options;
    options.dataFolder = (home.path() + "/late-service").toStdString();
    options.port = port;
    options.hashIterations = 1000;
    hub::testing::RunningService late(options);
    retry->click();
    ASSERT_TRUE(waitFor([&] { return shell->signIn() != nullptr && !banner->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return page->geometry().top() == shell->window().tabView()->mapTo(&shell->window(), QPoint()).y(); }));
    shell.reset();
}

}  // namespace
}  // namespace qv::shell
