// On an X display with no window manager, a question the program asks shows above the window it
// belongs to and takes the keys, however the window was brought forward meanwhile: the question
// after a sign-up whether to remember the account is the top window, and Return answers it.
#include "app/shell/tests/EndToEndSupport.h"
#include "app/shell/tests/XKeyboard.h"

#include "app/widgets/QVAuthViewController.h"
#include "model/AppDelegate.h"

#include <QMessageBox>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

class QuestionsAboveTheWindowEndToEnd : public ProgramOnService {};

TEST_F(QuestionsAboveTheWindowEndToEnd, TheQuestionAfterASignUpIsOnTopAndTakesTheKeys)
{
    XKeyboard display;
    ASSERT_TRUE(display.usable());
    shell->window().resize(1280, 800);
    shell->applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([&] { return shell->signIn() != nullptr && shell->window().isVisible(); }));
    preferences->setObject("QVRememberMe", false);
    fillInSignUp(*shell->signIn(), "sam.okafor@example.com", "Correct-horse-42");
    QMessageBox* question = nullptr;
    ASSERT_TRUE(waitFor([&] { return (question = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_EQ(question->text(), "Do you want your email and password to be remembered on this computer?");
    // The window comes forward as the account's balance is read; the question stays above it.
    AppDelegate& ad = shell->ad();
    ASSERT_TRUE(waitFor([&] { return ad.userBalance != 0 && display.topWindow() == question->winId(); }))
        << "the question is under another window";
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/question-over-the-window.png");

    display.press(XKeyboard::Key::Return);
    ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) == nullptr; }));
    EXPECT_TRUE(preferences->boolForKey("QVRememberMe"));
    ASSERT_TRUE(waitFor([&] { return ad.isLoggedIn && ad.currentMode == 1; }));
    EXPECT_EQ(display.topWindow(), shell->window().winId());
}

}  // namespace
}  // namespace qv::shell
