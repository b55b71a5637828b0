// The page shown over the main window on the first launch, until its Get Started link is pressed
// or an account is signed in: what the program does, in four steps. The page speaks to the
// program through links of the scheme "notification": their path is the message
// ("getStartedClicked"); "pageLoaded" is sent once the page is loaded.
#pragma once

#include <QPointer>
#include <QString>
#include <QTextBrowser>

#include <functional>

class QMainWindow;


namespace qv::shell {

class OnboardingPage {
public:
    // Shows the page in `window` over `covered` (the window's pages, below the banner of a
    // service problem) but its bottom 31 pixels, following it as it moves and resizes.
    OnboardingPage(QMainWindow& window, QWidget* covered, std::function<void(const QString& message)> notification);
    ~OnboardingPage();
    OnboardingPage(const OnboardingPage&) = delete;
    OnboardingPage& operator=(const OnboardingPage&) = delete;

    QTextBrowser* view() const { return view_; }

private:
    QPointer<QTextBrowser> view_;
};

}  // namespace qv::shell
