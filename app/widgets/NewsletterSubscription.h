// The newsletter subscription a new account may ask for at sign-up, through the mailing-list
// client. Its outcome is only logged: the sign-up never waits for it.
#pragma once

#include <QJsonObject>
#include <QString>

namespace qv {

class MailingListKit;

struct NewsletterSettings {
    // "<32 hexadecimal digits>-<data-centre code>"; configuration.
    QString apiKey;
    // The mailing list's identifier; configuration.
    QString listId;
};

// Characters of each name sent: the service keeps no more, and takes only a small request.
inline constexpr int kNewsletterNameCharacters = 100;

// The parameters of "lists/subscribe": the list, the address, the two names and the sign-in
// token of the account whose address it is (the service subscribes no other address).
QJsonObject newsletterSubscriptionParams(const QString& listId, const QString& email, const QString& firstName,
                                         const QString& lastName, const QString& token);

void subscribeToNewsletter(MailingListKit& kit, const NewsletterSettings& settings, const QString& email,
                           const QString& firstName, const QString& lastName, const QString& token);

}  // namespace qv
