// Keeps the menu items' shortcuts in step with the program: just before a key is matched
// against the shortcuts of the main window's menus, every item is validated as when its menu
// opens, so a shortcut acts whenever its item would be enabled (Redo after an undo, say) and
// never when it would not.
#pragma once

#include <QObject>

namespace qv::shell {

class MainWindow;

class ShortcutStates : public QObject {
public:
    // The window must outlive this object.
    explicit ShortcutStates(MainWindow& window);
    ~ShortcutStates() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow& window_;
};

}  // namespace qv::shell
