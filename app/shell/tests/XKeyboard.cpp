/*
 * Drives the X display of $DISPLAY through Xlib and XTest on the one connection the constructor
 * opens, closed again by the destructor. Each window-based method looks its window up again on
 * every call through windowOf, which matches the root's viewable direct children by their
 * _NET_WM_PID property. Faked keys go to whatever window has the focus, so focusWindowOf comes
 * before press or type. Clicks are aimed by moving the pointer to root coordinates first.
 */
#include "app/shell/tests/XKeyboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv::shell {

XKeyboard::XKeyboard() : display_(XOpenDisplay(nullptr)) {}

XKeyboard::~XKeyboard()
{
    if (display_)
        XCloseDisplay(display_);
}

bool XKeyboard::usable() const
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
}

unsigned long XKeyboard::windowOf(qint64 pid, bool smallest)
{
    // With only_if_exists set, None comes back when no client has ever set this atom, so no window
    // can carry it and the search returns 0.
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", True);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (pidAtom == None || !XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return 0;
    Window best = 0;
    long bestArea = 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // Only direct children of the root are checked; unmapped or unviewable ones are skipped.
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Asks for one 32-bit CARDINAL item; Xlib hands format-32 data back as an array of long,
        // which is why it is read as a long below.
        if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success && data && items == 1) {
            const long owner = *reinterpret_cast<long*>(data);
            const long area = long{attributes.width} * attributes.height;
            // The first match always becomes best because best is still 0. For example, with
            // 800x600 (480000) and 400x200 (80000) windows of the pid, smallest keeps the 80000
            // one, otherwise the 480000 one; an equal area keeps the earlier window.
            if (owner == pid && (!best || (smallest ? area < bestArea : area > bestArea))) {
                best = children[i];
                bestArea = area;
            }
        }
        // The property data is freed whether or not the window matched.
        if (data)
            XFree(data);
    }
    if (children)
        XFree(children);
    return best;
}

bool XKeyboard::focusWindowOf(qint64 pid, bool smallest)
{
    const Window window = windowOf(pid, smallest);
    if (!window)
        return false;
    // RevertToParent hands the focus to the parent if this window goes away; XFlush sends the
    // request without waiting for the server.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XFlush(display_);
    return true;
}

QSize XKeyboard::windowSize(qint64 pid)
{
    XWindowAttributes attributes;
    const Window window = windowOf(pid, false);
    if (!window || !XGetWindowAttributes(display_, window, &attributes))
        return {};
    return QSize(attributes.width, attributes.height);
}

bool XKeyboard::doubleClick(qint64 pid, int x, int y)
{
    const Window window = windowOf(pid, false);
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    // The window-relative point is turned into root coordinates, because XTest motion events take
    // screen positions.
    if (!window || !XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child))
        return false;
    // Screen -1 means the pointer's current screen. Two press/release pairs make the double click,
    // and XSync waits until the server has handled them.
    XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
    for (int click = 0; click < 2; ++click) {
        XTestFakeButtonEvent(display_, Button1, True, CurrentTime);
        XTestFakeButtonEvent(display_, Button1, False, CurrentTime);
    }
    XSync(display_, False);
    return true;
}

QImage XKeyboard::grab(qint64 pid, const QRect& area)
{
    const Window window = windowOf(pid, false);
    XImage* shown = window ? XGetImage(display_, window, area.x(), area.y(), static_cast<unsigned>(area.width()),
                                       static_cast<unsigned>(area.height()), AllPlanes, ZPixmap)
                           : nullptr;
    if (!shown)
        return {};
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            image.setPixel(x, y, static_cast<QRgb>(XGetPixel(shown, x, y)) | 0xff000000u);
    XDestroyImage(shown);
    return image;
}

void XKeyboard::type(const QString& letters)
{
    for (const QChar letter : letters) {
        // Each letter's Latin-1 text is taken as its keysym name, as with "q" for XK_q.
        const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(QString(letter).toLatin1().constData()));
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
    }
    XSync(display_, False);
}

void XKeyboard::press(Key key, bool control)
{
    const KeyCode controlCode = XKeysymToKeycode(display_, XK_Control_L);
    // Indexed by the Key value, so this order must follow the enum: Q, Return, LeftBracket,
    // RightBracket, A.
    const KeySym symbols[] = {XK_q, XK_Return, XK_bracketleft, XK_bracketright, XK_a};
    const KeyCode code = XKeysymToKeycode(display_, symbols[static_cast<int>(key)]);
    // Control goes down before the key and up after it, so the key arrives with Control held.
    if (control)
        XTestFakeKeyEvent(display_, controlCode, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(display_, controlCode, False, CurrentTime);
    XFlush(display_);
}

quint64 XKeyboard::topWindow()
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return 0;
    // The children come bottom first.
    Window top = 0;
    // Walks down from the last child and stops at the first viewable one.
    for (unsigned int i = count; i-- > 0 && !top;) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
            top = children[i];
    }
    if (children)
        XFree(children);
    return top;
}

}  // namespace qv::shell
