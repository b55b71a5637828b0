// Every address the program opens in the browser (the sign-in screen's terms and privacy
// links, Buy Minutes, the Help menu and Close Account) is a page of the program's own service;
// minutes the operator grants show in the account button, and Close Account, finished on its
// page, deletes the account. Forgot Password leads to a page that sets a new password, and the
// sign-in screen tells of an address of a banned domain. A computer's presence left from before
// the service restarted keeps no file from being edited.
#include "app/shell/tests/EndToEndSupport.h"
#include "app/shell/tests/OpenedUrls.h"
#include "app/shell/ToolbarLayout.h"
#include "model/QVFile.h"
#include "platform/foundation/tests/LogCapture.h"
#include "platform/rtdb/PushIdGenerator.h"
#include "services/hub/MinuteGrants.h"
#include "services/transcriber/TranscriptRecord.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScreen>
#include <QTest>
#include <QUrlQuery>

namespace qv::shell {
namespace {

// A visible message box on any window.
QMessageBox* openSheet()
{
    // Returns the first box that openMessageBox finds, visiting windows in the order
    // QApplication::topLevelWidgets gives them.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (QMessageBox* box = openMessageBox(window))
            return box;
    // nullptr while no window shows a box, which the waitFor loops below treat as not yet.
    return nullptr;
}

// Matches the exact text of a visible push button in any top-level window, so a closed popover or
// pane whose button still exists is not matched.
QPushButton* buttonTitled(const QString& title)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == title && button->isVisible())
                return button;
    // nullptr until the button exists and is shown, so tests can poll for popovers and preference
    // panes that are built after a click.
    return nullptr;
}

// Each test sets up its account through the service, launches the shell and drives the real
// window, using the service, shell, home and shots of ProgramOnService.
class AccountPagesEndToEnd : public ProgramOnService {
protected:
    // What the browser would be answered at `url`: "<status> <body>".
    std::string fetch(const QUrl& url, const std::string& method = "GET", const std::string& body = {})
    {
        // Path and query stay percent-encoded so the request carries what the browser would send;
        // scheme, host and port are dropped because the request always goes to service->port().
        std::string target = url.path(QUrl::FullyEncoded).toStdString();
        if (url.hasQuery())
            target += "?" + url.query(QUrl::FullyEncoded).toStdString();
        // The answer starts with the status and a space, so callers compare its first four
        // characters with "200 " or "400 ".
        return hub::testing::http(service->port(), method, target, body);
    }
    void expectPageOfTheService(const QUrl& url, const std::string& shows)
    {
        // EXPECT rather than ASSERT, so one wrong address still lets the remaining addresses be
        // checked and reported.
        EXPECT_EQ(url.host(), "127.0.0.1") << url.toString().toStdString();
        EXPECT_EQ(url.port(), service->port()) << url.toString().toStdString();
        // Fetching proves the page exists: status 200, an HTML document and the expected text; the
        // first 200 characters go into the failure message.
        const std::string answer = fetch(url);
        EXPECT_EQ(answer.substr(0, 4), "200 ") << url.toString().toStdString() << ": " << answer.substr(0, 200);
        EXPECT_NE(answer.find("<!DOCTYPE html>"), std::string::npos) << url.toString().toStdString();
        EXPECT_NE(answer.find(shows), std::string::npos) << url.toString().toStdString();
    }

    // Ann Lee's account on the service, verified and named; her uid.
    std::string annOnTheService()
    {
        // signUp fills uid; the serviceWrite then sets the user record's fields, including a
        // balance of 20 minutes that the grant below raises to 120.
        std::string uid;
        service->signUp("ann.lee@example.com", &uid);
        service->serviceWrite("users/" + uid, DatabaseValue::map({{"status", DatabaseValue(30)},
                                                                  {"first_name", DatabaseValue("Ann")},
                                                                  {"last_name", DatabaseValue("Lee")},
                                                                  {"email", DatabaseValue("ann.lee@example.com")},
                                                                  {"mins_bal", DatabaseValue(20)}}));
        return uid;
    }
    void launch()
    {
        // A known window size keeps the screenshots alike and stays above the 1280x800 minimum
        // that brings the display warning.
        shell->window().resize(1440, 900);
        shell->applicationDidFinishLaunching();
        // Launch counts as done only when the sign-in screen, the auth object and the visible
        // window all exist.
        ASSERT_TRUE(waitFor([&] { return shell->signIn() != nullptr && shell->auth() != nullptr && shell->window().isVisible(); }));
    }

    // Collects each address the program asks the browser to open; the tests index opened.urls in
    // click order.
    OpenedUrls opened;
};

TEST_F(AccountPagesEndToEnd, EveryAddressTheProgramOpensIsAPageOfItsServiceAndCloseAccountClosesIt)
{
    // The uid is checked later in the Buy Minutes link's query and when the account must be gone.
    const std::string uid = annOnTheService();
    launch();

    // The sign-in screen's terms and privacy links, shown for a new address.
    QVAuthViewController* signIn = shell->signIn();
    // A new address switches the screen to account creation, where the terms and privacy buttons
    // are clicked.
    signIn->emailTextField()->setText("new.person@example.com");
    signIn->continueButton()->click();
    ASSERT_TRUE(waitFor([&] { return signIn->mode() == QVAuthViewController::kModeCreateAccount; }));
    signIn->termsOfServiceButton()->click();
    signIn->privacyPolicyButton()->click();
    // Two addresses so far, one per button, in the order clicked.
    ASSERT_EQ(opened.urls.size(), 2u);
    expectPageOfTheService(opened.urls[0], "<h1>Terms of Service</h1>");
    expectPageOfTheService(opened.urls[1], "<h1>Privacy Policy</h1>");

    // Signs in through the auth object directly with the password given at sign-up, instead of
    // typing it.
    shell->auth()->signIn("ann.lee@example.com", "secret-password", {});
    ASSERT_TRUE(waitFor([&] { return shell->ad().isLoggedIn && shell->ad().currentMode == 1
                                && !shell->ad().userEmailAddress.isEmpty(); }));

    // Buy Minutes in the account popover, and the Help menu.
    shell->window().accountButton()->click();
    // The popover is built after the click, so its button is polled for.
    ASSERT_TRUE(waitFor([&] { return buttonTitled("Buy Minutes") != nullptr; }));
    buttonTitled("Buy Minutes")->click();
    ASSERT_EQ(opened.urls.size(), 3u);
    // The Buy Minutes page names the operator's --grant-minutes command and carries the signed-in
    // uid as its uid query item.
    expectPageOfTheService(opened.urls[2], "--grant-minutes");
    EXPECT_EQ(QUrlQuery(opened.urls[2]).queryItemValue("uid").toStdString(), uid);
    // The operator grants minutes as the page says (the request `qv-hub --grant-minutes` sends);
    // the account button shows the new balance.
    QNetworkAccessManager network;
    QNetworkRequest grant(QUrl(QStringLiteral("http://127.0.0.1:%1/operator/grant-minutes").arg(service->port())));
    // The operator code comes from MinuteGrants for the service's data folder, home/service; the
    // grant names the account by email, not uid.
    grant.setRawHeader("Authorization", "Operator " + hub::MinuteGrants::operatorCode((home.path() + "/service").toStdString()));
    QNetworkReply* granted = network.post(grant, R"({"email":"ann.lee@example.com","minutes":100})");
    ASSERT_TRUE(waitFor([&] { return granted->isFinished(); }));
    EXPECT_EQ(granted->error(), QNetworkReply::NoError) << granted->readAll().toStdString();
    // 20 starting minutes plus 100 granted gives 120; the balance reaches the program through the
    // service, so the test waits for it.
    EXPECT_TRUE(waitFor([&] { return shell->ad().userBalance == 120; }));
    EXPECT_EQ(shell->window().accountButton()->text(), accountButtonTitle("Ann", "Lee", 120, false));
    // Lets pending paint events run so the grab shows the new title.
    QApplication::processEvents();
    EXPECT_TRUE(shell->window().grab().save(shots + "/minutes-granted.png"));
    // Each Help menu selector paired with the text its page must show; the ticket page must show
    // the signed-in address.
    const std::pair<const char*, const char*> help[] = {{"showSupportArticles:", "<h1>Help</h1>"},
                                                        {"showVideoTutorials:", "<h1>Video Tutorials</h1>"},
                                                        {"submitNewTicket:", "ann.lee@example.com"}};
    // Validation sets each item's enabled state, so it runs before the items are checked and
    // triggered.
    shell->window().validateAllMenus();
    for (const auto& [action, shows] : help) {
        QAction* item = shell->window().action(action);
        ASSERT_NE(item, nullptr) << action;
        ASSERT_TRUE(item->isEnabled()) << action;
        item->trigger();
        ASSERT_FALSE(opened.urls.empty());
        expectPageOfTheService(opened.urls.back(), shows);
    }
    // Two sign-in links, Buy Minutes and three Help items make six addresses.
    ASSERT_EQ(opened.urls.size(), 6u);

    // Close Account in the preferences logs out and opens the service's page; its form closes
    // the account.
    shell->performAction("showPreferences:", 0);
    ASSERT_TRUE(waitFor([&] { return buttonTitled("Close Account…") != nullptr; }));
    buttonTitled("Close Account…")->click();
    ASSERT_TRUE(waitFor([&] { return openSheet() != nullptr; }));
    // Continue on the sheet logs out and opens the close-account page, the seventh address.
    pressButton(openSheet(), "Continue");
    ASSERT_TRUE(waitFor([&] { return opened.urls.size() == 7u; }));
    const QUrl closeAccount = opened.urls.back();
    // The page must hold the form that posts to /close-account.
    expectPageOfTheService(closeAccount, "<form method=\"post\" action=\"/close-account\">");
    EXPECT_TRUE(waitFor([&] { return !shell->ad().isLoggedIn; }));
    // Posts the form as a browser would, form-encoded with @ written as %40 and the confirmation
    // set.
    const std::string closed = fetch(closeAccount, "POST",
                                     "email=ann.lee%40example.com&password=secret-password&confirm=yes");
    EXPECT_EQ(closed.substr(0, 4), "200 ") << closed;
    // The users record must become null in the database.
    EXPECT_TRUE(waitFor([&] { return service->value("users/" + uid).isNull(); }));
    bool accountKept = true;
    // service->run hands the live HubServer to the lambda, so the account store is checked too,
    // not only the database.
    service->run([&](hub::HubServer& server) { accountKept = server.accounts().accountOf(uid).has_value(); });
    EXPECT_FALSE(accountKept);
}

TEST_F(AccountPagesEndToEnd, ForgotPasswordLeadsToANewPasswordAndABannedDomainIsToldAtSignIn)
{
    // Captures log lines from here on, so the reset link the service logs can be read back.
    LogCapture log;
    annOnTheService();
    // The list goes into the service's data folder before launch, one domain per line.
    QFile banned(home.path() + "/service/banned-domains.txt");
    ASSERT_TRUE(banned.open(QIODevice::WriteOnly));
    // A domain listed in Unicode bans its ASCII (IDNA) spelling too.
    banned.write("spam.example\nb\xc3\xbc" "cher.example\n");
    banned.close();
    launch();
    QVAuthViewController* signIn = shell->signIn();

    // The first address is under a listed domain rather than the domain itself, so subdomains must
    // be refused too.
    for (const char* domain : {"mail.spam.example", "xn--bcher-kva.example"}) {
        SCOPED_TRACE(domain);
        const QString told = QString(domain) + " email addresses cannot be used to create a Quorvantelle account.\n\n"
                                               "Please use a different email address.";
        // Typed, as the continue button follows what is typed.
        signIn->emailTextField()->clear();
        QTest::keyClicks(signIn->emailTextField(), QStringLiteral("someone@") + domain);
        ASSERT_TRUE(waitFor([&] { return signIn->continueButton()->isEnabled(); }));
        signIn->continueButton()->click();
        // The refusal must show in a popover with exactly this text; on failure the popover's
        // actual text is printed.
        ASSERT_TRUE(waitFor([&] { return signIn->popover() && signIn->popover()->text() == told; }))
            << (signIn->popover() ? signIn->popover()->text().toStdString() : "no popover");
        // A refused address leaves the screen asking for an email instead of moving on to account
        // creation.
        EXPECT_EQ(signIn->mode(), QVAuthViewController::kModeEmail);
        QApplication::processEvents();
        // Only the first refusal is saved, grabbing the whole primary screen so the popover shows
        // too.
        if (std::string(domain) == "mail.spam.example") {
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/banned-domain-at-sign-in.png"));
        }
    }

    // Typed, as the continue button follows what is typed.
    signIn->emailTextField()->clear();
    QTest::keyClicks(signIn->emailTextField(), "ann.lee@example.com");
    signIn->continueButton()->click();
    // A known address leads to the log-in mode, where Forgot Password is offered.
    ASSERT_TRUE(waitFor([&] { return signIn->mode() == QVAuthViewController::kModeLogIn; }));
    signIn->forgotPasswordButton()->click();
    ASSERT_TRUE(waitFor([&] { return openSheet() != nullptr; }));
    EXPECT_EQ(openSheet()->text(), "Password reset in progress");
    // Dismisses the sheet with its first button.
    openSheet()->buttons().front()->click();

    // The service without a mail command writes the link to its log, for the operator to hand on.
    std::string link;
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& line : log.lines())
            if (const auto at = line.find("reset the password of ann.lee@example.com at "); at != std::string::npos)
                link = line.substr(line.find("http://", at));
        return !link.empty();
    }));
    const QUrl page(QString::fromStdString(link));
    expectPageOfTheService(page, "Choose a new password for <b>ann.lee@example.com</b>");
    // The link's account, at and code are sent back as form fields with the new password, to the
    // page's path without its query.
    const QUrlQuery fields(page);
    const std::string linkFields = "account=" + fields.queryItemValue("account").toStdString() + "&at="
        + fields.queryItemValue("at").toStdString() + "&code=" + fields.queryItemValue("code").toStdString();
    // A password the program's sign-in would not take is not set.
    const std::string refused = fetch(QUrl(page.adjusted(QUrl::RemoveQuery)), "POST", linkFields + "&password=Brand4&confirm=Brand4");
    // Brand4 has six characters, fewer than the eight the refusal names, so the service answers
    // 400 and sets nothing.
    EXPECT_EQ(refused.substr(0, 4), "400 ") << refused;
    EXPECT_NE(refused.find("at least 8 characters"), std::string::npos) << refused;
    const std::string answer =
        fetch(QUrl(page.adjusted(QUrl::RemoveQuery)), "POST", linkFields + "&password=Brand-new-42&confirm=Brand-new-42");
    EXPECT_EQ(answer.substr(0, 4), "200 ") << answer;

    // The screen is still in log-in mode, so the new password is typed there and continued.
    QTest::keyClicks(signIn->passwordLoginTextField(), "Brand-new-42");
    signIn->continueButton()->click();
    EXPECT_TRUE(waitFor([&] { return shell->ad().isLoggedIn && shell->ad().currentMode == 1; }))
        << (openSheet() ? openSheet()->informativeText().toStdString() : "no alert");
}

TEST_F(AccountPagesEndToEnd, PresenceLeftFromBeforeTheServiceRestartedKeepsNoFileFromBeingEdited)
{
    const std::string uid = annOnTheService();
    const std::string uuid = "E2EPRESENCE000000000000000000001";
    // The file record, the user's link to it and a transcript are written straight to the service,
    // making a transcribed file the account owns.
    service->serviceWrite("files/" + uuid, DatabaseValue::object({{"owner", uid},
                                                                  {"name", "Interview"},
                                                                  {"status", 20},
                                                                  {"created", 1'765'000'000'000},
                                                                  {"file_type", 0},
                                                                  {"language", "en-US"}}));
    service->serviceWrite("users/" + uid + "/files/" + uuid, DatabaseValue(true));
    PushIdGenerator ids;
    service->serviceWrite("transcripts/" + uuid, transcriber::transcriptValue({{"one", 500, 900}, {"two", 1500, 1900}},
                                                                              ids, 1'765'000'100'000));
    // The update is applied through the server's own serviceUpdate inside service->run.
    service->run([&](hub::HubServer& server) { server.serviceUpdate("files/" + uuid, transcriber::transcribedFileUpdate(2000, false)); });
    // Another computer had the file open when the service stopped; its entry sorts first.
    service->serviceWrite("files/" + uuid + "/users_online/" + uid + "/-0000000000000000000", DatabaseValue("OTHERSYSTEM"));
    service->serviceWrite("users_online/" + uid + "/-0000000000000000000", DatabaseValue("OTHERSYSTEM"));
    const quint16 port = service->port();
    // Restarting on the same port and data folder keeps the records written above, including the
    // stale presence.
    service.reset();
    hub::HubServer::Options options;
    options.dataFolder = (home.path() + "/service").toStdString();
    options.hashIterations = 1000;
    options.port = port;
    service = std::make_unique<hub::testing::RunningService>(options);

    launch();
    shell->auth()->signIn("ann.lee@example.com", "secret-password", {});
    ASSERT_TRUE(waitFor([&] { return shell->ad().isLoggedIn && shell->filesList().filesSearchResults().size() == 1; }));
    shell->filesList().selectRow(0);
    shell->openSelectedFile();
    AppDelegate& ad = shell->ad();
    // Mode 2 with the cover hidden is what the test waits for as the file being open.
    ASSERT_TRUE(waitFor([&] { return ad.currentMode == 2 && !shell->window().isCoverShown(); }));
    // Any message box that opened with the file is accepted so it does not stay over the window.
    if (QMessageBox* missing = openSheet())
        missing->accept();
    // Full access and not viewing-only show that the stale entry did not count as another editor.
    EXPECT_TRUE(waitFor([&] { return ad.currentFile && ad.hasFullAccess && !ad.isViewingOnly; }));
    EXPECT_FALSE(shell->window().viewingOnlyButton()->isVisibleTo(&shell->window()));
    // Exactly one presence entry for this user remains under the file.
    EXPECT_EQ(service->value("files/" + uuid + "/users_online/" + uid).childCount(), 1u);
}

}  // namespace
}  // namespace qv::shell
