/*
 * Gives a window one non-repeating shortcut, owned by that window, which runs the given close
 * action for the platform's Close bindings and for Escape.
 */
#include "app/widgets/WindowCloseKeys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

void closeOnCloseKeys(QWidget* window, std::function<void()> close)
{
    auto* shortcut = new QShortcut(window);
    shortcut->setKeys(QKeySequence::keyBindings(QKeySequence::Close) << QKeySequence(Qt::Key_Escape));
    shortcut->setAutoRepeat(false);
    QObject::connect(shortcut, &QShortcut::activated, window, std::move(close));
}
