/*
 * Serves the program's help, legal, support and buy-minutes pages at the addresses the program
 * opens. Each entry of kPages is mounted at one or two paths. A request first looks for an HTML
 * file the operator wrote in the data folder's pages directory and sends it as it is. Otherwise it
 * answers a built-in body wrapped by htmlPage. The buy-minutes body is built from the service's
 * own address, so the command it shows names the right host, port and certificate option.
 */
#include "services/hub/ServicePages.h"

#include "services/hub/HtmlPage.h"
#include "services/hub/HubServer.h"

#include <QFile>
#include <QUrl>

#include <array>
#include <string_view>

namespace qv::hub {

namespace {

// name picks both the operator's file and the built-in body; title heads only the built-in page.
struct Page {
    const char* name;
    const char* title;
    std::array<const char*, 2> paths;  // the address the program opens, and the same without its end
};

// A null second path means the page has one address only. The others are mounted both with and
// without their trailing slash.
constexpr std::array kPages{
    Page{ServicePages::kHelp, "Help", {"/support/", "/support"}},
    Page{ServicePages::kVideoTutorials, "Video Tutorials", {"/support/843503-Video-Tutorials", nullptr}},
    Page{ServicePages::kSupportRequest, "Support Request", {"/support/submit_ticket", nullptr}},
    Page{ServicePages::kTermsOfService, "Terms of Service", {"/site/terms-of-service/", "/site/terms-of-service"}},
    Page{ServicePages::kPrivacyPolicy, "Privacy Policy", {"/site/privacy-policy/", "/site/privacy-policy"}},
    Page{ServicePages::kBuyMinutes, "Buy Minutes", {"/buy-minutes", nullptr}},
};

const char* const kHelpBody =
    "<p>Quorvantelle turns the speech in your media into a transcript you can correct, and exports it "
    "with its timecodes.</p>\n"
    "<ul><li>Drop audio or video files on the files list, choose their language and submit them: the "
    "service transcribes them and the transcripts appear in the list.</li>\n"
    "<li>Open a transcript to play it, correct words, name speakers and mark favourites. Every change "
    "is kept on the service at once, and every computer signed in to the account sees it.</li>\n"
    "<li>Export from the File menu: subtitles, text, documents and edit lists.</li>\n"
    "<li>The Keyboard Shortcuts window in the Help menu lists every key.</li></ul>\n"
    "<p>This service is run by its own operator. For anything these pages do not answer, ask the "
    "person who runs it.</p>";

const char* const kVideoTutorialsBody =
    "<p>No video tutorials are published on this service. The Help page and the Keyboard Shortcuts "
    "window in the Help menu explain how the program is used; the person who runs this service may "
    "publish tutorials here.</p>";

const char* const kTermsBody =
    "<p>This service is run by its operator for the people they give accounts to. Use it for media "
    "you have the right to transcribe. The operator may close accounts and remove what they hold.</p>\n"
    "<p>The operator has not published terms of their own. Ask the person who runs this service for "
    "the terms that apply to you.</p>";

const char* const kPrivacyBody =
    "<p>This service keeps, for each account: its e-mail address, its password as a salted hash (never "
    "the password itself), the names and settings the program stores, the records of its files, their "
    "transcripts, the audio uploaded for transcription, and, when it asked for the newsletter, its "
    "address and names on the newsletter list. Transcription is done on this service; nothing is sent "
    "elsewhere.</p>\n"
    "<p>Close Account, in the program's Preferences, deletes the account and everything it holds, its "
    "line on the newsletter list included. The "
    "person who runs this service can read what it stores; ask them how they look after it.</p>";

}  // namespace

ServicePages::ServicePages(HubServer& server, std::filesystem::path dataFolder, std::function<QString()> baseUrl)
    : server_(server), dataFolder_(std::move(dataFolder)), baseUrl_(std::move(baseUrl))
{
    for (const Page& page : kPages)
        for (const char* path : page.paths)
            if (path)
                server_.router().add("GET", path, [this, page](const HttpRequest& request) {
                    // An operator file replaces the whole page, title and layout included, and is
                    // sent unescaped. An empty or unreadable file counts as none, and the built-in
                    // body is used.
                    if (QByteArray own = operatorPage(page.name); !own.isEmpty())
                        return HttpResponse{200, "text/html; charset=utf-8", own, {}};
                    QString body = defaultBody(page.name);
                    // The address from the query is decoded here and escaped before it goes into
                    // the page, and only the support-request page shows it.
                    const QString email = request.query.queryItemValue("email", QUrl::FullyDecoded);
                    if (std::string_view(page.name) == kSupportRequest && !email.isEmpty())
                        body += QStringLiteral("<p>Tell them the e-mail address of your account: <b>%1</b>.</p>")
                                    .arg(htmlEscaped(email));
                    return htmlPage(200, page.title, body);
                });
}

QByteArray ServicePages::operatorPage(const char* name) const
{
    if (dataFolder_.empty())
        return {};
    // The file is looked up as <dataFolder>/pages/<name>.html and read on every request, so an
    // edited page shows without a restart.
    QFile file(QString::fromStdString((dataFolder_ / "pages" / (std::string(name) + ".html")).string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString ServicePages::defaultBody(const QString& name) const
{
    if (name == kHelp)
        return kHelpBody;
    if (name == kVideoTutorials)
        return kVideoTutorialsBody;
    if (name == kTermsOfService)
        return kTermsBody;
    if (name == kPrivacyPolicy)
        return kPrivacyBody;
    // Any name not matched above gets the buy-minutes body. baseUrl_ is asked for the address only
    // for this page and the support page.
    const QUrl service(baseUrl_());
    if (name == kSupportRequest)
        return QStringLiteral("<p>Support on this service comes from the person who runs it. Write to them "
                              "with what you did, what you saw and, when it concerns a file, its name.</p>");
    return QStringLiteral(
               "<p>Minutes of transcription are not sold on this service: the person who runs it grants them. "
               "Ask them for the minutes you need, with the e-mail address of your account. Your balance in "
               "the program changes as soon as they are granted.</p>\n"
               "<p>The operator grants them with this command, on the computer the service runs on:</p>\n"
               "<p><code>qv-hub --data &lt;service folder&gt; --address %1 --port %2%3 --grant-minutes "
               "&lt;minutes&gt; --account &lt;e-mail address&gt;</code></p>")
        .arg(htmlEscaped(service.host()))
        .arg(service.port())
        .arg(service.scheme() == "https" ? " --tls-cert &lt;certificate&gt;" : "");
}

}  // namespace qv::hub
