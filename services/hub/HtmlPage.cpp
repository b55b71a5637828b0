/*
 * Builds the service's HTML answers and reads its form posts. htmlPage wraps a body in one fixed
 * template with inline styles, and messagePage puts escaped text into a paragraph of it.
 * formFields and formValue decode a urlencoded body through QUrlQuery.
 */
#include "services/hub/HtmlPage.h"

namespace qv::hub {

QString htmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

HttpResponse htmlPage(int status, const QString& title, const QString& bodyHtml)
{
    // The two-argument arg fills both %1 places and %2 in one pass, so a "%" in the title or body
    // is never read as a placeholder.
    const QString page = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>%1</title>\n"
        "<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em;line-height:1.5;color:#222}"
        "label{display:block;margin:.8em 0 .2em}input[type=email],input[type=password]{width:100%;padding:.4em;"
        "box-sizing:border-box}button{margin-top:1em;padding:.5em 1.2em}code{background:#eee;padding:.1em .3em}"
        ".refusal{color:#a00}</style>\n</head>\n<body>\n<h1>%1</h1>\n%2\n</body>\n</html>\n")
                             .arg(htmlEscaped(title), bodyHtml);
    HttpResponse response{status, "text/html; charset=utf-8", page.toUtf8(), {}};
    // Forms hold passwords: nothing of them is to be kept on the way.
    response.headers["Cache-Control"] = "no-store";
    return response;
}

HttpResponse messagePage(int status, const QString& title, const QString& message)
{
    // Statuses of 400 and up get the refusal class, which the style sheet colours red.
    const QString cls = status >= 400 ? QStringLiteral(" class=\"refusal\"") : QString();
    return htmlPage(status, title, QStringLiteral("<p%1>%2</p>").arg(cls, htmlEscaped(message)));
}

QUrlQuery formFields(const HttpRequest& request)
{
    // A form writes a space as "+", and a "+" of the text as "%2B".
    QString body = QString::fromUtf8(request.body);
    // With "+" turned into "%20", FullyDecoded yields a space, while "%2B" still decodes to "+":
    // "name=a+b%2Bc" gives "a b+c".
    body.replace('+', QStringLiteral("%20"));
    return QUrlQuery(body);
}

QString formValue(const QUrlQuery& fields, const QString& name)
{
    return fields.queryItemValue(name, QUrl::FullyDecoded);
}

}  // namespace qv::hub
