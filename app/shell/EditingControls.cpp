/*
 * Builds the transcript's editing pieces and wires them to each other and to the main window. It
 * creates the key handler and the editing panel, hands both to the window, and constructs the Edit
 * actions, the speaker-range strip and the files-screen keys around them. Member order matters:
 * filesKeys_ takes *keyHandler_, so keyHandler_ has to be declared, and therefore built, before
 * it.
 */
#include "app/shell/EditingControls.h"

#include "app/shell/MainWindow.h"
#include "app/shell/TranscriptScreen.h"
#include "editing/EditingController.h"
#include "editing/QVEditingViewController.h"
#include "editing/QVKeyHandler.h"
#include "platform/ui/ViewTable.h"
#include "transcript-view/QVTextView.h"

namespace qv::shell {

EditingControls::EditingControls(AppDelegate& ad, EditingController& editing, MainWindow& window,
                                 TranscriptScreen& transcript, QVFilesPendingViewController& pending)
    : keyHandler_(std::make_unique<QVKeyHandler>(editing)),
      panel_(std::make_unique<QVEditingViewController>(ad, editing)),
      actions_(ad, editing, transcript.speakers()),
      strip_(ad, static_cast<ViewTable&>(*transcript.tableWidget()), transcript.speakers()),
      filesKeys_(ad, *keyHandler_, pending, window)
{
    keyHandler_->setObjectName(QStringLiteral("keyHandler"));
    // Both callbacks read the speaker controller's hidden flags each time they run, so the key
    // handler sees later changes without being told about them.
    keyHandler_->setSpeakerRangeButtonsVisible(
        [&transcript] { return !transcript.speakers().rangeButtonsHidden().current; },
        [&transcript] { return !transcript.speakers().rangeButtonsHidden().next; });
    window.setTranscriptKeyFocus(keyHandler_.get());
    // A click in the transcript gives the table the focus; its keys go to the key handler.
    transcript.tableWidget()->setFocusProxy(keyHandler_.get());
    // Page keys pressed while the key handler has the focus scroll the table rather than the
    // hidden handler.
    keyHandler_->setPageKeysTarget(transcript.tableWidget());
    panel_->setObjectName(QStringLiteral("editingControls"));
    window.setEditingPanel(panel_.get());
    // After each edit-state change the focus goes to the open edit's text view; with no edit open
    // in mode 2 it goes back to the key handler; in other modes it stays where it is.
    editing.setEditStateChanged([&ad, handler = keyHandler_.get()] {
        if (ad.isEditing && ad.currentTextView)
            ad.currentTextView->setFocus(Qt::OtherFocusReason);
        else if (ad.currentMode == 2)
            handler->setFocus(Qt::OtherFocusReason);
    });
}

EditingControls::~EditingControls() = default;

QWidget* EditingControls::keyHandler() const { return keyHandler_.get(); }

QWidget* EditingControls::panel() const { return panel_.get(); }

}  // namespace qv::shell
