/*
 * Fills the pending list's part of the menu state and carries out copy and paste of a channel
 * configuration through the clipboard helper, using the pasteboard this object owns; paste goes to
 * the rows that selectedPendingRows gathers.
 */
#include "app/shell/AudioConfigurationMenu.h"

#include "intake/QVFilesPendingTableView.h"
#include "intake/QVFilesPendingViewController.h"

namespace qv::shell {

void AudioConfigurationMenu::fillMenuState(MenuState& state) const
{
    const QVAudioConfigurationViewController& panel = pending_.audioConfigurationVC();
    state.pendingSelectedRows = selectedPendingRows().size();
    state.pendingPanelShowsFile = panel.currentFilePending() != nullptr;
    state.pendingFileHasMultipleChannels = panel.hasMultipleChannels();
    state.pasteboardHasAudioConfiguration = pasteboard_.hasType(QVAudioConfigurationClipboard::kType);
}

void AudioConfigurationMenu::copyConfiguration()
{
    QVAudioConfigurationClipboard::copyAudioConfiguration(pending_.audioConfigurationVC(), pasteboard_);
}

void AudioConfigurationMenu::pasteConfiguration()
{
    QVAudioConfigurationClipboard::pasteAudioConfiguration(ad_, selectedPendingRows(), pasteboard_,
                                                           &pending_.audioConfigurationVC());
}

std::vector<std::size_t> AudioConfigurationMenu::selectedPendingRows() const
{
    // Walks every row of the table and keeps the selected ones, so the indices come out in
    // increasing order; with nothing selected the vector is empty.
    std::vector<std::size_t> rows;
    const QVFilesPendingTableView* table = pending_.tableView();
    for (int row = 0; row < table->count(); ++row)
        if (table->item(row)->isSelected())
            rows.push_back(static_cast<std::size_t>(row));
    return rows;
}

}  // namespace qv::shell
