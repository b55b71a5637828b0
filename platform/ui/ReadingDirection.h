// The direction a paragraph of transcript text is read in: that of its language when the
// language is written right to left, else that of most of its letters, so that a Hebrew or
// Arabic paragraph that opens with a Latin word ("OK") still reads from the right.
#pragma once

#include <QString>
#include <QStringView>

namespace qv {

// How many of a text's letters are written each way: kept for a long text and mended by what
// an edit takes out and puts in, so that its direction is known without reading all of it again.
struct LetterCounts {
    qsizetype leftToRight = 0;
    qsizetype rightToLeft = 0;
    LetterCounts& operator+=(const LetterCounts& other);
    LetterCounts& operator-=(const LetterCounts& other);
    // Right to left when more letters are written so.
    Qt::LayoutDirection direction() const { return rightToLeft > leftToRight ? Qt::RightToLeft : Qt::LeftToRight; }
};
LetterCounts countLetters(QStringView text);

// Right to left when more of `text`'s letters are written right to left than left to right.
Qt::LayoutDirection directionOfText(QStringView text);

// Right to left for a language written so (`languageCode` such as "he", "ar-EG");
// Qt::LayoutDirectionAuto for any other or none: a language written left to right may still
// hold a row of quoted Hebrew or Arabic, and its text decides.
Qt::LayoutDirection directionOfLanguage(const QString& languageCode);

// That of the language where it decides, else that of `text` as a whole.
Qt::LayoutDirection readingDirection(const QString& languageCode, QStringView text);

}  // namespace qv
