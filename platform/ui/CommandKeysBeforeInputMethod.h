// Hands the presses and releases of the keys that commands name by their place on the keyboard
// (the bracket keys) to one widget while it holds the focus, before the desktop's input method
// sees them: on a layout where such a key is a dead key (the circumflex of the French layout) the
// input method would keep it to accent the next letter, and the command would never run.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>

class QWidget;

namespace qv {

class CommandKeysBeforeInputMethod : public QAbstractNativeEventFilter {
public:
    // Watches the application's events from now on, until destroyed; `target` may go first.
    explicit CommandKeysBeforeInputMethod(QWidget* target);
    ~CommandKeysBeforeInputMethod() override;
    CommandKeysBeforeInputMethod(const CommandKeysBeforeInputMethod&) = delete;
    CommandKeysBeforeInputMethod& operator=(const CommandKeysBeforeInputMethod&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> target_;
    // The X key code held down, for telling a held key's repeats; 0 for none.
    quint8 held_ = 0;
};

}  // namespace qv
