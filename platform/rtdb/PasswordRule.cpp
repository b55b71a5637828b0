/*
 * Drops spaces and tabs from both ends of what was typed, then requires the rest to have at least
 * the minimum length, a digit, a lowercase and an uppercase ASCII letter, and no character outside
 * those and the listed punctuation.
 */
#include "platform/rtdb/PasswordRule.h"

namespace qv {

QString passwordAsTyped(const QString& typed)
{
    qsizetype begin = 0;
    qsizetype end = typed.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(typed[begin]))
        ++begin;
    while (end > begin && blank(typed[end - 1]))
        --end;
    return typed.mid(begin, end - begin);
}

bool meetsPasswordRule(const QString& typed)
{
    static const QString punctuation = QStringLiteral("!@#$%^&*()_+|~={}[]:;'<>?,./-`\"");
    const QString password = passwordAsTyped(typed);
    // Example: "  Abcdef1x " trims to 8 characters and passes this length check.
    if (password.size() < kPasswordMinimumCharacters)
        return false;
    bool digit = false;
    bool lower = false;
    bool upper = false;
    for (QChar c : password) {
        if (c >= u'0' && c <= u'9')
            digit = true;
        else if (c >= u'a' && c <= u'z')
            lower = true;
        else if (c >= u'A' && c <= u'Z')
            upper = true;
        else if (!punctuation.contains(c))
            return false;
    }
    return digit && lower && upper;
}

}  // namespace qv
