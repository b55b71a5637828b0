// The commands of the main window in one table. Each entry names a command (with the tag of its
// sender), says where the window offers it — a menu item with its menu, title and key, a button,
// or a key of the window — and holds what it does, and a menu item also when it is enabled. The
// window makes its menus from the table, validates each item by the item's own rule and wires a
// button or key only to an entry of it; an entry cannot be made without its handler, nor a menu
// item without its rule.
#pragma once

#include "app/shell/MenuValidation.h"

#include <QKeySequence>
#include <QString>

#include <functional>
#include <vector>

namespace qv::shell {

// The tag of an entry that takes the command from senders of any tag, which it is given.
inline constexpr int kAnyTag = -1;

// Where a menu item goes: `menu` is its menu's path ("File/Export"); a separator comes before it
// when `separated`.
struct MenuPlace {
    QString menu;
    QString title;
    QKeySequence key = {};
    bool separated = false;
    bool checkable = false;
};

class ShellAction {
public:
    enum class Place { MenuItem, Button, Key };
    using Handler = std::function<void(int tag)>;
    // Whether a menu item is enabled, and its title when that changes, in a state of the program.
    using Enablement = std::function<MenuItemState(const MenuState& state, int tag)>;

    // Each throws std::invalid_argument for an empty handler or rule.
    static ShellAction menuItem(QString name, int tag, MenuPlace place, Enablement enablement, Handler handler);
    static ShellAction button(QString name, int tag, Handler handler);
    static ShellAction key(QString name, QKeySequence key, Handler handler);

    const QString& name() const { return name_; }
    int tag() const { return tag_; }
    Place place() const { return place_; }
    const MenuPlace& menuPlace() const { return menu_; }
    // Whether a sender of `name` with `tag` reaches this entry.
    bool answers(const QString& name, int tag) const { return name == name_ && (tag_ == kAnyTag || tag == tag_); }
    void perform(int tag) const { handler_(tag); }
    // The menu item's state in `state`; throws std::logic_error for a button or key, which no
    // menu shows.
    MenuItemState validate(const MenuState& state, int tag) const;

private:
    ShellAction(QString name, int tag, Place place, MenuPlace menu, Enablement enablement, Handler handler);

    QString name_;
    int tag_;
    Place place_;
    MenuPlace menu_;
    Enablement enablement_;
    Handler handler_;
};

using ShellActions = std::vector<ShellAction>;

// The entry that `name` with `tag` reaches (the tag tells entries of one name apart; with a tag
// none of them has, the first of the name), or nullptr.
const ShellAction* findAction(const ShellActions& actions, const QString& name, int tag);

}  // namespace qv::shell
