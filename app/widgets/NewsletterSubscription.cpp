/*
 * Builds and sends the newsletter subscription request. newsletterSubscriptionParams shapes the
 * JSON body and cuts each name with textPrefix to kNewsletterNameCharacters. subscribeToNewsletter
 * sets the API key on the client, calls lists/subscribe, and only logs what comes back.
 */
#include "app/widgets/NewsletterSubscription.h"

#include "app/MailingListKit.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TextPrefix.h"

#include <QJsonDocument>

namespace qv {

QJsonObject newsletterSubscriptionParams(const QString& listId, const QString& email, const QString& firstName,
                                         const QString& lastName, const QString& token)
{
    // The body is nested: the address sits inside an "email" object, and the names sit under
    // merge_vars as FNAME and LNAME.
    return QJsonObject{
        {"id", listId},
        {"email", QJsonObject{{"email", email}}},
        {"merge_vars", QJsonObject{{"FNAME", textPrefix(firstName, kNewsletterNameCharacters)},
                                   {"LNAME", textPrefix(lastName, kNewsletterNameCharacters)}}},
        {"token", token},
    };
}

void subscribeToNewsletter(MailingListKit& kit, const NewsletterSettings& settings, const QString& email,
                           const QString& firstName, const QString& lastName, const QString& token)
{
    // The key is set on the client before each call, so the latest settings apply.
    kit.setApiKey(settings.apiKey);
    kit.callApiMethod(QStringLiteral("lists/subscribe"),
                      newsletterSubscriptionParams(settings.listId, email, firstName, lastName, token),
                      [](const std::optional<MailingListResponse>&, const QByteArray& data,
                         const std::optional<MailingListError>& error) {
                          // A failure is logged as a warning with the error's description and is
                          // not retried.
                          if (error) {
                              logWarning(QStringLiteral("newsletter subscription failed with error %1")
                                             .arg(error->description)
                                             .toStdString());
                              return;
                          }
                          const QJsonDocument answer = QJsonDocument::fromJson(data);
                          // Success is logged only when the reply parses to an object whose email
                          // is a string. Any other reply logs nothing.
                          if (answer.isObject() && answer.object().value("email").isString())
                              logInfo("newsletter subscription succeeded!");
                      });
}

}  // namespace qv
