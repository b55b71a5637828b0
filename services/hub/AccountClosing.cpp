/*
 * Serves a form for closing an account and, on a confirmed post, proves the password by signing
 * in, deletes the sign-in, and then clears everything the account holds. The post handler runs off
 * the service's thread and shares the sign-in throttle, so wrong passwords here and at sign-in add
 * up to one count. Ending the sessions and clearing the tree are queued onto the server's thread,
 * where removeData gathers every location to clear into one service update and then deletes the
 * matching media files from the objects folder.
 */
#include "services/hub/AccountClosing.h"

#include "platform/foundation/Log.h"
#include "platform/rtdb/EmailAddress.h"
#include "services/hub/HtmlPage.h"
#include "services/hub/HubServer.h"
#include "services/hub/NewsletterList.h"
#include "services/hub/WaitText.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <vector>

namespace qv::hub {

namespace {

constexpr const char* kClosingTitle = "Close Account";

// Builds the form body: a non-empty refusal is shown above the form, and the e-mail address is
// filled back in so it need not be typed again; both are HTML-escaped before they are inserted.
QString closingForm(const QString& email, const QString& refusal)
{
    QString html;
    if (!refusal.isEmpty())
        html += QStringLiteral("<p class=\"refusal\">%1</p>\n").arg(htmlEscaped(refusal));
    html += QStringLiteral(
                "<p>Closing your account deletes it for good: its files, their transcripts, the media uploaded "
                "for them, its minutes and its newsletter subscription. Nothing can be restored afterwards.</p>\n"
                "<form method=\"post\" action=\"/close-account\">\n"
                "<label for=\"email\">E-mail address</label>"
                "<input type=\"email\" id=\"email\" name=\"email\" value=\"%1\" required>\n"
                "<label for=\"password\">Password</label>"
                "<input type=\"password\" id=\"password\" name=\"password\" required>\n"
                "<label><input type=\"checkbox\" name=\"confirm\" value=\"yes\" required> "
                "Delete my account and everything it holds</label>\n"
                "<button type=\"submit\">Close Account</button>\n</form>")
                .arg(htmlEscaped(email));
    return html;
}

}  // namespace

AccountClosing::AccountClosing(HubServer& server, std::filesystem::path dataFolder)
    : server_(server), dataFolder_(std::move(dataFolder))
{
    server_.router().add("GET", "/close-account", [](const HttpRequest&) { return htmlPage(200, kClosingTitle, closingForm({}, {})); });
    // Off the service's thread: the password is hashed to be checked.
    server_.router().add("POST", "/close-account", [this](const HttpRequest& request) {
        const QUrlQuery fields = formFields(request);
        const QString email = formValue(fields, "email").trimmed();
        const QString password = formValue(fields, "password");
        // Missing fields are refused before any sign-in is tried, so they never reach the
        // throttle.
        if (email.isEmpty() || password.isEmpty())
            return htmlPage(400, kClosingTitle, closingForm(email, "Give the e-mail address and the password of the account to "
                                                     "close. Nothing was deleted."));
        if (formValue(fields, "confirm") != "yes")
            return htmlPage(400, kClosingTitle, closingForm(email, "Tick the box to confirm that the account and everything it "
                                                     "holds are to be deleted. Nothing was deleted."));
        // The throttle is keyed on the canonical form of the address, so different spellings of
        // one address share one count, while signIn is given the address as typed.
        const std::string account = canonicalEmail(email.toStdString());
        const std::string peer = request.peer.toStdString();
        const std::int64_t now = server_.database().now();
        // The sign-in's own count: a guess here is a guess there.
        SignInThrottle& throttle = server_.signInThrottle();
        // A positive wait refuses with 429 before the password is checked at all.
        if (const std::int64_t wait = throttle.waitMs(account, peer, now); wait > 0)
            return htmlPage(429, kClosingTitle, closingForm(email, QString::fromStdString("Too many wrong passwords. Try again in "
                                                                    + secondsText(wait) + ". Nothing was deleted.")));
        auto signedIn = server_.accounts().signIn(email.toStdString(), password.toStdString());
        if (auto* error = std::get_if<AuthError>(&signedIn)) {
            // Only a wrong password is counted; any other sign-in error is refused with the same
            // 403 but leaves the count as it is.
            if (error->code == AuthErrorCode::WrongPassword)
                throttle.failed(account, peer, now);
            return htmlPage(403, kClosingTitle, closingForm(email, "The e-mail address or the password is not right. Nothing "
                                                     "was deleted."));
        }
        throttle.succeeded(account);
        const std::string uid = std::get<AuthBackend::Session>(signedIn).user.uid;
        // A false result is answered as an account already closed, and nothing is queued for
        // removal.
        if (!server_.accounts().deleteAccount(uid))
            return messagePage(410, kClosingTitle, "This account is already closed.");
        // The tree and the connections belong to the service's thread: queued ahead of the answer.
        QMetaObject::invokeMethod(&server_, [this, uid, account] {
            server_.endAccountSessions(uid, "account_closed", "the account was closed");
            removeData(uid, account);
        }, Qt::QueuedConnection);
        logInfo("service: the account " + account + " was closed by its owner");
        return messagePage(200, kClosingTitle, "The account " + email + " is closed. Its files, transcripts, "
                                        "uploaded media and newsletter subscription are deleted.");
    }, HttpRouter::Runs::OffThread);
}

void AccountClosing::removeData(const std::string& uid, const std::string& email)
{
    server_.newsletter().remove(email);
    const DatabaseValue root = server_.database().root();
    // The four locations keyed directly by the uid; the rest are found by scanning the tree.
    DatabaseUpdate removal{{"users/" + uid, DatabaseValue()},
                           {"users_online/" + uid, DatabaseValue()},
                           {"debug_character_editing/" + uid, DatabaseValue()},
                           {"stats/export_count/caption_sentences_users/" + uid, DatabaseValue()}};
    // These statistics are keyed by version first, so every version's subtree is checked for the
    // uid and only the ones holding it are cleared.
    const DatabaseValue versions = root.child("stats").child("os_version");
    for (const auto version : versions.children())
        if (!version.value.child(uid).isNull())
            removal.push_back({"stats/os_version/" + std::string(version.key) + "/" + uid, DatabaseValue()});
    // Its files: those it owns, and those it was handed an upload address for or stored media of
    // before their records were written.
    std::set<std::string> owned;
    const DatabaseValue files = root.child("files");
    for (const auto file : files.children())
        if (file.value.child("owner").toString() == uid)
            owned.emplace(file.key);
    const DatabaseValue holders = root.child("upload_accounts");
    for (const auto file : holders.children())
        if (file.value.child("account").toString() == uid)
            owned.emplace(file.key);
    const DatabaseValue storers = root.child("object_accounts");
    for (const auto file : storers.children())
        if (file.value.toString() == uid)
            owned.emplace(file.key);
    // The set keeps a file that is owned, held and stored all at once from being cleared more than
    // once; each file id clears six locations.
    for (const std::string& file : owned)
        for (const char* place : {"files/", "transcripts/", "files_new/", "charges/", "upload_accounts/", "object_accounts/"})
            removal.push_back({place + file, DatabaseValue()});
    // Nor do the marks of its sessions' writes name it any more (their origins are "<uid>/<client>").
    server_.database().forgetOrigins(uid + "/");
    // An empty origin; a failed update is only logged, and the media files are still removed
    // afterwards.
    if (auto error = server_.serviceUpdate("", removal))
        logError("service: what the closed account " + uid + " held in the tree could not be removed: " + error->message);
    // Without a data folder there are no media files to remove.
    if (dataFolder_.empty())
        return;
    std::error_code error;
    // The matching paths are collected first and removed afterwards, so the folder is not changed
    // while it is being iterated.
    std::vector<std::filesystem::path> media;
    // With an error_code, a missing objects folder sets the error instead of throwing and the loop
    // runs zero times.
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder_ / "objects", error)) {
        const std::string name = entry.path().filename().string();
        // The dot after the id keeps file "ab" from matching "abc.mp4" while "ab.mp4" matches.
        if (std::any_of(owned.begin(), owned.end(), [&](const std::string& file) { return name.starts_with(file + "."); }))
            media.push_back(entry.path());
    }
    for (const auto& path : media)
        if (!std::filesystem::remove(path, error) && error)
            logError("service: the media " + path.string() + " of the closed account " + uid + " could not be removed: "
                     + error.message());
}

}  // namespace qv::hub
