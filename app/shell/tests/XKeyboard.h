// Keys pressed and the mouse clicked on the X display (XTest) as a person does, in a window a
// process of its own shows (or the test's own program): for tests of the program on Xvfb, with
// the window the display shows on top. X's own headers stay in XKeyboard.cpp, their macros out of the test files.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>

struct _XDisplay;

namespace qv::shell {

class XKeyboard {
public:
    enum class Key { Q, Return, LeftBracket, RightBracket, A };

    // The display of $DISPLAY.
    XKeyboard();
    ~XKeyboard();
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    // The display is open and takes XTest keys.
    bool usable() const;
    // Gives the keyboard to the largest window shown by process `pid` (its main window), or the
    // smallest (a sheet open on it, when there is one); false when it shows none.
    bool focusWindowOf(qint64 pid, bool smallest = false);
    // Presses and releases `key`, with Control held when `control`.
    void press(Key key, bool control = false);
    // Types `letters` (a to z) one key after another.
    void type(const QString& letters);
    // The size of the main window of process `pid`; empty when it shows none.
    QSize windowSize(qint64 pid);
    // Double-clicks the left button at (`x`, `y`) of the main window of process `pid`; false
    // when it shows none.
    bool doubleClick(qint64 pid, int x, int y);
    // The picture of `area` of the main window of process `pid` as the display shows it; a null
    // image when it shows none.
    QImage grab(qint64 pid, const QRect& area);
    // The window shown above every other on the display (without a window manager, a window the
    // program shows itself), 0 for none.
    quint64 topWindow();

private:
    // The largest window shown by process `pid`, or the smallest; 0 for none.
    unsigned long windowOf(qint64 pid, bool smallest);

    _XDisplay* display_;
};

}  // namespace qv::shell
