// Validates the menu items of a key just before Qt matches the key against their shortcuts. An
// item's enabled state is otherwise decided only when its menu opens, so a shortcut would be
// refused (or taken) in the state the menu last saw, on another screen.
#pragma once

#include <QKeySequence>
#include <QObject>

#include <functional>

namespace qv::shell {

class ShortcutValidation final : public QObject {
public:
    // `validate` refreshes the items whose shortcut is the key pressed. Watches every key the
    // application receives until it is gone.
    explicit ShortcutValidation(std::function<void(const QKeySequence& key)> validate, QObject* parent = nullptr);
    ~ShortcutValidation() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QKeySequence&)> validate_;
};

}  // namespace qv::shell
