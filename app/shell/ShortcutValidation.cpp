#include "app/shell/ShortcutValidation.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace qv::shell {

ShortcutValidation::ShortcutValidation(std::function<void(const QKeySequence&)> validate, QObject* parent)
    : QObject(parent), validate_(std::move(validate))
{
    QCoreApplication::instance()->installEventFilter(this);
}

ShortcutValidation::~ShortcutValidation()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool ShortcutValidation::eventFilter(QObject* watched, QEvent* event)
{
    // Qt offers every key to the focus object as a shortcut override before it looks for a
    // shortcut: the last moment the items can be brought up to date.
    if (event->type() == QEvent::ShortcutOverride && validate_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->isAutoRepeat() || key->modifiers() != Qt::NoModifier)
            validate_(QKeySequence(key->keyCombination()));
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace qv::shell
