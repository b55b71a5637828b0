/*
 * Takes X press and release events of the two bracket keys away from the input method while
 * `target` holds the focus, and sends `target` a Qt key event without text in their place. Any
 * other event, or one that fails the checks, is returned false and goes on as usual. `held_`
 * remembers the last bracket key pressed, so that a second press with no release between is marked
 * as a repeat.
 */
#include "platform/ui/CommandKeysBeforeInputMethod.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <xcb/xcb.h>

namespace qv {

namespace {

// The X keyboard's key codes of the "[" and "]" places; the key codes the command rules read
// (KeyCodes.cpp) for them.
constexpr quint8 kLeftBracketPlace = 34;
constexpr quint8 kRightBracketPlace = 35;

// X's Mod1 is read as Alt and Mod4 as Meta.
Qt::KeyboardModifiers modifiersOf(quint16 state)
{
    Qt::KeyboardModifiers modifiers;
    if (state & XCB_MOD_MASK_SHIFT)
        modifiers |= Qt::ShiftModifier;
    if (state & XCB_MOD_MASK_CONTROL)
        modifiers |= Qt::ControlModifier;
    if (state & XCB_MOD_MASK_1)
        modifiers |= Qt::AltModifier;
    if (state & XCB_MOD_MASK_4)
        modifiers |= Qt::MetaModifier;
    return modifiers;
}

}  // namespace

CommandKeysBeforeInputMethod::CommandKeysBeforeInputMethod(QWidget* target, std::function<bool()> composing)
    : target_(target), composing_(std::move(composing))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

CommandKeysBeforeInputMethod::~CommandKeysBeforeInputMethod()
{
    // The application may already be gone when this object is destroyed.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CommandKeysBeforeInputMethod::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !target_ || QApplication::focusWidget() != target_)
        return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client; masking it matches those too.
    const quint8 kind = generic->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
        return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    if (key->detail != kLeftBracketPlace && key->detail != kRightBracketPlace)
        return false;
    if (key->event != static_cast<xcb_window_t>(target_->effectiveWinId()) || QApplication::activePopupWidget()
        || (key->state & XCB_MOD_MASK_CONTROL) || composing_()) {
        // Clearing `held_` here means the next press after a passed-through key is never taken for
        // a repeat.
        held_ = 0;
        return false;
    }
    const bool press = kind == XCB_KEY_PRESS;
    const bool repeat = press && held_ == key->detail;
    held_ = press ? key->detail : 0;
    // No text: whatever the layout has the key type, the command by its place runs, and no
    // accent is left waiting for the next key.
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease,
                    key->detail == kLeftBracketPlace ? Qt::Key_BracketLeft : Qt::Key_BracketRight, modifiersOf(key->state),
                    key->detail, 0, key->state, QString(), repeat);
    QCoreApplication::sendEvent(target_, &event);
    // True swallows the native event, so neither Qt's own key handling nor the input method sees
    // it.
    return true;
}

}  // namespace qv
