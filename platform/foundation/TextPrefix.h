#pragma once
// The start of a text cut to a length in UTF-16 units, as names are cut before they are sent or
// stored: a cut that would fall between the two halves of a character outside the basic plane
// leaves that character out whole, since half of one is not text.
#include <QString>

namespace qv {

QString textPrefix(const QString& text, qsizetype units);

}  // namespace qv
