// The service's own pages, for a person in a browser: a plain, readable HTML document around a
// title and a body, text made safe to place in it, and the fields of a form it sends back.
#pragma once

#include "services/hub/HttpRouter.h"

#include <QString>
#include <QUrlQuery>

#include <string>

namespace qv::hub {

QString htmlEscaped(const QString& text);
inline QString htmlEscaped(const std::string& text) { return htmlEscaped(QString::fromStdString(text)); }
// A whole page: `bodyHtml` is placed as it is, below the title as a heading.
HttpResponse htmlPage(int status, const QString& title, const QString& bodyHtml);
// A page of one paragraph of plain text: an answer or a refusal.
HttpResponse messagePage(int status, const QString& title, const QString& message);
// The fields of a form sent as application/x-www-form-urlencoded.
QUrlQuery formFields(const HttpRequest& request);
// A form field's value, decoded.
QString formValue(const QUrlQuery& fields, const QString& name);

}  // namespace qv::hub
