#include "platform/ui/KeyCodes.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace qv {

namespace {

int keyCodeFor(int key)
{
    switch (key) {
    case Qt::Key_F:
        return kKeyF;
    case Qt::Key_R:
        return kKeyR;
    // Without the key's place, the characters the bracket keys type with Shift on most
    // layouts stand for them.
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return kKeyRightBracket;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return kKeyLeftBracket;
    case Qt::Key_Return:
        return kKeyReturn;
    case Qt::Key_J:
        return kKeyJ;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return kKeyTab;
    case Qt::Key_Space:
        return kKeySpace;
    case Qt::Key_Backspace:
        return kKeyDelete;
    case Qt::Key_Escape:
        return kKeyEscape;
    case Qt::Key_Enter:
        return kKeyEnter;
    case Qt::Key_Delete:
        return kKeyForwardDelete;
    case Qt::Key_Left:
        return kKeyLeft;
    case Qt::Key_Right:
        return kKeyRight;
    case Qt::Key_Down:
        return kKeyDown;
    case Qt::Key_Up:
        return kKeyUp;
    default:
        return kKeyOther;
    }
}

// The keys the commands name by their place on the keyboard, by the X keyboard's key codes
// (the kernel's scan code plus 8), which do not change with the layout or the modifiers held.
int keyCodeForScanCode(quint32 scanCode)
{
    switch (scanCode) {
    case 41:
        return kKeyF;
    case 27:
        return kKeyR;
    case 44:
        return kKeyJ;
    case 35:
        return kKeyRightBracket;
    case 34:
        return kKeyLeftBracket;
    default:
        return kKeyOther;
    }
}

// Whether the platform's scan codes are the X keyboard's key codes.
bool scanCodesAreXkbKeyCodes()
{
    static const bool xkb = QGuiApplication::platformName() == QLatin1String("xcb") ||
                            QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return xkb;
}

}  // namespace

KeyPress keyPressFromEvent(const QKeyEvent& event)
{
    KeyPress press;
    // Shift and the layout change the character a key types (Shift+] types "}"), not the key.
    const int byPlace = event.nativeScanCode() != 0 && scanCodesAreXkbKeyCodes()
                            ? keyCodeForScanCode(event.nativeScanCode())
                            : kKeyOther;
    press.keyCode = byPlace != kKeyOther ? byPlace : keyCodeFor(event.key());
    const Qt::KeyboardModifiers qt = event.modifiers();
    if (qt & Qt::ShiftModifier)
        press.modifiers |= kModifierShift;
    if (qt & Qt::MetaModifier)
        press.modifiers |= kModifierControl;
    if (qt & Qt::AltModifier)
        press.modifiers |= kModifierOption;
    if (qt & Qt::ControlModifier)
        press.modifiers |= kModifierCommand;
    press.isRepeat = event.isAutoRepeat();
    // A dead key types nothing by itself: at a command's place it is that command, elsewhere it
    // only waits to accent the next letter.
    const bool dead = event.key() >= Qt::Key_Dead_Grave && event.key() <= Qt::Key_Dead_Longsolidusoverlay;
    press.characters = dead ? QString() : event.text();
    return press;
}

}  // namespace qv
