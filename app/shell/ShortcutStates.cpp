#include "app/shell/ShortcutStates.h"

#include "app/shell/MainWindow.h"

#include <QApplication>
#include <QKeyEvent>

namespace qv::shell {

ShortcutStates::ShortcutStates(MainWindow& window) : window_(window)
{
    qApp->installEventFilter(this);
}

ShortcutStates::~ShortcutStates()
{
    qApp->removeEventFilter(this);
}

bool ShortcutStates::eventFilter(QObject* watched, QEvent* event)
{
    // Qt asks the focus widget about a key before it looks for a shortcut of that key; only keys
    // with Ctrl or Alt, or the function keys, can be a menu's.
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool canBeShortcut = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
                               (key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F35);
    if (widget && widget->window() == &window_ && canBeShortcut)
        window_.validateAllMenus();
    return false;
}

}  // namespace qv::shell
