// The transcript's editing in the window: the editing-controls panel in the transcript toolbar,
// the key handler as the transcript's keyboard focus while no text view holds it (and for the
// files screen's keys), the Edit menu's editing commands and the speaker-range controls over
// the transcript. The focus moves to the edited
// row's text view when an inline edit opens and back when it closes.
#pragma once

#include "app/shell/EditingActions.h"
#include "app/shell/FilesScreenKeys.h"
#include "app/shell/SpeakerRangeStrip.h"

#include <QString>

#include <memory>

class AppDelegate;
class EditingController;
class QVFilesPendingViewController;
class QVEditingViewController;
class QVKeyHandler;
class QWidget;

namespace qv::shell {

class MainWindow;
class TranscriptScreen;

class EditingControls {
public:
    // Everything handed in must outlive this object.
    EditingControls(AppDelegate& ad, EditingController& editing, MainWindow& window, TranscriptScreen& transcript,
                    QVFilesPendingViewController& pending);
    ~EditingControls();
    EditingControls(const EditingControls&) = delete;
    EditingControls& operator=(const EditingControls&) = delete;

    QWidget* keyHandler() const;
    QWidget* panel() const;
    SpeakerRangeStrip& speakerRangeStrip() { return strip_; }
    // The editing commands of the menus and toolbar.
    EditingActions& actions() { return actions_; }

private:
    std::unique_ptr<QVKeyHandler> keyHandler_;
    std::unique_ptr<QVEditingViewController> panel_;
    EditingActions actions_;
    SpeakerRangeStrip strip_;
    FilesScreenKeys filesKeys_;
};

}  // namespace qv::shell
