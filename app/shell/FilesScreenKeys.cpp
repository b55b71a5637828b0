/*
 * An application-wide key filter that feeds the shared key handler while the files screen shows,
 * and gives that handler callbacks on the pending-files controller. It acts only in mode 1 and
 * only on widgets inside the given window. Modifier keys report their flags and then pass on. Only
 * a bare Space sent to a widget that does not take Space itself goes to keyDown, whose result
 * decides whether the event stops here. The filter is installed in the constructor and removed in
 * the destructor.
 */
#include "app/shell/FilesScreenKeys.h"

#include "editing/QVKeyHandler.h"
#include "intake/QVFilesPendingViewController.h"
#include "intake/QVFilesPendingTableView.h"
#include "model/AppDelegate.h"
#include "platform/ui/KeyCodes.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace qv::shell {

namespace {

// A widget that takes Space itself: a field types it, a focused button or pop-up acts on it.
bool takesSpace(const QObject* object)
{
    // Buttons count as well, so Space on a focused button still clicks that button rather than
    // playing audio.
    return qobject_cast<const QLineEdit*>(object) || qobject_cast<const QTextEdit*>(object) ||
           qobject_cast<const QPlainTextEdit*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
           qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractButton*>(object);
}

bool isModifierKey(int key)
{
    return key == Qt::Key_Alt || key == Qt::Key_AltGr || key == Qt::Key_Shift || key == Qt::Key_Control ||
           key == Qt::Key_Meta;
}

}  // namespace

FilesScreenKeys::FilesScreenKeys(AppDelegate& ad, QVKeyHandler& handler, QVFilesPendingViewController& pending,
                                 QWidget& window)
    : ad_(ad), handler_(handler), window_(window)
{
    QVFilesPendingViewController* list = &pending;
    handler_.setFilesScreen({
        [list] { return list->audioPanelHeight() > 40.0; },
        [list] { list->audioConfigurationVC().pressedPlayPauseButton(); },
        [this, list](bool optionHeld) {
            // While the processor is busy the remove button is left as it is. Otherwise, with Alt
            // held it is enabled whenever any file is pending; without Alt, only when rows are
            // selected.
            if (list->fileProcessor().isProcessing())
                return;
            list->removeFilesButton()->setEnabled(optionHeld ? !ad_.filesPending.empty()
                                                             : !list->tableView()->selectedItems().isEmpty());
        },
    });
    qApp->installEventFilter(this);
}

FilesScreenKeys::~FilesScreenKeys()
{
    qApp->removeEventFilter(this);
}

bool FilesScreenKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (ad_.currentMode != 1 || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Keys sent to widgets in another top-level window, such as a dialog, are left alone.
    if (!widget || widget->window() != &window_)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (isModifierKey(key->key())) {
        // Qt gives a modifier key's own event the modifiers held once it is pressed or released.
        handler_.flagsChanged(qv::keyPressFromEvent(*key).modifiers);
        // Returning false lets the modifier key still reach its widget.
        return false;
    }
    // Shift+Space, a key release, or Space in a field or button is not taken here.
    if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier &&
        !takesSpace(widget))
        return handler_.keyDown(qv::keyPressFromEvent(*key));
    return false;
}

}  // namespace qv::shell
