/*
 * Builds and runs the files screen: a search bar with a text field and a status filter sits above
 * a table. A message panel is stacked over the table in the same grid cell and hides it while
 * loading or when nothing matches. The controller is the table's data source, so numberOfRows,
 * viewForRow and fillCell turn each QVFile in filesSearchResults_ into a reusable row widget. That
 * widget's pop-up, restore button and name field call back here, and the changes go on to the
 * WidgetsHost. Search changes rebuild the results at once and reload the table on a later
 * main-queue turn, guarded by a weak_ptr to alive_. selectedRow_ indexes the results and is
 * shifted by row inserts and removals, while updatesDepth_ holds reloads back until a batch's
 * outermost end.
 */
#include "app/widgets/QVFilesViewController.h"

#include "app/widgets/DarkScreenMessage.h"
#include "app/widgets/FilesSearch.h"
#include "app/widgets/QVTableCellViewFile.h"
#include "app/widgets/WidgetsHost.h"
#include "model/AppDelegate.h"
#include "model/FileTypes.h"
#include "model/QVFile.h"
#include "model/QVMediaFile.h"
#include "model/TimeUtilities.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Height of a row of the files table, pixels.
constexpr double kFileRowHeight = 70;

// Pairs a pop-up title with the tag stored as its item data; handlers read the tag, never the item
// index, so separators can shift indices freely.
struct StatusItem {
    const char* title;
    std::int64_t tag;
};
// The filter's items; 0 and -1 are the filter's own values, the others file statuses.
constexpr StatusItem kFilterItems[] = {{"All Files", 0},   {"Processing", 20}, {"Transcribed", 30},
                                       {"Verified", 40},   {"Exported", 50},   {"Deleted", -1}};
// A transcribed file's status pop-up; a separator stands before "Deleted".
constexpr StatusItem kStatusItems[] = {{"Transcribed", 30}, {"Verified", 40}, {"Exported", 50}, {"Deleted", -1}};

// Status of a file the service could not transcribe.
constexpr std::int64_t kFileStatusFailed = 15;

// Why the file failed, or a general word when the service gave no reason.
QString failureText(const QVFile& file)
{
    // An empty reason falls back to the fixed sentence; the result is used both in the details
    // text and, for failed files, its tooltip.
    return file.failureReason.isEmpty()
               ? QStringLiteral("the transcription service could not read its audio. Delete it and import the media again.")
               : file.failureReason;
}

// Files of these types take their details tooltip from a media file path; all others use the event
// and clip names.
bool isShownFileType(std::int64_t type)
{
    return type == 0 || type == 1 || type == 2 || type == 5;
}

}  // namespace

QVFilesViewController::QVFilesViewController(AppDelegate& ad, WidgetsHost& host, qv::Dispatcher& mainQueue)
    : ad_(ad), host_(host), mainQueue_(mainQueue), view_(new QWidget), searchField_(new QLineEdit(view_)),
      searchStatusPopUpButton_(new QComboBox(view_)), tableView_(new qv::ViewTable(view_)),
      noFilesContainer_(new QWidget(view_)), loadingMessage_(makeDarkScreenMessage(QStringLiteral("Loading files…"), noFilesContainer_)),
      noFilesMessage_(makeDarkScreenMessage(QStringLiteral("No files to show"), noFilesContainer_))
{
    fillDarkScreenBackground(view_, QColor(46, 46, 46));
    searchField_->setPlaceholderText(QStringLiteral("Search"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setMinimumWidth(240);
    // The separator goes in just before the Deleted item, so the items end up as All Files 0
    // through Exported 4, separator 5, Deleted 6.
    for (const StatusItem& item : kFilterItems) {
        if (item.tag == -1)
            searchStatusPopUpButton_->insertSeparator(searchStatusPopUpButton_->count());
        searchStatusPopUpButton_->addItem(QString::fromUtf8(item.title), QVariant::fromValue<qint64>(item.tag));
    }
    // Every keystroke reruns the search; resetSearch and clearSearch block this signal so that
    // clearing the field does not search twice.
    QObject::connect(searchField_, &QLineEdit::textChanged, view_, [this] { searchForFile(); });
    // activated fires only on a user's choice, so the setCurrentIndex calls in resetSearch and
    // clearSearch never reach changeStatusSearch.
    QObject::connect(searchStatusPopUpButton_, &QComboBox::activated, view_, [this](int index) {
        changeStatusSearch(searchStatusPopUpButton_->itemData(index).toLongLong());
    });

    fillDarkScreenBackground(tableView_->viewport(), Qt::white);
    fillDarkScreenBackground(noFilesContainer_, QColor::fromRgbF(0.3f, 0.3f, 0.3f));
    auto* messages = new QVBoxLayout(noFilesContainer_);
    messages->addStretch();
    messages->addWidget(loadingMessage_);
    messages->addWidget(noFilesMessage_);
    messages->addStretch();

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 10, 12, 10);
    bar->addWidget(searchField_);
    bar->addStretch();
    bar->addWidget(searchStatusPopUpButton_);

    auto* body = new QGridLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(tableView_, 0, 0);
    // Table and message panel share one grid cell, so the panel, raised below, covers the table
    // exactly whenever it is visible.
    body->addWidget(noFilesContainer_, 0, 0);

    auto* column = new QVBoxLayout(view_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(bar);
    column->addLayout(body, 1);

    tableView_->setDataSource(this);
    noFilesContainer_->raise();
    noFilesContainer_->show();
    // The screen opens showing the loading message until refreshFilesUI finds no files left to
    // load.
    loadingMessage_->show();
    noFilesMessage_->hide();
}

QVFilesViewController::~QVFilesViewController()
{
    *alive_ = false;
    // view_ is a QPointer, so when whoever placed the view has already deleted it, nothing is
    // detached or deleted twice.
    if (view_) {
        // Detaching first means the table, deleted with the view, has no data source left to call
        // back into a controller being destroyed.
        tableView_->setDataSource(nullptr);
        delete view_;
    }
}

void QVFilesViewController::filesTableBeginUpdates()
{
    ++updatesDepth_;
}

void QVFilesViewController::filesTableEndUpdates()
{
    // Batches may nest; only the end matching the first begin reloads, and an unmatched end does
    // not drive the depth below zero.
    if (updatesDepth_ > 0 && --updatesDepth_ == 0)
        tableView_->reloadData();
    updateSelectionAppearance();
}

void QVFilesViewController::filesTableInsertRow(std::size_t row)
{
    // Keeps the selection on the same file: with row 3 selected, an insert at 3 pushes it to 4,
    // and an insert at 5 leaves it.
    if (selectedRow_ >= 0 && qsizetype(row) <= selectedRow_)
        ++selectedRow_;
    if (updatesDepth_ == 0)
        filesTableReloadData();
}

void QVFilesViewController::filesTableRemoveRow(std::size_t row)
{
    // Removing the selected row clears the selection; with row 5 selected, removing row 2 moves it
    // to 4.
    if (qsizetype(row) == selectedRow_)
        selectedRow_ = -1;
    else if (selectedRow_ >= 0 && qsizetype(row) < selectedRow_)
        --selectedRow_;
    if (updatesDepth_ == 0)
        filesTableReloadData();
}

void QVFilesViewController::filesTableRemoveRowThenSearch(std::size_t row)
{
    // Only an in-range row is erased, but the selection is adjusted and a fresh search is run
    // either way.
    if (row < filesSearchResults_.size())
        filesSearchResults_.erase(filesSearchResults_.begin() + std::ptrdiff_t(row));
    filesTableRemoveRow(row);
    searchForFile();
}

void QVFilesViewController::filesTableReloadRow(std::size_t row)
{
    tableView_->reloadRow(qsizetype(row));
}

void QVFilesViewController::filesTableReloadData()
{
    tableView_->reloadData();
    updateSelectionAppearance();
}

void QVFilesViewController::searchForFile()
{
    // The results change now, while the table learns of them only on the deferred reload below.
    filesSearchResults_ = qv::filesMatchingSearch(ad_.files, searchField_->text(), searchStatus_);
    std::weak_ptr<bool> alive = alive_;
    // The weak_ptr expires once the controller and its alive_ are destroyed, turning a block still
    // queued into a no-op.
    mainQueue_.async([this, alive] {
        if (alive.expired())
            return;
        filesTableReloadData();
        refreshFilesUI();
    });
}

void QVFilesViewController::reloadFiles()
{
    std::weak_ptr<bool> alive = alive_;
    mainQueue_.async([this, alive] {
        if (alive.expired())
            return;
        // With no results, the covering message stays as refreshFilesUI left it and only the
        // search controls are enabled.
        if (filesSearchResults_.empty()) {
            enableSearch(true);
            return;
        }
        showTableView();
        // The row's widget still shows the file that was selected, even when the rows have
        // moved since the table last loaded.
        std::shared_ptr<QVFile> selected;
        // The file is read from the row widget, not from the results, because the results may
        // already hold different files at that index.
        if (QVTableCellViewFile* cell = cellAtRow(selectedRow_, false))
            selected = cell->file();
        selectedRow_ = -1;
        tableView_->reloadData();
        if (selected) {
            for (std::size_t row = 0; row < filesSearchResults_.size(); ++row) {
                // Matching is by pointer identity; when the file is no longer among the results,
                // the selection stays cleared.
                if (filesSearchResults_[row] == selected)
                    selectedRow_ = qsizetype(row);
            }
        }
        updateSelectionAppearance();
    });
}

void QVFilesViewController::refreshFilesUI()
{
    // While any files are still loading, the loading message wins whatever the results hold.
    if (ad_.userFilesStillToLoad > 0) {
        noFilesContainer_->show();
        loadingMessage_->show();
        noFilesMessage_->hide();
        return;
    }
    loadingMessage_->hide();
    const bool empty = filesSearchResults_.empty();
    noFilesContainer_->setVisible(empty);
    noFilesMessage_->setVisible(empty);
}

void QVFilesViewController::enableSearch(bool enabled)
{
    searchField_->setEnabled(enabled);
    searchStatusPopUpButton_->setEnabled(enabled);
}

void QVFilesViewController::resetSearch()
{
    // Returns when there is no text and the filter is All Files or Deleted, since only a status
    // above 0 counts as set here.
    if (searchField_->text().isEmpty() && searchStatus_ <= 0)
        return;
    std::weak_ptr<bool> alive = alive_;
    mainQueue_.async([this, alive] {
        if (alive.expired())
            return;
        // Blocks textChanged so clearing runs no search of its own; the single searchForFile below
        // uses the restored filter.
        const QSignalBlocker blocker(searchField_);
        searchField_->clear();
        // The tag 0 is looked up by item data, which lands on All Files whatever separators sit in
        // the list.
        searchStatusPopUpButton_->setCurrentIndex(searchStatusPopUpButton_->findData(QVariant::fromValue<qint64>(0)));
        searchStatus_ = 0;
        searchForFile();
    });
}

void QVFilesViewController::clearSearch()
{
    const QSignalBlocker blocker(searchField_);
    searchField_->clear();
    searchStatusPopUpButton_->setCurrentIndex(searchStatusPopUpButton_->findData(QVariant::fromValue<qint64>(0)));
    searchStatus_ = qv::kSearchStatusAll;
    searchForFile();
}

void QVFilesViewController::showTableView()
{
    noFilesContainer_->hide();
    enableSearch(true);
}

void QVFilesViewController::setFocusOnTableView()
{
    tableView_->setFocus(Qt::OtherFocusReason);
}

bool QVFilesViewController::shouldSelectRow(qsizetype row) const
{
    // Status above 29 means Transcribed, Verified or Exported; processing and failed files, or an
    // out-of-range row, are refused.
    return row >= 0 && std::size_t(row) < filesSearchResults_.size() && filesSearchResults_[std::size_t(row)]->status > 29;
}

void QVFilesViewController::selectRow(qsizetype row)
{
    // A refused row leaves the previous selection in place; any negative row clears it to -1.
    if (row >= 0 && !shouldSelectRow(row))
        return;
    selectedRow_ = row < 0 ? -1 : row;
    updateSelectionAppearance();
}

std::shared_ptr<QVFile> QVFilesViewController::selectedFile() const
{
    // A stale index past the end of the results gives no file rather than reading out of range.
    if (selectedRow_ < 0 || std::size_t(selectedRow_) >= filesSearchResults_.size())
        return nullptr;
    return filesSearchResults_[std::size_t(selectedRow_)];
}

void QVFilesViewController::didDoubleClickOnRow(qsizetype row)
{
    if (row < 0 || std::size_t(row) >= filesSearchResults_.size())
        return;
    // Processing and failed files ignore the double click; the host opens whatever it takes to be
    // the selected file.
    if (filesSearchResults_[std::size_t(row)]->status > 29)
        host_.openSelectedFile();
}

void QVFilesViewController::changeStatusSearch(std::int64_t tag)
{
    searchStatus_ = tag;
    searchForFile();
}

void QVFilesViewController::changeFileStatus(QVTableCellViewFile* cell, std::int64_t tag)
{
    if (!cell || !cell->file())
        return;
    // The Deleted item carries -1, so choosing it deletes the file rather than setting a status.
    if (tag == -1)
        host_.deleteFile(cell->file());
    else
        host_.changeFileStatus(cell->file(), tag);
}

void QVFilesViewController::restoreFile(QVTableCellViewFile* cell)
{
    // The restore button is shown for any non-zero deleted value, but only values above 0 are
    // restored.
    if (cell && cell->file() && cell->file()->deleted > 0)
        host_.restoreFile(cell->file());
}

void QVFilesViewController::controlTextDidEndEditing(QVTableCellViewFile* cell, int textMovement)
{
    // Any other end of editing, such as leaving the field, stores the typed name.
    if (textMovement != QVFileNameField::kCancel)
        finishFileNameEditing(cell);
}

void QVFilesViewController::finishFileNameEditing(QVTableCellViewFile* cell)
{
    if (!cell || !cell->file())
        return;
    const std::shared_ptr<QVFile> file = cell->file();
    const QString text = cell->textField()->text();
    // An unchanged name sends nothing to the host.
    if (text == file->name)
        return;
    // The model takes the name before the host is told, so a reload in between already shows it.
    file->name = text;
    host_.renameFile(file, text);
}

QVTableCellViewFile* QVFilesViewController::cellAtRow(qsizetype row, bool makeIfNecessary)
{
    // The cast holds because every view this table makes comes from viewForRow, which only returns
    // QVTableCellViewFile.
    return static_cast<QVTableCellViewFile*>(tableView_->viewAtRow(row, makeIfNecessary));
}

qsizetype QVFilesViewController::numberOfRows()
{
    return qsizetype(filesSearchResults_.size());
}

double QVFilesViewController::heightOfRow(qsizetype)
{
    return kFileRowHeight;
}

QVTableCellViewFile* QVFilesViewController::newCell()
{
    auto* cell = new QVTableCellViewFile;
    tableView_->setIdentifier(cell, kFileViewIdentifier);
    // Rows are looked up when the event arrives, so a reused widget always acts for the row it
    // shows now.
    cell->onClicked = [this](QVTableCellViewFile* clicked) { selectRow(tableView_->rowForView(clicked)); };
    cell->onDoubleClicked = [this](QVTableCellViewFile* clicked) { didDoubleClickOnRow(tableView_->rowForView(clicked)); };
    cell->textField()->onEndEditing = [this, cell](QVFileNameField::TextMovement movement) {
        controlTextDidEndEditing(cell, movement);
    };
    // The cell is the connection's context, so the connection goes away with the cell.
    QObject::connect(cell->fileStatusPopup(), &QComboBox::activated, cell, [this, cell](int index) {
        changeFileStatus(cell, cell->fileStatusPopup()->itemData(index).toLongLong());
    });
    QObject::connect(cell->restoreButton(), &QPushButton::clicked, cell, [this, cell] { restoreFile(cell); });
    return cell;
}

QWidget* QVFilesViewController::viewForRow(qsizetype row)
{
    if (row < 0 || std::size_t(row) >= filesSearchResults_.size())
        return nullptr;
    // A reused widget comes back through prepareForReuse; fillCell then overwrites its file,
    // thumbnail, pop-up and flags.
    auto* cell = static_cast<QVTableCellViewFile*>(tableView_->dequeueReusableView(kFileViewIdentifier));
    if (!cell)
        cell = newCell();
    fillCell(*cell, row);
    return cell;
}

void QVFilesViewController::prepareForReuse(QWidget* view)
{
    static_cast<QVTableCellViewFile*>(view)->prepareForReuse();
}

void QVFilesViewController::fillCell(QVTableCellViewFile& cell, qsizetype row)
{
    // The row is not checked here; viewForRow has already limited it to the results.
    const std::shared_ptr<QVFile> file = filesSearchResults_[std::size_t(row)];
    cell.setFile(file);

    if (!file->thumbnail.isNull())
        cell.setThumbnail(file->thumbnail, QVTableCellViewFile::aspectRatioForThumbnail(file->thumbnail));
    else
        cell.setPlaceholderThumbnail();
    if (!file->name.isNull())
        cell.setName(file->name);
    cell.setForbiddenCursor(false);

    QComboBox* popup = cell.fileStatusPopup();
    // Rebuilding the items emits no index-change signals while the pop-up is refilled.
    const QSignalBlocker blocker(popup);
    popup->clear();
    // A file the service could not transcribe says so and why, and can only be deleted.
    const bool failed = file->status == kFileStatusFailed;
    if (failed) {
        popup->addItem(QStringLiteral("Failed"), QVariant::fromValue<qint64>(kFileStatusFailed));
        popup->insertSeparator(popup->count());
        popup->addItem(QStringLiteral("Deleted"), QVariant::fromValue<qint64>(-1));
        popup->setCurrentIndex(0);
        popup->setEnabled(ad_.isConnected);
        cell.setThumbnailAlpha(0.5);
        cell.progressIndicatorProcessing()->hide();
        // Failed rows remain deletable, with the pop-up enabled only while connected, and keep the
        // selection background when selected.
        cell.setBackgroundStyle(row == selectedRow_);
        cell.updateTextFieldAppearance(row == selectedRow_ ? QVTableCellViewFile::kAppearanceSelected
                                                           : QVTableCellViewFile::kAppearanceNormal);
    } else if (file->status <= 20) {
        // A status below "processing" shows as processing too, so that a reused row never keeps
        // the previous file's status.
        popup->addItem(QStringLiteral("Processing"), QVariant::fromValue<qint64>(20));
        popup->setEnabled(false);
        cell.setThumbnailAlpha(0.5);
        cell.setForbiddenCursor(true);
        cell.progressIndicatorProcessing()->show();
        // A processing row never shows as selected, since selectRow refuses it.
        cell.setBackgroundStyle(false);
        cell.updateTextFieldAppearance(QVTableCellViewFile::kAppearanceProcessing);
    } else {
        for (const StatusItem& item : kStatusItems) {
            if (item.tag == -1)
                popup->insertSeparator(popup->count());
            popup->addItem(QString::fromUtf8(item.title), QVariant::fromValue<qint64>(item.tag));
        }
        cell.setThumbnailAlpha(1.0);
        popup->setEnabled(ad_.isConnected);
        // The file's status picks its item by data; a status with no item, for example 25, makes
        // findData return -1 and the pop-up shows nothing.
        popup->setCurrentIndex(popup->findData(QVariant::fromValue<qint64>(file->status)));
        cell.progressIndicatorProcessing()->hide();
        cell.setBackgroundStyle(row == selectedRow_);
        cell.updateTextFieldAppearance(row == selectedRow_ ? QVTableCellViewFile::kAppearanceSelected
                                                           : QVTableCellViewFile::kAppearanceNormal);
    }

    // A deleted file swaps its status pop-up for the restore button.
    cell.restoreButton()->setVisible(file->deleted != 0);
    popup->setVisible(file->deleted <= 0);
    cell.durationDisplay()->setText(timeAsHMSTextFromMilliseconds(file->duration));
    cell.detailsDisplay()->setText(failed ? QStringLiteral("Not transcribed: %1").arg(failureText(*file))
                                          : getUIStringForFileType(file->fileType));

    QString detailsToolTip;
    if (isShownFileType(file->fileType)) {
        for (const auto& media : file->mediaFiles) {
            if (media && !media->filePath.isEmpty()) {
                detailsToolTip = media->filePath;
                break;
            }
        }
    } else if (!file->fcpxEventName.isEmpty() && !file->fcpxClipName.isEmpty()) {
        detailsToolTip = QStringLiteral("%1 > %2").arg(file->fcpxEventName, file->fcpxClipName);
    }
    // For a failed file the tooltip gives the reason in full, in place of the path or clip name.
    cell.detailsDisplay()->setToolTip(failed ? failureText(*file) : detailsToolTip);
    // Names can be edited only for file types 0 and 1.
    cell.textField()->setReadOnly(file->fileType >= 2);
}

void QVFilesViewController::updateSelectionAppearance()
{
    // Only rows inside the visible rectangle, with existing widgets, are touched; others get their
    // background from fillCell when shown.
    const auto [first, count] = tableView_->rowsInRect(tableView_->visibleRect());
    for (qsizetype row = first; row < first + count; ++row) {
        if (QVTableCellViewFile* cell = cellAtRow(row, false); cell && cell->file())
            cell->setBackgroundStyle(row == selectedRow_);
    }
}
