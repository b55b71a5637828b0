/*
 * Shows the sign-in screen's account messages. Each method schedules an alert on the main queue
 * after kAccountMessageDelay. Account-creation failures go to the application-modal alerts, and
 * password-reset outcomes go to the main window's sheets. accountAlert builds the localized texts
 * and style they share. The scheduled lambdas capture this, so the object must outlive the delay.
 */
#include "app/widgets/AccountMessages.h"

#include "app/widgets/WidgetsHost.h"
#include "platform/foundation/LocalizedString.h"

namespace qv {

namespace {

Alert accountAlert(const char* message, const char* informative, AlertStyle style)
{
    Alert alert;
    // Both texts pass through localization, an empty informative text included.
    alert.messageText = localizedString(QString::fromUtf8(message));
    alert.informativeText = localizedString(QString::fromUtf8(informative));
    alert.style = style;
    return alert;
}

}  // namespace

void AccountMessages::showCreateAccountErrorMessage()
{
    mainQueue_.after(kAccountMessageDelay, [this] {
        // No completion handler, since the alert asks for no choice.
        host_.applicationModalAlerts().beginSheet(accountAlert("Account could not be created",
                                                               "Please check your details and try again.",
                                                               AlertStyle::Warning),
                                                  nullptr);
    });
}

void AccountMessages::showCreateAccountRefusedMessage(const QString& serviceSentence)
{
    mainQueue_.after(kAccountMessageDelay, [this, serviceSentence] {
        Alert alert = accountAlert("Account could not be created", "", AlertStyle::Warning);
        // The service's sentence replaces the localized empty text, so it is shown exactly as
        // received.
        alert.informativeText = serviceSentence;
        host_.applicationModalAlerts().beginSheet(alert, nullptr);
    });
}

void AccountMessages::showPasswordResetErrorMessage()
{
    mainQueue_.after(kAccountMessageDelay, [this] {
        // This and the success message open on the sheet alerts rather than the application-modal
        // ones.
        host_.sheetAlerts().beginSheet(
            accountAlert("Password could not be reset",
                         "For assistance, please submit a support ticket from the Help menu.", AlertStyle::Informational),
            nullptr);
    });
}

void AccountMessages::showPasswordResetSuccessMessage()
{
    mainQueue_.after(kAccountMessageDelay, [this] {
        host_.sheetAlerts().beginSheet(
            accountAlert("Password reset in progress",
                         "An email will be sent shortly with instructions on how to reset your password.",
                         AlertStyle::Informational),
            nullptr);
    });
}

}  // namespace qv
