// Hands the presses and releases of the keys that commands name by their place on the keyboard
// (the bracket keys) to one widget while it holds the focus, before the desktop's input method
// sees them: on a layout where such a key is a dead key (the circumflex of the French layout) the
// input method would keep it to accent the next letter, and the command would never run.
// Only a plain press in the widget's own window is taken: while a menu or other popup is open,
// while the input method composes on the widget (some page their candidates with these keys),
// and with Control held (the shortcuts' keys), the key goes the usual way.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <functional>

class QWidget;

namespace qv {

class CommandKeysBeforeInputMethod : public QAbstractNativeEventFilter {
public:
    // Watches the application's events from now on, until destroyed; `target` may go first.
    // `composing` says whether the input method has a composition pending on `target`.
    CommandKeysBeforeInputMethod(QWidget* target, std::function<bool()> composing);
    ~CommandKeysBeforeInputMethod() override;
    CommandKeysBeforeInputMethod(const CommandKeysBeforeInputMethod&) = delete;
    CommandKeysBeforeInputMethod& operator=(const CommandKeysBeforeInputMethod&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> target_;
    std::function<bool()> composing_;
    // The X key code held down, for telling a held key's repeats; 0 for none.
    quint8 held_ = 0;
};

}  // namespace qv
