/*
 * Drives the sign-in view controller through its email, create-account and log-in steps. The
 * fixture wires the controller to an in-memory database, a test account service, a manual
 * dispatcher and a recording host. The user-existence check never makes a request: its completion
 * is parked in pendingCheck, and continueWith answers it with a chosen body, so each test picks
 * the form that opens. Work posted to queue runs only when a test calls advance or waitFor, so
 * tests can check intermediate states such as disabled fields or a popover that has not yet
 * closed.
 */
#include "app/widgets/QVAuthViewController.h"

#include "RecordingHost.h"
#include "WidgetsTestSupport.h"
#include "app/AccountNodes.h"
#include "app/widgets/AccountMessages.h"
#include "app/widgets/QVStringPopover.h"
#include "app/widgets/UserExistenceCheck.h"
#include "model/AppDelegate.h"
#include "platform/foundation/ManualDispatcher.h"
#include "platform/foundation/Preferences.h"
#include "platform/rtdb/Auth.h"
#include "platform/rtdb/AuthBackend.h"
#include "platform/rtdb/DatabaseBackend.h"
#include "platform/rtdb/DatabaseClient.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Compared verbatim with the popover text shown for the create-password field.
const char* const kRuleHint = "Minimum 8 characters including\nnumbers, uppercase and lowercase";

// The accounts of the service, with sign-ins that can be made to fail.
class TestAccounts : public qv::AuthService {
public:
    TestAccounts() : backend(options()) {}
    // One hash iteration keeps account creation and sign-in fast; every other backend option keeps
    // its default.
    static qv::AuthBackend::Options options()
    {
        qv::AuthBackend::Options options;
        options.hashIterations = 1;
        return options;
    }
    std::variant<qv::AuthSession, qv::AuthError> createAccount(const std::string& email, const std::string& password) override
    {
        return backend.createAccount(email, password);
    }
    // While refuseSignIn is set, every sign-in fails with a network error without reaching the
    // backend, but account creation still works. Tests use this to fail only the step that follows
    // the creation of an account.
    std::variant<qv::AuthSession, qv::AuthError> signIn(const std::string& email, const std::string& password) override
    {
        if (refuseSignIn)
            return qv::AuthError{qv::AuthErrorCode::NetworkError, "The service could not be reached."};
        return backend.signIn(email, password);
    }
    std::variant<std::optional<qv::User>, qv::AuthError> checkSession(const std::string& token) override
    {
        return backend.checkSession(token);
    }
    void endSession(const std::string& token) override { backend.endSession(token); }
    std::optional<qv::AuthError> requestPasswordReset(const std::string& email) override
    {
        return backend.requestPasswordReset(email);
    }

    qv::AuthBackend backend;
    // Read on each sign-in, so changing it between presses affects only later attempts.
    std::atomic<bool> refuseSignIn = false;
};

struct Newsletter {
    // Names are stored exactly as the controller passes them, so tests can check whether they were
    // trimmed.
    QString email, firstName, lastName;
};

class SignInTest : public ::testing::Test {
protected:
    // Members are built in declaration order. client, auth, preferences, messages and controller
    // each use members declared before them. controller is declared last, so services() can hand
    // it references to everything else.
    SignInTest()
        : client(database, queue), auth(accounts, queue), preferences(folder.path()), messages(host, queue),
          controller(services())
    {
        // The computer identifier and OS version become keys in the records written at sign-up, as
        // the os_version/14_2_1/<systemID> paths checked later show.
        ad.systemID = "0123456789ABCDEF0123456789ABCDEF";
        ad.versionOS = {14, 2, 1};
        qv::setupDatabaseReferences(ad, client.root());
        // As a registered default, remember-me starts checked until a stored value replaces it.
        // The log-in and sign-up tests rely on this.
        preferences.registerDefaults({{"QVRememberMe", true}});
        // With the view shown, visibility and focus checks reflect real widget state.
        controller.view()->show();
    }

    QVAuthViewController::Services services()
    {
        // The existence-check lambda records the address and stores the completion without
        // answering it. The newsletter lambda only records its arguments. The final pair is the
        // app version and build number, which the sign-up test later finds in the database
        // records.
        return {ad,
                host,
                messages,
                queue,
                preferences,
                auth,
                [this](const QString& email, qv::UserExistenceCompletion completion) {
                    checkedEmails << email;
                    pendingCheck = std::move(completion);
                },
                [this](const QString& email, const QString& first, const QString& last) {
                    newsletter.push_back({email, first, last});
                },
                {"2.4", "240"}};
    }

    void type(QLineEdit* field, const QString& text)
    {
        // Mimics an edit: it sets the text and then notifies the controller directly, so popovers
        // and button states update as they would after a keystroke.
        field->setText(text);
        controller.controlTextDidChange(field);
    }

    // Continue in the e-mail step, answered with `body`.
    void continueWith(const QString& email, std::optional<QJsonObject> body)
    {
        type(controller.emailTextField(), email);
        controller.didPressContinueButton();
        // ASSERT_TRUE in a void helper returns only from the helper, so the calling test goes on
        // unless it checks the mode itself.
        ASSERT_TRUE(pendingCheck);
        // The completion is moved out and pendingCheck cleared before answering. A check started
        // while the answer is handled can then be stored without being overwritten. The first
        // element of the answer is the error, none here, and the second is the optional body.
        auto answer = std::move(pendingCheck);
        pendingCheck = nullptr;
        answer({std::nullopt, std::move(body)});
    }

    // The field gains the keyboard focus, as a click or Tab gives it.
    static void focus(QWidget* field)
    {
        // Sending the event directly runs the field's focus-in handling without waiting for the
        // window system.
        QFocusEvent event(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(field, &event);
    }

    // Empty when no popover is open, so comparing with "" means no popover is shown.
    QString popoverText() const { return controller.popover() ? controller.popover()->text() : QString(); }

    void fillCreateForm(const QString& password = "Secret123")
    {
        type(controller.firstNameTextField(), " Ada ");
        type(controller.lastNameTextField(), "Lovelace");
        type(controller.passwordCreateTextField(), password);
        type(controller.passwordConfirmTextField(), password);
    }

    // Runs queued work until done returns true, passing 20 as the limit to runUntil. It returns
    // false if the condition never held.
    bool waitFor(const std::function<bool()>& done) { return queue.runUntil(done, 20); }

    // Declared first so the application object exists before any widget member is built.
    QApplication& application = testApplication();
    QTemporaryDir folder;
    qv::ManualDispatcher queue;
    qv::DatabaseBackend database;
    qv::DatabaseClient client;
    TestAccounts accounts;
    qv::Auth auth;
    qv::Preferences preferences;
    AppDelegate ad;
    RecordingHost host;
    qv::AccountMessages messages;
    QStringList checkedEmails;
    qv::UserExistenceCompletion pendingCheck;
    std::vector<Newsletter> newsletter;
    QVAuthViewController controller;
};

TEST_F(SignInTest, EmailRule)
{
    // The cases show the rule. Surrounding whitespace and letter case are ignored. The top-level
    // domain must have 2 to 24 letters: "c" fails, 24 letters pass, 25 fail. Inner spaces and '+'
    // are refused.
    const struct {
        const char* typed;
        bool valid;
    } cases[] = {
        {"editor@example.com", true},
        {"  Editor.Name@Example.COM\t", true},
        {"a_b%c-d@mail.example.co", true},
        {"editor@example.c", false},
        {"editor@example.io", true},
        {"editor@example.abcdefghijklmnopqrstuvwx", true},
        {"editor@example.abcdefghijklmnopqrstuvwxy", false},
        {"editor@example", false},
        {"editor example@example.com", false},
        {"editor+tag@example.com", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        controller.emailTextField()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(controller.isValidEmail(), c.valid) << '"' << c.typed << '"';
    }
    controller.emailTextField()->setText("  Editor@Example.COM\t");
    // Normalising trims spaces and tabs and lowercases the whole address.
    EXPECT_EQ(controller.normalisedEmail(), "editor@example.com");
}

TEST_F(SignInTest, PasswordAndNameRules)
{
    // The cases show the rule. After trimming, a password needs at least eight characters with an
    // uppercase letter, a lowercase letter and a digit. "\tAbc1234" trims to seven characters and
    // fails. An inner space, a backslash or an accented letter fails it, while the listed ASCII
    // punctuation is allowed.
    const struct {
        const char* password;
        bool valid;
    } cases[] = {
        {"abcdefgh", false},        {"ABCDEFG1", false},       {"Abcdefg1", true},       {"Abc1", false},
        {"Abcd efg1", false},       {"  Abcdefg1  ", true},    {"Abcdefg1\\", false},    {"Ab1!@#$%^&*()_+|~={}[]:;'<>?,./-`\"", true},
        {"Abcdéfg1", false},        {"\tAbc1234", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVAuthViewController::isValidPassword(QString::fromUtf8(c.password)), c.valid) << c.password;
    // A name is valid when it is not blank after trimming spaces and tabs.
    EXPECT_TRUE(QVAuthViewController::isValidName(" A "));
    EXPECT_FALSE(QVAuthViewController::isValidName(" \t "));
    EXPECT_FALSE(QVAuthViewController::isValidName(""));
}

TEST_F(SignInTest, AnInvalidEmailNeverReachesTheServiceAndItsPopoverCloses)
{
    type(controller.emailTextField(), "editor@example");
    controller.didPressContinueButton();
    // An invalid address is rejected locally, so the existence check is never called.
    EXPECT_TRUE(checkedEmails.isEmpty());
    EXPECT_EQ(popoverText(), "Invalid email address");
    EXPECT_EQ(controller.mode(), QVAuthViewController::kModeEmail);
    // The popover closes three seconds after it opens: it is still there at 2.9 and gone at 3.0.
    queue.advance(2.9);
    EXPECT_NE(controller.popover(), nullptr);
    queue.advance(0.1);
    EXPECT_EQ(controller.popover(), nullptr);
}

TEST_F(SignInTest, TheServicesAnswerChoosesTheForm)
{
    const struct {
        const char* name;
        std::optional<QJsonObject> body;
        std::int64_t mode;
        const char* popover;
    } cases[] = {
        {"exists", QJsonObject{{"user_exists", true}, {"banned_domain", false}}, QVAuthViewController::kModeLogIn, ""},
        {"exists on a banned domain", QJsonObject{{"user_exists", true}, {"banned_domain", true}},
         QVAuthViewController::kModeLogIn, ""},
        {"banned domain", QJsonObject{{"user_exists", false}, {"banned_domain", true}}, QVAuthViewController::kModeEmail,
         "mail.example.com email addresses cannot be used to create a Quorvantelle account.\n\nPlease use a different email "
         "address."},
        {"neither key", QJsonObject{}, QVAuthViewController::kModeCreateAccount, ""},
        {"no answer", std::nullopt, QVAuthViewController::kModeCreateAccount, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Returns to the email step between cases, clearing the address, so each case starts from
        // the same state.
        controller.resetModeShouldClearEmail(true);
        checkedEmails.clear();
        continueWith(" Someone@Mail.Example.com ", c.body);
        // The address sent to the check is trimmed and lowercased.
        EXPECT_EQ(checkedEmails, QStringList{"someone@mail.example.com"});
        EXPECT_EQ(controller.mode(), c.mode);
        EXPECT_EQ(popoverText(), c.popover);
        EXPECT_TRUE(controller.progressWheel()->isHidden());
        EXPECT_FALSE(controller.continueButton()->isEnabled()) << "until the next change of text";
    }
}

TEST_F(SignInTest, AFailedCheckShowsTheAuthenticationErrorAndStaysOnTheEmailStep)
{
    type(controller.emailTextField(), "editor@example.com");
    controller.didPressContinueButton();
    // The wheel spins while the check is pending.
    EXPECT_FALSE(controller.progressWheel()->isHidden());
    // Any error string as the first element takes the failure path, whatever the body holds.
    pendingCheck({QStringLiteral("Connection refused"), std::nullopt});
    EXPECT_EQ(controller.mode(), QVAuthViewController::kModeEmail);
    ASSERT_EQ(host.sheets.shownAlerts().size(), 1u);
    EXPECT_EQ(host.sheets.shownAlerts()[0].messageText, "Authentication error");
    EXPECT_EQ(host.sheets.shownAlerts()[0].informativeText,
              "Your email address could not be checked. Please submit a support ticket from the Help menu.");
    EXPECT_EQ(host.sheets.shownAlerts()[0].style, qv::AlertStyle::Critical);
}

TEST_F(SignInTest, TheCheckSendsTheAddressPercentEncoded)
{
    const QUrl endpoint("http://127.0.0.1:8080/check-existing-user");
    // '%' must become %25 and '+' must become %2B, or the server would decode a different address.
    // Decoding the query gives back the address unchanged.
    EXPECT_EQ(qv::userExistenceCheckURL(endpoint, "a%41b+c@example.com").toString(QUrl::FullyEncoded),
              "http://127.0.0.1:8080/check-existing-user?email=a%2541b%2Bc%40example.com");
    EXPECT_EQ(qv::userExistenceCheckURL(endpoint, "a%41b+c@example.com").query(QUrl::FullyDecoded),
              "email=a%41b+c@example.com");
}

TEST_F(SignInTest, CreateFormPopoversAndTheLegalCheckBox)
{
    continueWith("new@example.com", QJsonObject{});
    ASSERT_EQ(controller.mode(), QVAuthViewController::kModeCreateAccount);
    // The create form moves the email row to 166 and the create controls to 0, hides the upper
    // welcome text and shows the name fields.
    EXPECT_DOUBLE_EQ(controller.emailLayoutVertical(), 166);
    EXPECT_DOUBLE_EQ(controller.createAccountControlsContainerVertical(), 0);
    EXPECT_EQ(QVAuthViewController::alphaOf(controller.welcomeTextUpper()), 0);
    EXPECT_EQ(QVAuthViewController::alphaOf(controller.firstNameTextField()), 1);
    EXPECT_FALSE(controller.termsOfServiceButton()->isHidden());

    // A name emptied to spaces: the red hint, and the field cannot be left.
    type(controller.firstNameTextField(), "  ");
    EXPECT_EQ(popoverText(), "Minimum 1 character");
    EXPECT_FALSE(controller.textShouldEndEditing(controller.firstNameTextField()));
    type(controller.firstNameTextField(), "Ada");
    EXPECT_EQ(controller.popover(), nullptr);
    EXPECT_TRUE(controller.textShouldEndEditing(controller.firstNameTextField()));
    type(controller.lastNameTextField(), "Lovelace");

    // The rule hint shows at the create field's focus and while typing; the confirm field's
    // mismatch shows once it is as long as the new password.
    focus(controller.passwordCreateTextField());
    EXPECT_EQ(popoverText(), kRuleHint);
    // "Secret1" has only seven characters, so the field refuses to give up editing.
    type(controller.passwordCreateTextField(), "Secret1");
    EXPECT_FALSE(controller.textShouldEndEditing(controller.passwordCreateTextField()));
    type(controller.passwordCreateTextField(), "Secret123");
    EXPECT_TRUE(controller.textShouldEndEditing(controller.passwordCreateTextField()));
    focus(controller.passwordConfirmTextField());
    EXPECT_EQ(controller.popover(), nullptr) << "the confirm field only closes the hint";
    // "Secret12" is shorter than "Secret123", so no mismatch is reported yet. "Secret124" has the
    // same length and differs, so the popover appears.
    type(controller.passwordConfirmTextField(), "Secret12");
    EXPECT_EQ(controller.popover(), nullptr);
    type(controller.passwordConfirmTextField(), "Secret124");
    EXPECT_EQ(popoverText(), "Passwords do not match");
    // Both checkboxes stay disabled while the passwords differ. Once they match, Continue still
    // waits for the legal box to be checked.
    EXPECT_FALSE(controller.legalCheckbox()->isEnabled());
    EXPECT_FALSE(controller.continueButton()->isEnabled());

    type(controller.passwordConfirmTextField(), "Secret123");
    EXPECT_TRUE(controller.legalCheckbox()->isEnabled());
    EXPECT_TRUE(controller.newsletterCheckbox()->isEnabled());
    EXPECT_FALSE(controller.continueButton()->isEnabled()) << "the terms are not accepted";
    controller.legalCheckbox()->setChecked(true);
    EXPECT_TRUE(controller.continueButton()->isEnabled());
    controller.legalCheckbox()->setChecked(false);
    EXPECT_FALSE(controller.continueButton()->isEnabled());
}

TEST_F(SignInTest, EditingTheEmailAfterTheFormOpenedCollapsesItAndEmptiesTheOtherFields)
{
    continueWith("new@example.com", QJsonObject{});
    fillCreateForm();
    // Changing the address after the form opened returns to the email step and clears the
    // remembered email and the other fields. The layout goes back to 132 and 75. Continue is
    // enabled because the edited address is still valid.
    type(controller.emailTextField(), "new@example.co");
    EXPECT_EQ(controller.mode(), QVAuthViewController::kModeEmail);
    EXPECT_EQ(controller.emailTextField()->text(), "new@example.co");
    EXPECT_EQ(controller.currentEmail(), "");
    EXPECT_EQ(controller.firstNameTextField()->text(), "");
    EXPECT_EQ(controller.passwordCreateTextField()->text(), "");
    EXPECT_EQ(controller.passwordConfirmTextField()->text(), "");
    EXPECT_DOUBLE_EQ(controller.emailLayoutVertical(), 132);
    EXPECT_DOUBLE_EQ(controller.createAccountControlsContainerVertical(), 75);
    EXPECT_EQ(QVAuthViewController::alphaOf(controller.firstNameTextField()), 0);
    EXPECT_EQ(QVAuthViewController::alphaOf(controller.welcomeTextLower()), 1);
    EXPECT_TRUE(controller.termsOfServiceButton()->isHidden());
    EXPECT_TRUE(controller.continueButton()->isEnabled());
}

TEST_F(SignInTest, LogInOutcomes)
{
    // The window must be active for QApplication::focusWidget to report the password field later.
    controller.view()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.view()));
    accounts.backend.createAccount("editor@example.com", "Secret123");
    continueWith("Editor@Example.com", QJsonObject{{"user_exists", true}});
    ASSERT_EQ(controller.mode(), QVAuthViewController::kModeLogIn);
    // The log-in layout puts the controls container at 41.
    EXPECT_DOUBLE_EQ(controller.createAccountControlsContainerVertical(), 41);
    EXPECT_TRUE(controller.forgotPasswordButton()->isEnabled());
    EXPECT_TRUE(controller.rememberMeButton()->isChecked()) << "the stored choice";
    // The checkbox writes the preference as soon as it is toggled.
    controller.rememberMeButton()->setChecked(false);
    EXPECT_FALSE(preferences.boolForKey("QVRememberMe"));
    controller.rememberMeButton()->setChecked(true);

    // Any eight characters enable Continue here.
    type(controller.passwordLoginTextField(), "aaaaaaa");
    EXPECT_FALSE(controller.continueButton()->isEnabled());
    type(controller.passwordLoginTextField(), "aaaaaaaa");
    EXPECT_TRUE(controller.continueButton()->isEnabled());

    // While the sign-in is in flight, the email field and remember-me are disabled. The
    // wrong-password answer arrives only when queue runs.
    controller.didPressContinueButton();
    EXPECT_FALSE(controller.emailTextField()->isEnabled());
    EXPECT_FALSE(controller.rememberMeButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return controller.popover() != nullptr; }));
    EXPECT_EQ(popoverText(), "Incorrect password");
    // The next keys go to the password, selected whole so that they replace it.
    EXPECT_EQ(QApplication::focusWidget(), controller.passwordLoginTextField());
    EXPECT_EQ(controller.passwordLoginTextField()->selectedText(), "aaaaaaaa");
    EXPECT_TRUE(controller.emailTextField()->isEnabled());
    EXPECT_TRUE(controller.rememberMeButton()->isEnabled());
    // Only resetFocus has been called, so the failed attempt did not move to the files.
    EXPECT_EQ(host.calls, QStringList{"resetFocus"});

    // A refused sign-in shows the service's message as the informative text of a sheet alert.
    accounts.refuseSignIn = true;
    controller.didPressContinueButton();
    ASSERT_TRUE(waitFor([&] { return !host.sheets.shownAlerts().empty(); }));
    EXPECT_EQ(host.sheets.shownAlerts()[0].messageText, "Log in error");
    EXPECT_EQ(host.sheets.shownAlerts()[0].informativeText, "The service could not be reached.");

    accounts.refuseSignIn = false;
    // The password with spaces around it still signs in, so the log-in password is trimmed before
    // it is sent.
    type(controller.passwordLoginTextField(), "  Secret123 ");
    controller.didPressContinueButton();
    ASSERT_TRUE(waitFor([&] { return host.calls.contains("transitionToFiles"); }));
    EXPECT_EQ(auth.currentUser()->email, "editor@example.com");
    EXPECT_EQ(controller.mode(), QVAuthViewController::kModeLogIn);
    // The controller returns to an empty email step 0.3 after the move to the files.
    queue.advance(0.3);
    EXPECT_EQ(controller.mode(), QVAuthViewController::kModeEmail);
    EXPECT_EQ(controller.emailTextField()->text(), "");
}

TEST_F(SignInTest, SignUpCreatesTheAccountItsRecordsAndAsksToRemember)
{
    continueWith("  New@Example.com", QJsonObject{{"user_exists", false}});
    fillCreateForm(" Secret123 ");
    controller.newsletterCheckbox()->setChecked(true);
    controller.legalCheckbox()->setChecked(true);
    // Answers the remember question with the second button, "Do Not Remember", which leaves the
    // preference false.
    host.sheets.script(qv::kAlertFirstButtonReturn + 1);
    controller.didPressContinueButton();
    // The session stats flag is set at the press itself, before any queued work runs.
    EXPECT_TRUE(ad.hasLoggedSessionStats);
    EXPECT_FALSE(controller.firstNameTextField()->isEnabled());
    EXPECT_TRUE(newsletter.empty()) << "asked for before the account exists";

    ASSERT_TRUE(waitFor([&] { return host.calls.contains("transitionToFiles"); }));
    // The subscription is requested once the account exists, with the first name trimmed from "
    // Ada " to "Ada".
    ASSERT_EQ(newsletter.size(), 1u);
    EXPECT_EQ(newsletter[0].email, "new@example.com");
    EXPECT_EQ(newsletter[0].firstName, "Ada");
    EXPECT_EQ(newsletter[0].lastName, "Lovelace");
    ASSERT_EQ(host.sheets.shownAlerts().size(), 1u);
    const qv::Alert& question = host.sheets.shownAlerts()[0];
    EXPECT_EQ(question.messageText, "Do you want your email and password to be remembered on this computer?");
    EXPECT_EQ(question.informativeText, "You will automatically be logged in when the app\nis launched.");
    EXPECT_EQ(question.buttons, (QStringList{"Remember", "Do Not Remember"}));
    EXPECT_FALSE(preferences.boolForKey("QVRememberMe"));

    const std::string uid = auth.currentUser()->uid;
    EXPECT_EQ(auth.currentUser()->email, "new@example.com");
    const qv::DatabaseValue user = database.value("users/" + uid);
    // The user record holds exactly eight children. Version parts are joined with underscores as a
    // key, then the computer identifier; the app version goes under the user and the build number
    // under stats.
    EXPECT_EQ(user.childCount(), 8u);
    EXPECT_EQ(user.child("email").toString(), "new@example.com");
    EXPECT_EQ(user.child("first_name").toString(), "Ada");
    EXPECT_EQ(user.child("last_name").toString(), "Lovelace");
    EXPECT_EQ(user.child("currency").toString(), "usd");
    EXPECT_EQ(user.child("signup_source").toString(), "direct");
    EXPECT_EQ(user.child("status").toInt(), 10);
    EXPECT_GT(user.child("created").toInt(), 0);
    const std::string system = ad.systemID.toStdString();
    EXPECT_EQ(user.child("os_version").child("14_2_1").child(system).child("app_version").toString(), "2.4");
    EXPECT_EQ(database.value("stats/os_version/14_2_1/" + uid + "/" + system + "/build_version").toString(), "240");

    // After the move to the files, the form is back at an empty email step with the wheel hidden.
    EXPECT_EQ(controller.mode(), QVAuthViewController::kModeEmail);
    EXPECT_TRUE(controller.progressWheel()->isHidden());
    EXPECT_EQ(controller.emailTextField()->text(), "");
}

TEST_F(SignInTest, AnAccountThatCannotBeCreatedIsReportedAndTheFormKept)
{
    // The address already has an account, so creating it again fails.
    accounts.backend.createAccount("taken@example.com", "Secret123");
    continueWith("taken@example.com", QJsonObject{});
    fillCreateForm();
    controller.newsletterCheckbox()->setChecked(true);
    controller.legalCheckbox()->setChecked(true);
    controller.didPressContinueButton();
    ASSERT_TRUE(waitFor([&] { return controller.firstNameTextField()->isEnabled(); }));
    EXPECT_TRUE(newsletter.empty()) << "no account, no subscription";
    EXPECT_TRUE(controller.progressWheel()->isHidden());
    // The form is re-enabled with the fields kept exactly as typed, untrimmed.
    EXPECT_EQ(controller.firstNameTextField()->text(), " Ada ");
    EXPECT_EQ(controller.mode(), QVAuthViewController::kModeCreateAccount);
    // The modal alert appears only after a 0.5 delay.
    queue.advance(0.5);
    ASSERT_EQ(host.modals.shownAlerts().size(), 1u);
    EXPECT_EQ(host.modals.shownAlerts()[0].messageText, "Account could not be created");
}

// After the account is made, the sign-in that follows or the writing of its records can fail:
// the form must not stay disabled with a spinning wheel, and the user is told.
TEST_F(SignInTest, FailuresAfterTheAccountExistsReturnToTheEmailStepAndSaySo)
{
    continueWith("first@example.com", QJsonObject{});
    fillCreateForm();
    controller.legalCheckbox()->setChecked(true);
    // The sign-up goes on while the question whether to remember the sign-in stays open.
    host.sheets.setHoldUnscripted(true);
    accounts.refuseSignIn = true;
    controller.didPressContinueButton();
    // The remember question stays open, so the preference keeps its default of true. The refused
    // sign-in adds a second sheet alert and returns to the email step with the address kept.
    ASSERT_TRUE(waitFor([&] { return host.sheets.shownAlerts().size() == 2; }));
    EXPECT_EQ(host.sheets.shownAlerts()[0].messageText, "Do you want your email and password to be remembered on this computer?");
    EXPECT_EQ(host.sheets.shownAlerts()[1].messageText, "Log in error");
    EXPECT_EQ(controller.mode(), QVAuthViewController::kModeEmail);
    EXPECT_EQ(controller.emailTextField()->text(), "first@example.com");
    EXPECT_TRUE(controller.emailTextField()->isEnabled());
    EXPECT_TRUE(controller.progressWheel()->isHidden());
    EXPECT_TRUE(preferences.boolForKey("QVRememberMe"));
    EXPECT_FALSE(host.calls.contains("transitionToFiles"));

    // A computer identifier the database refuses as a key: the records cannot be written.
    accounts.refuseSignIn = false;
    ad.systemID = "bad.id";
    continueWith("second@example.com", QJsonObject{});
    fillCreateForm();
    controller.legalCheckbox()->setChecked(true);
    controller.didPressContinueButton();
    // The third sheet alert is the remember question again, and the fourth reports the failed
    // save.
    ASSERT_TRUE(waitFor([&] { return host.sheets.shownAlerts().size() == 4; }));
    EXPECT_EQ(host.sheets.shownAlerts()[3].messageText, "Account details could not be saved");
    EXPECT_EQ(controller.mode(), QVAuthViewController::kModeEmail);
    EXPECT_EQ(controller.emailTextField()->text(), "second@example.com");
    EXPECT_TRUE(controller.progressWheel()->isHidden());
    EXPECT_FALSE(host.calls.contains("transitionToFiles"));
}

TEST_F(SignInTest, PasswordResetAndLinks)
{
    accounts.backend.createAccount("editor@example.com", "Secret123");
    continueWith("editor@example.com", QJsonObject{{"user_exists", true}});
    // The reset request leaves exactly one pending item on the queue. Advancing 0.5 then shows the
    // sheet alert.
    controller.didPressForgotPasswordButton();
    ASSERT_TRUE(waitFor([&] { return queue.pending() == 1; }));
    queue.advance(0.5);
    ASSERT_EQ(host.sheets.shownAlerts().size(), 1u);
    EXPECT_EQ(host.sheets.shownAlerts()[0].messageText, "Password reset in progress");

    type(controller.emailTextField(), "nobody@example.com");
    // An address with no account makes the reset fail, giving the second alert.
    controller.didPressForgotPasswordButton();
    ASSERT_TRUE(waitFor([&] { return queue.pending() == 1; }));
    queue.advance(0.5);
    ASSERT_EQ(host.sheets.shownAlerts().size(), 2u);
    EXPECT_EQ(host.sheets.shownAlerts()[1].messageText, "Password could not be reset");

    // The legal buttons open product-site pages through the host, each path ending in a slash.
    controller.didPressTermsOfServiceButton();
    controller.didPressPrivacyPolicyButton();
    EXPECT_EQ(host.openedURLs, (std::vector<QUrl>{QUrl("https://www.example.test/terms-of-service/"),
                                                   QUrl("https://www.example.test/privacy-policy/")}));
}

TEST_F(SignInTest, Screenshots)
{
    saveScreenshot(*controller.view(), "sign-in-email");
    continueWith("new@example.com", QJsonObject{});
    fillCreateForm();
    // Animations are finished before each capture, so the screenshots show the final layout of
    // each step.
    controller.finishAnimations();
    saveScreenshot(*controller.view(), "sign-in-create-account");
    // Returns to the email step so the log-in form can be reached with the same address.
    controller.resetModeShouldClearEmail(false);
    continueWith("new@example.com", QJsonObject{{"user_exists", true}});
    controller.finishAnimations();
    saveScreenshot(*controller.view(), "sign-in-log-in");
}

}  // namespace
