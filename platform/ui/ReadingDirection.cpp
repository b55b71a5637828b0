#include "platform/ui/ReadingDirection.h"

#include <QLocale>

namespace qv {

Qt::LayoutDirection directionOfText(QStringView text)
{
    qsizetype leftToRight = 0;
    qsizetype rightToLeft = 0;
    for (const QChar c : text) {
        switch (c.direction()) {
        case QChar::DirL:
            ++leftToRight;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            ++rightToLeft;
            break;
        default:
            break;
        }
    }
    return rightToLeft > leftToRight ? Qt::RightToLeft : Qt::LeftToRight;
}

Qt::LayoutDirection directionOfLanguage(const QString& languageCode)
{
    if (languageCode.isEmpty())
        return Qt::LayoutDirectionAuto;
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
