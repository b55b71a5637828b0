/*
 * Decides a paragraph's reading direction from two sources. One is its letters, counted by Unicode
 * bidi class. The other is its language code, which can force right to left. readingDirection asks
 * the language first and reads the letters only when the language answers Qt::LayoutDirectionAuto.
 * LetterCounts can be added and subtracted, so a caller can keep a running total.
 */
#include "platform/ui/ReadingDirection.h"

#include <QLocale>

namespace qv {

LetterCounts& LetterCounts::operator+=(const LetterCounts& other)
{
    leftToRight += other.leftToRight;
    rightToLeft += other.rightToLeft;
    return *this;
}

LetterCounts& LetterCounts::operator-=(const LetterCounts& other)
{
    leftToRight -= other.leftToRight;
    rightToLeft -= other.rightToLeft;
    return *this;
}

LetterCounts countLetters(QStringView text)
{
    LetterCounts counts;
    for (const QChar c : text) {
        // Only strong letters count: class L goes left, and R and AL go right. Digits, punctuation
        // and spaces count for neither side, so "123 !" gives 0 and 0, which direction() reads as
        // left to right.
        switch (c.direction()) {
        case QChar::DirL:
            ++counts.leftToRight;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            ++counts.rightToLeft;
            break;
        default:
            break;
        }
    }
    return counts;
}

Qt::LayoutDirection directionOfText(QStringView text)
{
    return countLetters(text).direction();
}

Qt::LayoutDirection directionOfLanguage(const QString& languageCode)
{
    if (languageCode.isEmpty())
        return Qt::LayoutDirectionAuto;
    // QLocale expects an underscore, so "ar-EG" becomes "ar_EG". A code that resolves to the C
    // locale is excluded and leaves the choice to the text.
    const QLocale locale(QString(languageCode).replace(QLatin1Char('-'), QLatin1Char('_')));
    return locale.language() != QLocale::C && locale.textDirection() == Qt::RightToLeft ? Qt::RightToLeft
                                                                                        : Qt::LayoutDirectionAuto;
}

Qt::LayoutDirection readingDirection(const QString& languageCode, QStringView text)
{
    const Qt::LayoutDirection language = directionOfLanguage(languageCode);
    return language == Qt::LayoutDirectionAuto ? directionOfText(text) : language;
}

}  // namespace qv
