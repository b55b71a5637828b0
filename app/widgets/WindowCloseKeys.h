// Close Window (Ctrl+W) and Escape close a window of its own from wherever its focus is:
// shortcuts come before the focused widget, which would take the keys for itself.
#pragma once

#include <functional>

class QWidget;

void closeOnCloseKeys(QWidget* window, std::function<void()> close);
