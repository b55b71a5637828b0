/*
 * Runs the sign-in screen through three modes: an e-mail step, then log-in or account creation,
 * depending on what the service says about the address. didPressContinueButton dispatches on
 * mode_. In the e-mail step it calls checkExistingUser, and existenceCheckAnswered picks the next
 * mode. Log-in ends with a switch to the files screen; sign-up creates the user, signs it in
 * through signUpSignIn, and writes its records in writeAccountRecords. A mode change fades
 * controls through an opacity property and animates two layout constants, which layoutForm turns
 * into geometry. Every asynchronous callback holds a weak_ptr to alive_ and does nothing once it
 * has expired, which happens when the controller is destroyed.
 */
#include "app/widgets/QVAuthViewController.h"

#include "app/AccountNodes.h"
#include "app/widgets/AccountMessages.h"
#include "app/widgets/QVBackgroundViews.h"
#include "app/widgets/QVHyperlinkButton.h"
#include "app/widgets/QVStringPopover.h"
#include "app/widgets/WidgetsHost.h"
#include "model/AppDelegate.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Preferences.h"
#include "platform/rtdb/Auth.h"
#include "platform/rtdb/PasswordRule.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVariantAnimation>

#include <cmath>

namespace {

// Length of a mode change's animation, milliseconds.
constexpr int kModeAnimationMs = 400;
// How long the error popovers stay, seconds.
constexpr double kErrorPopoverSeconds = 3;
// The delay between a log-in and the form's return to the e-mail step, seconds.
constexpr double kResetAfterLogInSeconds = 0.3;
// Wrap width of the screen's popovers, points.
constexpr float kPopoverWrapWidth = 300;
// The authentication service's code for a wrong password.
constexpr int kWrongPasswordCode = 17009;

// Form geometry, pixels: the view's size, the column of the fields and the height of the
// account controls when fully shown.
constexpr int kViewWidth = 620;
constexpr int kViewHeight = 260;
constexpr int kFieldsX = 145;
constexpr int kFieldsWidth = 330;
constexpr int kFieldHeight = 26;
constexpr double kContainerFullHeight = 150;
// The e-mail field's top is this less its layout constant.
constexpr double kEmailBaseline = 200;
// The container constant at which the account controls are fully hidden.
constexpr double kContainerCollapsed = 75;

// The colour of error popovers.
const QColor kRed = QColor::fromRgbF(0.7f, 0.1f, 0.1f);

// A dynamic property on each control that holds its target opacity, which alphaOf reads back.
const char* const kAlphaProperty = "qvAlpha";

// Names, passwords and the e-mail lose spaces and tabs at either end, never line breaks.
QString trimmedSpacesAndTabs(const QString& text)
{
    // Only spaces and tabs are trimmed, so a pasted line break stays in the text.
    static const qv::CharacterSet blanks = qv::CharacterSet::fromCharacters(QStringLiteral(" \t"));
    return qv::trimmed(text, blanks);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    // Both roles are set so labels and check-box titles alike take the colour.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QCheckBox* checkBox(const QString& title, QWidget* parent)
{
    auto* box = new QCheckBox(title, parent);
    // With tab focus only, a click on the box does not take the keyboard focus from a field.
    box->setFocusPolicy(Qt::TabFocus);
    setTextColor(box, QColor(220, 220, 220));
    return box;
}

}  // namespace

// Feeds focus changes of the form's fields to the controller: the e-mail field starting to
// edit, and the vetoes on leaving a field.
class QVAuthViewController::FieldWatcher : public QObject {
public:
    explicit FieldWatcher(QVAuthViewController& controller) : controller_(controller) {}
    // Set while the controller itself moves the focus, which no veto may undo.
    bool suspended = false;

protected:
    // Always returns false, so each field still gets its own events.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* field = qobject_cast<QLineEdit*>(watched);
        if (!field)
            return false;
        if (event->type() == QEvent::FocusIn) {
            // Its result is ignored here; the call only sets the e-mail field's tab order.
            controller_.textShouldBeginEditing(field);
        } else if (event->type() == QEvent::FocusOut && !suspended) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // A field left because the screen changed (a sign-in, the first launch's page going)
            // is not the user leaving it: it is not judged.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && field->isVisible() &&
                !controller_.services_.ad.isLoggedIn && !controller_.textShouldEndEditing(field)) {
                // The refocus is posted rather than done while the focus is still moving. The
                // QPointer drops it if the field is gone by the time it runs.
                QPointer<QLineEdit> keep = field;
                controller_.services_.mainQueue.async([keep] {
                    if (keep)
                        keep->setFocus(Qt::OtherFocusReason);
                });
            }
        }
        return false;
    }

private:
    QVAuthViewController& controller_;
};

QVPasswordTextField::QVPasswordTextField(QWidget* parent) : QLineEdit(parent)
{
    // Typed characters are masked.
    setEchoMode(QLineEdit::Password);
}

void QVPasswordTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // buildView sets authAccountVC only on the create and confirm fields, so the log-in password
    // field reports nothing.
    if (authAccountVC)
        authAccountVC->passwordFieldGotFocus(this);
}

QVAuthViewController::QVAuthViewController(Services services) : services_(std::move(services))
{
    buildView();
}

QVAuthViewController::~QVAuthViewController()
{
    *alive_ = false;
    if (popover_)
        delete popover_.data();
    // Deleting the view deletes its children with it: fields, buttons, the watcher and tracked
    // animations.
    delete view_.data();
}

void QVAuthViewController::buildView()
{
    view_ = new QVDarkerBackground;
    view_->setFixedSize(kViewWidth, kViewHeight);
    watcher_ = new FieldWatcher(*this);
    // Parented to the view, so it goes when the view is deleted.
    watcher_->setParent(view_);

    welcomeTextUpper_ = new QLabel(QStringLiteral("Welcome to Quorvantelle"), view_);
    QFont upperFont = welcomeTextUpper_->font();
    upperFont.setPointSizeF(upperFont.pointSizeF() * 1.6);
    upperFont.setBold(true);
    welcomeTextUpper_->setFont(upperFont);
    welcomeTextUpper_->setAlignment(Qt::AlignCenter);
    setTextColor(welcomeTextUpper_, Qt::white);
    welcomeTextLower_ = new QLabel(QStringLiteral("Enter your email address to log in or to create an account."), view_);
    welcomeTextLower_->setAlignment(Qt::AlignCenter);
    setTextColor(welcomeTextLower_, QColor(170, 170, 170));

    emailTextField_ = new QLineEdit(view_);
    emailTextField_->setPlaceholderText(QStringLiteral("Email address"));
    continueButton_ = new QPushButton(QStringLiteral("Continue"), view_);
    continueButton_->setFocusPolicy(Qt::TabFocus);
    progressWheel_ = new QProgressBar(view_);
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
    progressWheel_->setRange(0, 0);
    progressWheel_->setTextVisible(false);
    // Hidden until startProgress shows it.
    progressWheel_->hide();

    // Holds every sign-up and log-in control. layoutForm changes its height to reveal them, and
    // anything below that height is cut off.
    createAccountControlsContainer_ = new QWidget(view_);
    QWidget* container = createAccountControlsContainer_;
    firstNameTextField_ = new QLineEdit(container);
    firstNameTextField_->setPlaceholderText(QStringLiteral("First name"));
    lastNameTextField_ = new QLineEdit(container);
    lastNameTextField_->setPlaceholderText(QStringLiteral("Last name"));
    passwordCreateTextField_ = new QVPasswordTextField(container);
    passwordCreateTextField_->setPlaceholderText(QStringLiteral("Create password"));
    passwordConfirmTextField_ = new QVPasswordTextField(container);
    passwordConfirmTextField_->setPlaceholderText(QStringLiteral("Confirm password"));
    newsletterCheckbox_ = checkBox(QStringLiteral("Send me news and tips by email"), container);
    legalCheckbox_ = checkBox(QString(), container);
    // The two phrases in bold are characters 15 to 30 and 36 to 49 of the title.
    const QString legal = QStringLiteral("I agree to the Terms of Service and Privacy Policy");
    // Rich text made of the 15-character prefix, "Terms of Service" in bold (16 characters from
    // 15), " and " (5 from 31), and "Privacy Policy" in bold (14 from 36). The check box has no
    // title, so the label can carry the markup.
    legalLabel_ = new QLabel(legal.left(15) + "<b>" + legal.mid(15, 16) + "</b>" + legal.mid(31, 5) + "<b>" +
                                 legal.mid(36, 14) + "</b>",
                             container);
    setTextColor(legalLabel_, QColor(220, 220, 220));
    QFont legalFont = legalLabel_->font();
    legalFont.setPointSizeF(legalFont.pointSizeF() - 0.5);
    legalLabel_->setFont(legalFont);
    passwordLoginTextField_ = new QVPasswordTextField(container);
    passwordLoginTextField_->setPlaceholderText(QStringLiteral("Password"));
    rememberMeButton_ = checkBox(QStringLiteral("Remember me"), container);
    forgotPasswordButton_ = new QVHyperlinkButton(QStringLiteral("Forgot password?"), container);

    termsOfServiceButton_ = new QVHyperlinkButton(QStringLiteral("Terms of Service"), view_);
    privacyPolicyButton_ = new QVHyperlinkButton(QStringLiteral("Privacy Policy"), view_);

    // Positions inside the container. The create rows sit at y 0, 34, 68, 102 and 126, all within
    // its full 150 px.
    firstNameTextField_->setGeometry(0, 0, 161, kFieldHeight);
    lastNameTextField_->setGeometry(169, 0, 161, kFieldHeight);
    passwordCreateTextField_->setGeometry(0, 34, kFieldsWidth, kFieldHeight);
    passwordConfirmTextField_->setGeometry(0, 68, kFieldsWidth, kFieldHeight);
    newsletterCheckbox_->setGeometry(0, 102, kFieldsWidth, 20);
    legalCheckbox_->setGeometry(0, 126, 20, 20);
    legalLabel_->setGeometry(22, 126, kFieldsWidth - 22, 20);
    // Overlaps the name row. From the e-mail step each mode fades in only its own set.
    passwordLoginTextField_->setGeometry(0, 0, kFieldsWidth, kFieldHeight);
    rememberMeButton_->setGeometry(0, 36, 150, 20);
    forgotPasswordButton_->setGeometry(200, 36, 130, 20);
    welcomeTextUpper_->setGeometry(0, 0, kViewWidth, 30);
    welcomeTextLower_->setGeometry(0, 34, kViewWidth, 20);

    for (QLineEdit* field : {emailTextField_, firstNameTextField_, lastNameTextField_,
                             static_cast<QLineEdit*>(passwordCreateTextField_),
                             static_cast<QLineEdit*>(passwordConfirmTextField_),
                             static_cast<QLineEdit*>(passwordLoginTextField_)}) {
        // The watcher sees every field's focus events.
        field->installEventFilter(watcher_);
        // textEdited comes only from user typing, not from setText or clear, so the resets below
        // do not trigger validation.
        QObject::connect(field, &QLineEdit::textEdited, view_, [this, field] { controlTextDidChange(field); });
        // Return acts as Continue, but only while Continue is enabled.
        QObject::connect(field, &QLineEdit::returnPressed, view_, [this] {
            if (continueButton_->isEnabled())
                didPressContinueButton();
        });
    }
    QObject::connect(continueButton_, &QPushButton::clicked, view_, [this] { didPressContinueButton(); });
    QObject::connect(legalCheckbox_, &QCheckBox::toggled, view_, [this] { didChangeLegalCheckbox(); });
    QObject::connect(forgotPasswordButton_, &QPushButton::clicked, view_, [this] { didPressForgotPasswordButton(); });
    QObject::connect(termsOfServiceButton_, &QPushButton::clicked, view_, [this] { didPressTermsOfServiceButton(); });
    QObject::connect(privacyPolicyButton_, &QPushButton::clicked, view_, [this] { didPressPrivacyPolicyButton(); });
    // Each toggle is written to the preferences at once.
    QObject::connect(rememberMeButton_, &QCheckBox::toggled, view_, [this](bool on) {
        services_.preferences.setObject(QStringLiteral("QVRememberMe"), on);
    });

    mode_ = kModeEmail;
    // All account controls start transparent and hidden, with no animation.
    for (QWidget* control : std::initializer_list<QWidget*>{firstNameTextField_, lastNameTextField_, passwordCreateTextField_,
                                                             passwordConfirmTextField_, newsletterCheckbox_, legalCheckbox_,
                                                             passwordLoginTextField_, rememberMeButton_, forgotPasswordButton_})
        setAlpha(control, 0, false);
    setAlpha(legalLabel_, 0, false);
    setAlpha(welcomeTextUpper_, 1, false);
    setAlpha(welcomeTextLower_, 1, false);
    termsOfServiceButton_->hide();
    privacyPolicyButton_->hide();
    // Lets these two fields report focus to passwordFieldGotFocus.
    passwordCreateTextField_->authAccountVC = this;
    passwordConfirmTextField_->authAccountVC = this;
    currentEmail_.clear();
    layoutForm();
}

void QVAuthViewController::layoutForm()
{
    // For example, a constant of 132 puts the e-mail field at y 200 - 132 = 68, and 166 puts it at
    // y 34.
    const int emailY = int(std::lround(kEmailBaseline - emailLayoutVertical_));
    emailTextField_->setGeometry(kFieldsX, emailY, kFieldsWidth, kFieldHeight);
    // The button sits 1 px above the field and is 2 px taller, so it frames the field's height.
    continueButton_->setGeometry(kFieldsX + kFieldsWidth + 10, emailY - 1, 100, kFieldHeight + 2);
    progressWheel_->setGeometry(kFieldsX + kFieldsWidth + 10, emailY + kFieldHeight + 6, 100, 6);
    const int containerY = emailY + kFieldHeight + 10;
    // The container's shown height falls linearly as its constant rises. At 75 it is 150 × 0 / 75
    // = 0; at 41 it is 150 × 34 / 75 = 68; at 0 it is the full 150.
    const double shown = kContainerFullHeight * (kContainerCollapsed - containerVertical_) / kContainerCollapsed;
    // Clamping keeps constants outside 0 to 75 from giving a negative or oversized height.
    const int containerHeight = int(std::lround(std::clamp(shown, 0.0, kContainerFullHeight)));
    createAccountControlsContainer_->setGeometry(kFieldsX, containerY, kFieldsWidth, containerHeight);
    // The links follow the container's bottom edge, so they move as it opens.
    const int linksY = containerY + containerHeight + 6;
    termsOfServiceButton_->setGeometry(kFieldsX, linksY, 130, 20);
    privacyPolicyButton_->setGeometry(kFieldsX + 150, linksY, 130, 20);
}

void QVAuthViewController::animateLayout(double emailVertical, double containerVertical)
{
    const double fromEmail = emailLayoutVertical_;
    const double fromContainer = containerVertical_;
    // The targets are stored at once, so a later animateLayout or layoutForm starts from them and
    // not from a frame in between.
    emailLayoutVertical_ = emailVertical;
    containerVertical_ = containerVertical;
    auto* animation = new QVariantAnimation(view_);
    animation->setDuration(kModeAnimationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    const double toEmail = emailVertical;
    const double toContainer = containerVertical;
    // Each frame lays out at the interpolated values, then restores the stored targets, so other
    // code never reads a value in between.
    QObject::connect(animation, &QVariantAnimation::valueChanged, view_, [=, this](const QVariant& value) {
        const double t = value.toDouble();
        const double keptEmail = emailLayoutVertical_;
        const double keptContainer = containerVertical_;
        emailLayoutVertical_ = fromEmail + (toEmail - fromEmail) * t;
        containerVertical_ = fromContainer + (toContainer - fromContainer) * t;
        layoutForm();
        emailLayoutVertical_ = keptEmail;
        containerVertical_ = keptContainer;
    });
    // Finishes with a layout at the targets.
    QObject::connect(animation, &QVariantAnimation::finished, view_, [this] { layoutForm(); });
    // When the view is hidden, the layout jumps to the targets and no animation runs.
    if (view_->isVisible()) {
        track(animation);
        // The animation deletes itself when it stops. track keeps a QPointer, so the deletion is
        // noticed.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    else {
        delete animation;
        layoutForm();
    }
}

void QVAuthViewController::track(QAbstractAnimation* animation)
{
    // Pointers to animations already deleted are dropped before the new one is added.
    std::erase_if(animations_, [](const QPointer<QAbstractAnimation>& kept) { return kept.isNull(); });
    animations_.emplace_back(animation);
}

void QVAuthViewController::finishAnimations()
{
    // Loops over a copy, so changes to animations_ during the loop do not disturb it. Jumping to
    // the total duration applies each animation's final value.
    for (const QPointer<QAbstractAnimation>& animation : std::vector(animations_)) {
        if (animation)
            animation->setCurrentTime(animation->totalDuration());
    }
    animations_.clear();
}

double QVAuthViewController::alphaOf(const QWidget* control)
{
    // Gives 0 for a control whose property was never set.
    return control->property(kAlphaProperty).toDouble();
}

void QVAuthViewController::setAlpha(QWidget* control, double alpha, bool animated)
{
    // The target is stored first, so alphaOf reports it while the fade runs.
    control->setProperty(kAlphaProperty, alpha);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(control->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(control);
        control->setGraphicsEffect(effect);
    }
    // A control is shown before it fades in. Hiding waits for a fade-out to end.
    if (alpha > 0)
        control->show();
    // Without animation, or while the view is hidden, opacity and visibility are set at once.
    if (!animated || !view_->isVisible()) {
        effect->setOpacity(alpha);
        control->setVisible(alpha > 0);
        return;
    }
    auto* animation = new QPropertyAnimation(effect, "opacity", control);
    animation->setDuration(kModeAnimationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(alpha);
    QPointer<QWidget> kept = control;
    // At the end, visibility follows the latest stored target, not this animation's. So a fade-out
    // overtaken by a fade-in leaves the control visible.
    QObject::connect(animation, &QPropertyAnimation::finished, control, [kept] {
        if (kept)
            kept->setVisible(alphaOf(kept) > 0);
    });
    track(animation);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void QVAuthViewController::fadeWelcomeTexts(double alpha)
{
    setAlpha(welcomeTextUpper_, alpha, true);
    setAlpha(welcomeTextLower_, alpha, true);
}

void QVAuthViewController::setNextKeyView(QWidget* field, QWidget* next)
{
    // A null next makes the field tab to Continue.
    QWidget::setTabOrder(field, next ? next : continueButton_);
}

void QVAuthViewController::showCreateAccountControls()
{
    mode_ = kModeCreateAccount;
    fadeWelcomeTexts(0);
    setNextKeyView(emailTextField_, firstNameTextField_);
    // The confirm field wraps back to the e-mail field.
    setNextKeyView(passwordConfirmTextField_, emailTextField_);
    for (QWidget* control : std::initializer_list<QWidget*>{firstNameTextField_, lastNameTextField_, passwordCreateTextField_,
                                                             passwordConfirmTextField_, newsletterCheckbox_, legalCheckbox_,
                                                             legalLabel_})
        setAlpha(control, 1, true);
    // Suspended so that the e-mail field losing focus here is not vetoed by the watcher.
    watcher_->suspended = true;
    firstNameTextField_->setFocus(Qt::OtherFocusReason);
    watcher_->suspended = false;
    termsOfServiceButton_->show();
    privacyPolicyButton_->show();
    // The e-mail field rises to y 34 and the container opens to its full 150 px.
    animateLayout(166, 0);
}

void QVAuthViewController::showLogInControls()
{
    mode_ = kModeLogIn;
    fadeWelcomeTexts(0);
    setNextKeyView(emailTextField_, passwordLoginTextField_);
    for (QWidget* control : std::initializer_list<QWidget*>{passwordLoginTextField_, rememberMeButton_, forgotPasswordButton_})
        setAlpha(control, 1, true);
    watcher_->suspended = true;
    passwordLoginTextField_->setFocus(Qt::OtherFocusReason);
    watcher_->suspended = false;
    // Forgot password needs a valid address to send the reset to.
    forgotPasswordButton_->setEnabled(isValidEmail());
    // The check box shows the stored choice, which a sign-up may have changed since.
    {
        // Signals are blocked so that showing the stored value does not write it back through the
        // toggled handler.
        const QSignalBlocker blocker(rememberMeButton_);
        rememberMeButton_->setChecked(services_.preferences.boolForKey(QStringLiteral("QVRememberMe")));
    }
    // The e-mail field stays where it is. A constant of 41 opens 68 px, enough for the password
    // row and the check boxes at y 36.
    animateLayout(emailLayoutVertical_, 41);
}

void QVAuthViewController::resetModeShouldClearEmail(bool clearEmail)
{
    mode_ = kModeEmail;
    stopProgress();
    fadeWelcomeTexts(1);
    setNextKeyView(emailTextField_, nullptr);
    closePopover();
    currentEmail_.clear();
    for (QLineEdit* field : {emailTextField_, firstNameTextField_, lastNameTextField_,
                             static_cast<QLineEdit*>(passwordCreateTextField_),
                             static_cast<QLineEdit*>(passwordConfirmTextField_),
                             static_cast<QLineEdit*>(passwordLoginTextField_)})
        field->setEnabled(true);
    // Left disabled by a log-in that succeeded; the next log-in must be able to change it.
    rememberMeButton_->setEnabled(true);
    // These two stay disabled until the create form is complete, when controlTextDidChange enables
    // them.
    legalCheckbox_->setEnabled(false);
    newsletterCheckbox_->setEnabled(false);
    // Each sign-up asks afresh: neither the terms agreed to nor the newsletter carry over.
    for (QCheckBox* box : {legalCheckbox_, newsletterCheckbox_}) {
        // Blocked so that didChangeLegalCheckbox does not run during the reset.
        const QSignalBlocker quiet(box);
        box->setChecked(false);
    }
    if (clearEmail)
        emailTextField_->clear();
    for (QLineEdit* field : {firstNameTextField_, lastNameTextField_, static_cast<QLineEdit*>(passwordCreateTextField_),
                             static_cast<QLineEdit*>(passwordConfirmTextField_),
                             static_cast<QLineEdit*>(passwordLoginTextField_)})
        field->clear();
    for (QWidget* control : std::initializer_list<QWidget*>{firstNameTextField_, lastNameTextField_, passwordCreateTextField_,
                                                             passwordConfirmTextField_, passwordLoginTextField_, newsletterCheckbox_,
                                                             legalCheckbox_, legalLabel_, rememberMeButton_,
                                                             forgotPasswordButton_})
        setAlpha(control, 0, true);
    termsOfServiceButton_->hide();
    privacyPolicyButton_->hide();
    // The e-mail field returns to y 68 and the container closes to zero height.
    animateLayout(132, 75);
}

void QVAuthViewController::showPopover(QWidget* anchor, QWidget* inView, const QString& text, bool red)
{
    // The anchor's rectangle, in inView's coordinates.
    const QRect frame(anchor->mapTo(inView, QPoint(0, 0)), anchor->size());
    // Red popovers get kRed; the others use the popover's default colour.
    popover_ = red ? QVStringPopover::showRelativeToRect(frame, inView, QVStringPopover::Edge::Right, text, kRed,
                                                         kPopoverWrapWidth)
                   : QVStringPopover::showRelativeToRect(frame, inView, QVStringPopover::Edge::Right, text,
                                                         kPopoverWrapWidth);
}

void QVAuthViewController::closePopover()
{
    if (!popover_)
        return;
    popover_->closePopover();
    popover_->deleteLater();
    // Cleared, so later checks see that no popover is shown.
    popover_ = nullptr;
}

void QVAuthViewController::closePopoverAfterDelay()
{
    std::weak_ptr<bool> alive = alive_;
    // After 3 s it closes whatever popover is open at that time, which may be a newer one than
    // this call showed.
    services_.mainQueue.after(kErrorPopoverSeconds, [this, alive] {
        if (!alive.expired())
            closePopover();
    });
}

void QVAuthViewController::showInvalidEmailAddress()
{
    showPopover(emailTextField_, view_, QStringLiteral("Invalid email address"), true);
    closePopoverAfterDelay();
}

void QVAuthViewController::showBannedDomain(const QString& domain)
{
    // This popover is not closed after a delay; it stays until something else closes it.
    showPopover(emailTextField_, view_,
                QStringLiteral("%1 email addresses cannot be used to create a Quorvantelle account.\n\n"
                               "Please use a different email address.")
                    .arg(domain),
                true);
}

void QVAuthViewController::showLoginPasswordError()
{
    // Any open popover suppresses this one.
    if (popover_)
        return;
    showPopover(passwordLoginTextField_, createAccountControlsContainer_, QStringLiteral("Incorrect password"), true);
    closePopoverAfterDelay();
}

void QVAuthViewController::showMismatchedPasswords()
{
    showPopover(passwordConfirmTextField_, createAccountControlsContainer_, QStringLiteral("Passwords do not match"), true);
    closePopoverAfterDelay();
}

void QVAuthViewController::passwordFieldGotFocus(QVPasswordTextField* field)
{
    closePopover();
    // Only the create field shows the rule hint, placed beside the confirm field.
    if (field == passwordCreateTextField_)
        showPopover(passwordConfirmTextField_, view_,
                    QStringLiteral("Minimum 8 characters including\nnumbers, uppercase and lowercase"), false);
}

bool QVAuthViewController::textShouldBeginEditing(QLineEdit* field)
{
    // Each time the e-mail field gets focus, the tab order is set back to suit the current mode.
    if (field == emailTextField_) {
        if (mode_ == kModeCreateAccount)
            setNextKeyView(emailTextField_, firstNameTextField_);
        else if (mode_ == kModeLogIn)
            setNextKeyView(emailTextField_, passwordLoginTextField_);
        else
            setNextKeyView(emailTextField_, nullptr);
    }
    return true;
}

bool QVAuthViewController::textShouldEndEditing(QLineEdit* field)
{
    // A false result makes the watcher return focus to the field.
    if (field == firstNameTextField_ || field == lastNameTextField_)
        return isValidName(field->text());
    if (field == emailTextField_) {
        // While a popover is open the field may be left, and the invalid-address popover is not
        // shown twice.
        if (!popover_ && !isValidEmail()) {
            showInvalidEmailAddress();
            return false;
        }
        return true;
    }
    // An empty create password may be left; only a non-empty one that breaks the rule blocks
    // leaving.
    if (field == passwordCreateTextField_)
        return field->text().isEmpty() || isValidPassword(field->text());
    // A mismatch only shows the popover; the field may still be left.
    if (field == passwordConfirmTextField_ && !popover_ && !isValidPasswordConfirm())
        showMismatchedPasswords();
    return true;
}

void QVAuthViewController::controlTextDidChange(QLineEdit* field)
{
    if (field == firstNameTextField_ || field == lastNameTextField_) {
        const bool valid = isValidName(field->text());
        if (!popover_ && !valid)
            showPopover(field, view_, QStringLiteral("Minimum 1 character"), true);
        else if (popover_ && valid)
            closePopover();
    } else if (field == emailTextField_) {
        // Changing the address after the check returns to the e-mail step and keeps the typed
        // text, since the mode found belonged to the old address.
        if (!currentEmail_.isEmpty() && (mode_ == kModeCreateAccount || mode_ == kModeLogIn) &&
            field->text() != currentEmail_)
            resetModeShouldClearEmail(false);
    } else if (field == passwordCreateTextField_) {
        if (!popover_)
            showPopover(passwordCreateTextField_, view_,
                        QStringLiteral("Minimum 8 characters including\nnumbers, uppercase and lowercase"), false);
    } else if (field == passwordConfirmTextField_) {
        // The check waits until the confirmation is at least as long as the password, so typing it
        // does not warn at every key.
        if (field->text().size() >= passwordCreateTextField_->text().size() && !isValidPasswordConfirm())
            showMismatchedPasswords();
    }

    switch (mode_) {
    case kModeEmail:
        // Any edit enables Continue; the address itself is checked on press.
        continueButton_->setEnabled(true);
        break;
    case kModeCreateAccount: {
        // The check boxes come alive only for a complete form. Continue also needs the terms
        // agreed.
        const bool complete = isCreateFormComplete();
        legalCheckbox_->setEnabled(complete);
        newsletterCheckbox_->setEnabled(complete);
        continueButton_->setEnabled(complete && legalCheckbox_->isChecked());
        break;
    }
    case kModeLogIn:
        continueButton_->setEnabled(isValidEmail() && passwordLoginTextField_->text().size() >= qv::kPasswordMinimumCharacters);
        break;
    }
}

bool QVAuthViewController::isCreateFormComplete() const
{
    return isValidName(firstNameTextField_->text()) && isValidName(lastNameTextField_->text()) && isValidEmail() &&
           isValidPassword(passwordCreateTextField_->text()) && isValidPasswordConfirm();
}

void QVAuthViewController::didChangeLegalCheckbox()
{
    continueButton_->setEnabled(isCreateFormComplete() && legalCheckbox_->isChecked());
}

QString QVAuthViewController::normalisedEmail() const
{
    return trimmedSpacesAndTabs(emailTextField_->text()).toLower();
}

bool QVAuthViewController::isValidEmail() const
{
    // The anchored pattern must match the whole address. The last part allows only 2 to 24
    // lowercase letters, which the lowercased text can meet.
    static const QRegularExpression rule(
        QRegularExpression::anchoredPattern(QStringLiteral(R"([a-zA-Z0-9._%-]+@[a-zA-Z0-9.-]+\.[a-z]{2,24})")));
    const QString email = normalisedEmail();
    return !email.isEmpty() && rule.match(email).hasMatch();
}

bool QVAuthViewController::isValidName(const QString& name)
{
    // A name counts when anything other than spaces and tabs remains.
    return !trimmedSpacesAndTabs(name).isEmpty();
}

bool QVAuthViewController::isValidPassword(const QString& password)
{
    return qv::meetsPasswordRule(password);
}

bool QVAuthViewController::isValidPasswordConfirm() const
{
    // An exact comparison of the untrimmed texts, even though signUp trims the password it sends.
    return passwordConfirmTextField_->text() == passwordCreateTextField_->text();
}

void QVAuthViewController::startProgress()
{
    progressWheel_->show();
}

void QVAuthViewController::stopProgress()
{
    progressWheel_->hide();
}

void QVAuthViewController::showSheet(const QString& message, const QString& informative)
{
    qv::Alert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.style = qv::AlertStyle::Critical;
    // A critical sheet with no completion handler.
    services_.host.sheetAlerts().beginSheet(alert, nullptr);
}

void QVAuthViewController::didPressContinueButton()
{
    if (mode_ == kModeLogIn) {
        logIn();
        return;
    }
    if (mode_ == kModeCreateAccount) {
        signUp();
        return;
    }
    // Remembers the address checked, so that later edits to it can be detected.
    currentEmail_ = normalisedEmail();
    watcher_->suspended = true;
    // Focus goes to the view, and the watcher is suspended so the e-mail field's veto cannot pull
    // it back.
    view_->setFocus(Qt::OtherFocusReason);
    watcher_->suspended = false;
    if (!isValidEmail()) {
        showInvalidEmailAddress();
        return;
    }
    // Disabled while the check runs; later edits enable it again through controlTextDidChange.
    continueButton_->setEnabled(false);
    startProgress();
    // A copy, so the answer is tied to the address that was asked about.
    const QString email = currentEmail_;
    std::weak_ptr<bool> alive = alive_;
    services_.checkExistingUser(email, [this, alive, email](const qv::UserExistenceAnswer& answer) {
        if (!alive.expired())
            existenceCheckAnswered(email, answer);
    });
}

void QVAuthViewController::existenceCheckAnswered(const QString& email, const qv::UserExistenceAnswer& answer)
{
    stopProgress();
    // A failed check shows a sheet and stays in the e-mail step.
    if (answer.error) {
        qv::logWarning(QStringLiteral("Error: %1").arg(*answer.error).toStdString());
        showSheet(QStringLiteral("Authentication error"),
                  QStringLiteral("Your email address could not be checked. Please submit a support ticket from the Help menu."));
        return;
    }
    // With no body, the address is treated as new.
    if (!answer.body) {
        showCreateAccountControls();
        return;
    }
    // Missing keys count as false.
    const bool exists = answer.body->value("user_exists").toBool(false);
    const bool banned = answer.body->value("banned_domain").toBool(false);
    if (banned && !exists)
        showBannedDomain(email.mid(email.lastIndexOf(u'@') + 1));
    else if (exists)
        showLogInControls();
    else
        showCreateAccountControls();
}

void QVAuthViewController::setLogInControlsEnabled(bool enabled)
{
    for (QWidget* control : std::initializer_list<QWidget*>{emailTextField_, passwordLoginTextField_, rememberMeButton_,
                                                             forgotPasswordButton_, continueButton_})
        control->setEnabled(enabled);
}

void QVAuthViewController::logIn()
{
    // Continue is disabled too, so a second log-in cannot start during the wait.
    setLogInControlsEnabled(false);
    const QString email = normalisedEmail();
    // Trimmed the same way as at sign-up, so a password created with outer spaces still matches.
    const QString password = trimmedSpacesAndTabs(passwordLoginTextField_->text());
    startProgress();
    std::weak_ptr<bool> alive = alive_;
    services_.auth.signIn(email.toStdString(), password.toStdString(),
                          [this, alive](const std::optional<qv::User>&, const std::optional<qv::AuthError>& error) {
                              if (alive.expired())
                                  return;
                              if (error) {
                                  services_.host.resetFocus();
                                  stopProgress();
                                  setLogInControlsEnabled(true);
                                  qv::logWarning("Log in error " + error->localizedDescription);
                                  // A wrong password gets a popover next to the field; any other
                                  // error gets a sheet with the service's text.
                                  if (int(error->code) == kWrongPasswordCode) {
                                      // The field lost the focus while it was disabled: give it
                                      // back, so that the next keys retype the password.
                                      watcher_->suspended = true;
                                      passwordLoginTextField_->setFocus(Qt::OtherFocusReason);
                                      watcher_->suspended = false;
                                      passwordLoginTextField_->selectAll();
                                      showLoginPasswordError();
                                  } else {
                                      showSheet(QStringLiteral("Log in error"),
                                                QString::fromStdString(error->localizedDescription));
                                  }
                                  return;
                              }
                              // On success the controls stay disabled; the form resets 0.3 s
                              // later, after the screen has changed.
                              services_.host.transitionToFiles();
                              services_.mainQueue.after(kResetAfterLogInSeconds, [this, alive] {
                                  if (!alive.expired())
                                      resetModeShouldClearEmail(true);
                              });
                          });
}

void QVAuthViewController::setCreateControlsEnabled(bool enabled)
{
    for (QWidget* control : std::initializer_list<QWidget*>{firstNameTextField_, lastNameTextField_, emailTextField_,
                                                             passwordCreateTextField_, passwordConfirmTextField_, legalCheckbox_,
                                                             newsletterCheckbox_})
        control->setEnabled(enabled);
}

void QVAuthViewController::signUp()
{
    // Set as soon as sign-up starts, whatever its outcome.
    services_.ad.hasLoggedSessionStats = true;
    startProgress();
    setCreateControlsEnabled(false);
    const QString email = normalisedEmail();
    const QString password = trimmedSpacesAndTabs(passwordCreateTextField_->text());
    const QString firstName = trimmedSpacesAndTabs(firstNameTextField_->text());
    const QString lastName = trimmedSpacesAndTabs(lastNameTextField_->text());
    const bool newsletter = newsletterCheckbox_->isChecked();

    std::weak_ptr<bool> alive = alive_;
    services_.auth.createUser(
        email.toStdString(), password.toStdString(),
        [=, this](const std::optional<qv::User>& user, const std::optional<qv::AuthError>& error) {
            if (alive.expired())
                return;
            // Too many attempts with a sentence shows that sentence as it is. Without one, the
            // case falls through to the generic error below.
            if (error && error->code == qv::AuthErrorCode::TooManyAttempts && !error->localizedDescription.empty()) {
                services_.messages.showCreateAccountRefusedMessage(QString::fromStdString(error->localizedDescription));
                stopProgress();
                setCreateControlsEnabled(true);
                return;
            }
            if (error || !user) {
                services_.messages.showCreateAccountErrorMessage();
                stopProgress();
                setCreateControlsEnabled(true);
                return;
            }
            // Copied out, so the later steps need only the uid.
            const std::string uid = user->uid;
            // Asked for once the account exists: the service subscribes a signed-in account's
            // own address only.
            if (newsletter && services_.subscribeToNewsletter)
                services_.subscribeToNewsletter(email, firstName, lastName);
            qv::Alert question;
            question.messageText = QStringLiteral("Do you want your email and password to be remembered on this computer?");
            question.informativeText = QStringLiteral("You will automatically be logged in when the app\nis launched.");
            question.style = qv::AlertStyle::Informational;
            question.buttons = {QStringLiteral("Remember"), QStringLiteral("Do Not Remember")};
            // The answer only sets the preference; the sign-in below goes ahead without waiting
            // for it.
            services_.host.sheetAlerts().beginSheet(question, [=, this](int returnCode) {
                if (alive.expired())
                    return;
                services_.preferences.setObject(QStringLiteral("QVRememberMe"), returnCode == qv::kAlertFirstButtonReturn);
            });
            // The account's own record (its names, address and status) goes with the sign-up,
            // not with the answer: a program ended before the answer would leave an account
            // with minutes only, whose imports the service refuses once it is verified.
            signUpSignIn(uid, email, password, firstName, lastName);
        });
}

void QVAuthViewController::signUpSignIn(const std::string& uid, const QString& email, const QString& password,
                                        const QString& firstName, const QString& lastName)
{
    std::weak_ptr<bool> alive = alive_;
    // Signs the new account in with the same address and trimmed password before its records are
    // written.
    services_.auth.signIn(email.toStdString(), password.toStdString(),
                          [=, this](const std::optional<qv::User>&, const std::optional<qv::AuthError>& error) {
                              if (alive.expired())
                                  return;
                              // Logged out before this sign-in was done: the sign-up ends here,
                              // and the form is left for the next person.
                              if (error && error->code == qv::AuthErrorCode::SignedOut) {
                                  resetModeShouldClearEmail(true);
                                  return;
                              }
                              if (error) {
                                  // The account exists: back to the e-mail step with the address
                                  // kept, from which the user can log in.
                                  qv::logWarning("Log in error " + error->localizedDescription);
                                  resetModeShouldClearEmail(false);
                                  showSheet(QStringLiteral("Log in error"),
                                            QString::fromStdString(error->localizedDescription));
                                  return;
                              }
                              writeAccountRecords(uid, email, firstName, lastName);
                          });
}

void QVAuthViewController::writeAccountRecords(const std::string& uid, const QString& email, const QString& firstName,
                                               const QString& lastName)
{
    AppDelegate& ad = services_.ad;
    // One launch record is written twice: in the stats tree at
    // os_version/<version>/<uid>/<system>, and inside the account's own os_version map below.
    const qv::DatabaseValue record =
        qv::launchStatisticsRecord(services_.versions.appVersion, services_.versions.buildVersion, QDate::currentDate());
    const std::string version = qv::osVersionKey(ad);
    const std::string system = ad.systemID.toStdString();
    ad.statsMetadataRef.child("os_version/" + version + "/" + uid + "/" + system).setValue(record);
    // created takes the server's time, not this computer's.
    const qv::DatabaseUpdate account = {
        {"created", qv::DatabaseValue::serverTimestamp()},
        {"currency", "usd"},
        {"email", email.toStdString()},
        {"first_name", firstName.toStdString()},
        {"last_name", lastName.toStdString()},
        {"os_version", qv::DatabaseValue::map({{version, qv::DatabaseValue::map({{system, record}})}})},
        {"signup_source", "direct"},
        {"status", qv::DatabaseValue(10)},
    };
    std::weak_ptr<bool> alive = alive_;
    // Writes only these children of the account's node.
    ad.usersMetadataRef.child(uid).updateChildValues(account, [this, alive, uid](const qv::DatabaseResult& error) {
        if (alive.expired())
            return;
        // The account logged out before the service answered: the screen stays where the
        // log-out left it.
        const std::optional<qv::User>& user = services_.auth.currentUser();
        // If no user, or another user, is now signed in, the form resets and the result is
        // dropped.
        if (!user || user->uid != uid) {
            resetModeShouldClearEmail(true);
            return;
        }
        if (error) {
            qv::logWarning("User data could not be saved due to " + error->message);
            // The account exists but its details are missing: say so and let the user log
            // in again from the e-mail step rather than leave the form spinning.
            resetModeShouldClearEmail(false);
            showSheet(QStringLiteral("Account details could not be saved"),
                      QStringLiteral("Your account was created, but its details could not be saved. "
                                     "Please log in again with your email address and password."));
            return;
        }
        // The screen changes before the form resets, so the form is cleared behind the files view.
        services_.host.transitionToFiles();
        stopProgress();
        resetModeShouldClearEmail(true);
    });
}

void QVAuthViewController::didPressForgotPasswordButton()
{
    std::weak_ptr<bool> alive = alive_;
    // The reset goes to the normalised address; the button is enabled only while that address is
    // valid.
    services_.auth.sendPasswordReset(normalisedEmail().toStdString(),
                                     [this, alive](const std::optional<qv::AuthError>& error) {
                                         if (alive.expired())
                                             return;
                                         if (error)
                                             services_.messages.showPasswordResetErrorMessage();
                                         else
                                             services_.messages.showPasswordResetSuccessMessage();
                                     });
}

void QVAuthViewController::didPressPrivacyPolicyButton()
{
    // Both links open pages of the product site, built by the host.
    services_.host.openURL(services_.host.productSiteURL(QStringLiteral("privacy-policy/")));
}

void QVAuthViewController::didPressTermsOfServiceButton()
{
    services_.host.openURL(services_.host.productSiteURL(QStringLiteral("terms-of-service/")));
}
