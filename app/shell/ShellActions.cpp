/*
 * Builds the command table's entries through three factories that set the Place and the members it
 * needs. The constructor throws for an entry without a handler, and for a menu item without an
 * enablement rule. findAction looks up the entry a sender reaches.
 */
#include "app/shell/ShellActions.h"

#include <stdexcept>
#include <utility>

namespace qv::shell {

ShellAction::ShellAction(QString name, int tag, Place place, MenuPlace menu, Enablement enablement, Handler handler)
    : name_(std::move(name)), tag_(tag), place_(place), menu_(std::move(menu)), enablement_(std::move(enablement)),
      handler_(std::move(handler))
{
    if (!handler_)
        throw std::invalid_argument("the command " + name_.toStdString() + " has no handler");
    if (place_ == Place::MenuItem && !enablement_)
        throw std::invalid_argument("the menu item " + name_.toStdString() + " has no rule for when it is enabled");
}

ShellAction ShellAction::menuItem(QString name, int tag, MenuPlace place, Enablement enablement, Handler handler)
{
    return ShellAction(std::move(name), tag, Place::MenuItem, std::move(place), std::move(enablement), std::move(handler));
}

ShellAction ShellAction::button(QString name, int tag, Handler handler)
{
    return ShellAction(std::move(name), tag, Place::Button, {}, {}, std::move(handler));
}

ShellAction ShellAction::key(QString name, QKeySequence key, Handler handler)
{
    // A key entry has tag 0 and keeps its key sequence in the menu place's key field.
    return ShellAction(std::move(name), 0, Place::Key, MenuPlace{{}, {}, std::move(key)}, {}, std::move(handler));
}

MenuItemState ShellAction::validate(const MenuState& state, int tag) const
{
    if (!enablement_)
        throw std::logic_error("the command " + name_.toStdString() + " is no menu item");
    return enablement_(state, tag);
}

const ShellAction* findAction(const ShellActions& actions, const QString& name, int tag)
{
    // An exact name-and-tag match wins; otherwise the first entry of the name is returned. Entries
    // (Zoom, 1) and (Zoom, 2), asked for (Zoom, 5), give the first.
    const ShellAction* named = nullptr;
    for (const ShellAction& action : actions) {
        if (action.answers(name, tag))
            return &action;
        if (!named && action.name() == name)
            named = &action;
    }
    return named;
}

}  // namespace qv::shell
