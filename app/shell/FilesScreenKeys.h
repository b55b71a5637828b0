// The key handler's rows for the files screen, where no transcript takes the keys: Space
// presses the pending list's audio panel play button, and holding Alt makes the remove button
// remove every pending file. Watches the program's key events while the files screen shows;
// keys typed into a field or meant for a focused control stay theirs.
#pragma once

#include <QObject>

class AppDelegate;
class QVFilesPendingViewController;
class QVKeyHandler;

namespace qv::shell {

class FilesScreenKeys : public QObject {
public:
    // Everything handed in must outlive this object.
    FilesScreenKeys(AppDelegate& ad, QVKeyHandler& handler, QVFilesPendingViewController& pending, QWidget& window);
    ~FilesScreenKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppDelegate& ad_;
    QVKeyHandler& handler_;
    QWidget& window_;
};

}  // namespace qv::shell
