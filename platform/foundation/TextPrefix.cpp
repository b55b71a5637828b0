/*
 * Cuts text to a count of UTF-16 units, dropping a high surrogate the cut would strand.
 */
#include "platform/foundation/TextPrefix.h"

namespace qv {

QString textPrefix(const QString& text, qsizetype units)
{
    if (units <= 0)
        return {};
    if (text.size() <= units)
        return text;
    return text.left(text[units - 1].isHighSurrogate() ? units - 1 : units);
}

}  // namespace qv
