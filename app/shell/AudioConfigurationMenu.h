// The Edit menu's copy and paste of a channel configuration between pending files: what the two
// items do, on the pending list's audio panel and the program's own pasteboard (never the system
// clipboard), and the pending list's share of the state their rules read. Main thread only.
#pragma once

#include "app/shell/MenuValidation.h"
#include "intake/audio/QVAudioConfigurationClipboard.h"

#include <cstddef>
#include <vector>

class AppDelegate;
class QVFilesPendingViewController;

namespace qv::shell {

class AudioConfigurationMenu {
public:
    AudioConfigurationMenu(AppDelegate& ad, QVFilesPendingViewController& pending) : ad_(ad), pending_(pending) {}

    // The pending list's share of the menu state: its selection, its panel's file and the pasteboard.
    void fillMenuState(MenuState& state) const;
    // Copy Audio Configuration: the configuration of the panel's file onto the pasteboard.
    void copyConfiguration();
    // Paste Audio Configuration: onto the selected files of the same layout.
    void pasteConfiguration();

private:
    // The selected rows of the pending list, in increasing order.
    std::vector<std::size_t> selectedPendingRows() const;

    AppDelegate& ad_;
    QVFilesPendingViewController& pending_;
    QVInternalPasteboard pasteboard_;
};

}  // namespace qv::shell
