/*
 * Controller of the pending-files pane. It builds the table, the audio panel container and the
 * action bar, keeps the table rows in the same order as ad_.filesPending, and gates import and
 * transcription on account, connection and service status. Files arrive through addFilesData (from
 * the + button, openFiles or a drop), where each gets an audio mix, waveforms and a thumbnail.
 * reloadData then rebuilds one cell widget per file, and refreshBusyErrorStatus recomputes each
 * file's audio error and the bar's buttons. Transcribe runs a preflight alert and then starts
 * processor_, which reports back through the show… methods, removeSubmittedFile and
 * processingStateChanged. Deferred callbacks hold a weak reference to alive_ and do nothing once
 * the controller is gone.
 */
#include "intake/QVFilesPendingViewController.h"

#include "intake/PendingFileFactory.h"
#include "intake/Preflight.h"
#include "intake/QVFilesPendingTableView.h"
#include "intake/QVTableCellViewFilePending.h"
#include "intake/WarningTriangle.h"
#include "intake/audio/QVAudioConfigurationViewController.h"
#include "intake/audio/QVAudioMix.h"
#include "intake/audio/QVMetadataTimecode.h"
#include "model/AppDelegate.h"
#include "model/FileTypes.h"
#include "model/OpenFileQueries.h"
#include "model/QVAudioChannel.h"
#include "model/QVAudioTrack.h"
#include "model/QVFilePending.h"
#include "model/QVMediaFile.h"
#include "model/TimeUtilities.h"
#include "platform/foundation/Dispatcher.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Preferences.h"
#include "platform/media/Asset.h"
#include "platform/ui/Alert.h"
#include "transcript-view/QVTimecodeReader.h"
#include "transcript-view/WaveformGenerationQueue.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>

using qv::localizedString;

namespace {

// Account statuses from this one on are verified and may import and transcribe.
constexpr std::int64_t kVerifiedUserStatus = 30;
// Values of ad_.externalServiceStatus: unavailable blocks imports and transcription, while delayed
// only raises the warning button, yellow when nothing else is wrong.
constexpr std::int64_t kServiceUnavailable = -1;
constexpr std::int64_t kServiceDelayed = 0;
// Height of the audio panel area with rows but no single selection, and of the action bar.
constexpr double kNoSelectionPanelHeight = 40.0;
constexpr int kActionBarHeight = 40;
// The drag type of rows dragged within the list: the rows, ascending, separated by commas.
const QString kFileURLType = QStringLiteral("application/x-qv-file-url");
// Silence, in dB: a channel whose loudest level is no higher is not heard.
constexpr float kSilenceLevel = -50.0f;
// The processor starts this long after the hand-over, once the screen has settled.
constexpr double kProcessingStartDelay = 0.3;

// Reads the modifier state at the moment of asking, not from an event; Alt/Option turns a
// single-file action into one for all files.
bool optionKeyHeld() { return QApplication::queryKeyboardModifiers() & Qt::AltModifier; }

// True while any track of any media file still has a waveform in progress; refreshBusyErrorStatus
// clears the file's own isGeneratingWaveforms flag once this turns false.
bool isGenerating(const QVFilePending& file)
{
    for (const auto& mediaFile : file.mediaFiles)
        for (const auto& track : mediaFile->audioTracks)
            if (track->isGeneratingWaveform)
                return true;
    return false;
}

// A file is heard when some enabled channel peaks above -50 dB. A file with no channels, or with
// every channel disabled, is not.
bool isAudible(const QVFilePending& file)
{
    for (const auto& mediaFile : file.mediaFiles)
        for (const auto& track : mediaFile->audioTracks)
            for (const auto& channel : track->audioChannels)
                if (channel->enabled && channel->waveformMax > kSilenceLevel)
                    return true;
    return false;
}

// The file ends before the audio it states: reading it, to upload it, fails where its bytes end.
bool isTruncated(const QVFilePending& file) { return file.asset && file.asset->isTruncated(); }

// Why the row of `file` bears the red mark, for its tooltip.
QString audioErrorText(const QVFilePending& file)
{
    // Truncation is reported ahead of silence; the time in its text is the file's stated duration.
    if (!isTruncated(file))
        return localizedString(QStringLiteral("No audible channel is enabled"));
    return localizedString(QStringLiteral("The file is truncated: its sound stops after %1, before the end the file states"))
        .arg(timeAsHMSTextFromMilliseconds(file.duration));
}

void showAudioError(QVTableCellViewFilePending& cell, const QVFilePending& file)
{
    // The tooltip is set even while the mark is hidden, so it is already right when the mark
    // appears.
    cell.audioErrorDisplay()->setVisible(file.audioError);
    cell.audioErrorDisplay()->setToolTip(audioErrorText(file));
}

}  // namespace

// The processor's display is set first so its reports reach this controller. The widget tree then
// stacks the stretching table, the audio panel container and the fixed-height action bar.
QVFilesPendingViewController::QVFilesPendingViewController(AppDelegate& ad, qv::Dispatcher& main,
                                                           qv::Preferences& preferences, IntakeHooks& hooks,
                                                           QVAudioConfigurationViewController::Services audio,
                                                           QString temporaryAudioFolder)
    : ad_(ad), main_(main), preferences_(preferences), hooks_(hooks),
      processor_(ad, main, hooks, std::move(temporaryAudioFolder)), waveformGenerationQueue_(audio.waveformGenerationQueue)
{
    processor_.setDisplay(this);
    auto* view = new QWidget;
    view_ = view;
    view->setObjectName(QStringLiteral("pendingFilesView"));
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.3f, 0.3f, 0.3f));
    view->setPalette(palette);

    tableView_ = new QVFilesPendingTableView(view);
    // Aggregate initialisation follows the Callbacks field order: validateDrop, acceptDrop,
    // draggingExited, deleteSelectedRows, rowDragBegan, rowDragEnded, viewportResized. Reordering
    // either side silently swaps handlers.
    tableView_->setCallbacks({
        [this](const QMimeData& data, int row) { return validateDrop(data, row); },
        [this](const QMimeData& data, int row) { acceptDrop(data, row); },
        [this] {
            // When a drag leaves, the import count shown during it gives way to the normal
            // buttons, and the rows are rebuilt.
            showActionButtons();
            reloadData();
        },
        [this] {
            // Delete does nothing while processing; otherwise removal still asks for confirmation.
            if (!processor_.isProcessing())
                removeSelectedPendingFiles();
        },
        [this](const QList<int>& rows) { return beginRowDrag(rows); },
        [this] { endRowDrag(); },
        [this] { placeInstructions(); },
    });
    // context_ is the receiver, so this connection, like the others made here, ends when that
    // object is destroyed.
    QObject::connect(tableView_, &QListWidget::itemSelectionChanged, context_.get(), [this] { tableViewSelectionDidChange(); });

    // A child of the viewport, so it lies over the rows; mouse events pass through it to the list.
    tableViewInstructions_ = new QLabel(tableView_->viewport());
    tableViewInstructions_->setObjectName(QStringLiteral("tableViewInstructions"));
    tableViewInstructions_->setAlignment(Qt::AlignCenter);
    tableViewInstructions_->setWordWrap(true);
    tableViewInstructions_->setStyleSheet(QStringLiteral("color: rgb(200,200,200); font-size: 15pt;"));
    tableViewInstructions_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Over the table, not in it: the table is off while the account is not verified.
    resendWelcomeEmailButton_ = new QPushButton(localizedString(QStringLiteral("Resend Welcome E-mail")), view);
    resendWelcomeEmailButton_->setObjectName(QStringLiteral("resendWelcomeEmailButton"));
    // Sized now so placeInstructions can centre it by its width.
    resendWelcomeEmailButton_->adjustSize();
    resendWelcomeEmailButton_->hide();
    QObject::connect(resendWelcomeEmailButton_, &QPushButton::clicked, context_.get(),
                     [this] { resendWelcomeEmailPressed(); });

    audioPanelContainer_ = new QWidget(view);
    audioPanelContainer_->setObjectName(QStringLiteral("audioPanelContainer"));
    auto* panelLayout = new QVBoxLayout(audioPanelContainer_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    noFilesSelectedLabel_ = new QLabel(localizedString(QStringLiteral("No file selected")), audioPanelContainer_);
    noFilesSelectedLabel_->setObjectName(QStringLiteral("noFilesSelectedLabel"));
    noFilesSelectedLabel_->setAlignment(Qt::AlignCenter);
    noFilesSelectedLabel_->setStyleSheet(QStringLiteral("color: rgb(200,200,200);"));
    panelLayout->addWidget(noFilesSelectedLabel_);

    // The panel's alerts fall back to the controller's sheet alerts when the caller gave none.
    if (!audio.alerts)
        audio.alerts = hooks_.sheetAlerts;
    audioConfigurationVC_ = std::make_unique<QVAudioConfigurationViewController>(ad_, main_, std::move(audio), true);
    QVAudioConfigurationViewController::PendingListHooks panelHooks;
    panelHooks.refreshBusyErrorStatus = [this] { refreshBusyErrorStatus(); };
    // These hooks let the panel reach the row of the file it shows. Each finds the cell by file
    // identity and does nothing when no row shows that file.
    panelHooks.rowThumbnailView = [this](const QVFilePending& file) -> QWidget* {
        QVTableCellViewFilePending* cell = cellForFile(file);
        return cell ? cell->imageView() : nullptr;
    };
    panelHooks.setRowThumbnail = [this](const QVFilePending& file, const QImage& image) {
        if (QVTableCellViewFilePending* cell = cellForFile(file))
            cell->imageView()->setPixmap(QPixmap::fromImage(image).scaled(cell->imageView()->size(), Qt::KeepAspectRatio,
                                                                         Qt::SmoothTransformation));
    };
    panelHooks.setRowTimeText = [this](const QVFilePending& file, const QString& text) {
        // While processing, the status column shows processing text, so the panel's time is not
        // written there.
        if (QVTableCellViewFilePending* cell = cellForFile(file); cell && !processor_.isProcessing())
            cell->timeAndProcessingStatus()->setText(text);
    };
    // Reports 0 until the view exists.
    panelHooks.containerFilesHeight = [this] { return view_ ? static_cast<double>(view_->height()) : 0.0; };
    panelHooks.audioPanelHeight = [this] { return audioPanelHeight_; };
    panelHooks.setAudioPanelHeight = [this](double height) { setAudioPanelHeight(height); };
    audioConfigurationVC_->setPendingListHooks(std::move(panelHooks));
    QWidget* panel = audioConfigurationVC_->view();
    panel->hide();
    panelLayout->addWidget(panel);

    auto* actionBar = new QWidget(view);
    actionBar->setObjectName(QStringLiteral("actionBar"));
    actionBar->setFixedHeight(kActionBarHeight);
    actionBar->setAutoFillBackground(true);
    QPalette barPalette = actionBar->palette();
    barPalette.setColor(QPalette::Window, QColor::fromRgbF(0.22f, 0.22f, 0.22f));
    actionBar->setPalette(barPalette);
    addFilesButton_ = new QPushButton(QStringLiteral("+"), actionBar);
    addFilesButton_->setObjectName(QStringLiteral("addFilesButton"));
    addFilesButton_->setAccessibleName(localizedString(QStringLiteral("Import Media")));
    removeFilesButton_ = new QPushButton(QStringLiteral("−"), actionBar);
    removeFilesButton_->setObjectName(QStringLiteral("removeFilesButton"));
    removeFilesButton_->setAccessibleName(localizedString(QStringLiteral("Remove")));
    for (QPushButton* button : {addFilesButton_, removeFilesButton_}) {
        button->setFixedSize(32, 28);
        button->setFlat(true);
        // Dimmed while disabled, as the other buttons of the bar are.
        button->setStyleSheet(QStringLiteral("QPushButton { color: white; font-size: 18pt; }"
                                             " QPushButton:disabled { color: rgba(255, 255, 255, 64); }"));
    }
    errorButton_ = new QToolButton(actionBar);
    errorButton_->setObjectName(QStringLiteral("errorButton"));
    errorButton_->setIcon(warningTriangleIcon(WarningColour::Red));
    errorButton_->setAutoRaise(true);
    errorButton_->hide();
    auto* busy = new QProgressBar(actionBar);
    busy->setObjectName(QStringLiteral("generatingWaveformsIndicator"));
    // A 0–0 range makes the bar an indeterminate busy indicator.
    busy->setRange(0, 0);
    busy->setFixedSize(40, 8);
    busy->setTextVisible(false);
    busy->hide();
    generatingWaveformsIndicator_ = busy;
    droppedFilesCount_ = new QLabel(actionBar);
    droppedFilesCount_->setObjectName(QStringLiteral("droppedFilesCount"));
    droppedFilesCount_->setStyleSheet(QStringLiteral("color: white;"));
    droppedFilesCount_->hide();
    transcribeButton_ = new QPushButton(localizedString(QStringLiteral("Transcribe")), actionBar);
    transcribeButton_->setObjectName(QStringLiteral("transcribeButton"));
    transcribeButton_->setEnabled(false);
    auto* bar = new QHBoxLayout(actionBar);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->addWidget(addFilesButton_);
    bar->addWidget(removeFilesButton_);
    bar->addWidget(errorButton_);
    bar->addWidget(busy);
    bar->addWidget(droppedFilesCount_);
    bar->addStretch(1);
    bar->addWidget(transcribeButton_);

    QObject::connect(addFilesButton_, &QPushButton::clicked, context_.get(), [this] { addFilesButtonPressed(); });
    // With Alt held, the button removes every file instead of the selection.
    QObject::connect(removeFilesButton_, &QPushButton::clicked, context_.get(), [this] { removePendingFilesPressed(optionKeyHeld()); });
    QObject::connect(transcribeButton_, &QPushButton::clicked, context_.get(), [this] { transcribeButtonPressed(); });
    QObject::connect(errorButton_, &QToolButton::clicked, context_.get(), [this] { errorButtonPressed(); });

    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(tableView_, 1);
    column->addWidget(audioPanelContainer_);
    column->addWidget(actionBar);
    // The panel starts closed; refreshPendingView then sets the table, instructions and buttons
    // from the current state.
    setAudioPanelHeight(0);
    refreshPendingView();
}

QVFilesPendingViewController::~QVFilesPendingViewController()
{
    // The processor and the table are detached before the members go, so neither calls back into a
    // half-destroyed controller.
    processor_.setDisplay(nullptr);
    if (tableView_)
        tableView_->setCallbacks({});
    delete errorPopover_;
}

QWidget* QVFilesPendingViewController::view() const { return view_; }

// Chooses the empty-list message. A status from 1 up to the verified level shows the
// unverified-account message; otherwise an unavailable service is named; otherwise the import hint
// shows. Status 0 falls through, so (0, -1) gives the unavailable text.
QString QVFilesPendingViewController::instructionsText(std::int64_t userStatus, std::int64_t externalServiceStatus,
                                                       const QString& unverifiedAccountMessage)
{
    if (userStatus >= 1 && userStatus < kVerifiedUserStatus)
        return unverifiedAccountMessage;
    if (externalServiceStatus == kServiceUnavailable)
        return localizedString(QStringLiteral("Transcription is not available\nplease try again later"));
    return localizedString(QStringLiteral("Import files\nby clicking the + button\nor dropping here"));
}

bool QVFilesPendingViewController::importAllowed(std::int64_t userStatus, bool libraryDropInProgress,
                                                 std::int64_t externalServiceStatus)
{
    // A delayed service still allows import; only unavailable blocks it.
    return userStatus >= kVerifiedUserStatus && !libraryDropInProgress && externalServiceStatus != kServiceUnavailable;
}

// Each URL becomes an entry with no clip.
FilesData QVFilesPendingViewController::createFileDataFromURLs(const std::vector<QUrl>& urls)
{
    FilesData data;
    for (const QUrl& url : urls)
        data.push_back({url, nullptr});
    return data;
}

// Adds a batch. An index of -1 appends; any other index inserts the batch there, one after
// another, in batch order. An empty batch only refreshes the view.
void QVFilesPendingViewController::addFilesData(const FilesData& batch, std::int64_t index)
{
    if (batch.empty()) {
        refreshPendingView();
        return;
    }
    bool refused = false;
    QStringList unsupportedClipNames;
    // Defaults are read once per batch; diarization is on only when the preference is exactly 1.
    const PendingFileDefaults defaults{preferences_.integerForKey(QStringLiteral("QVDefaultDiarization")) == 1,
                                       preferences_.stringForKey(QStringLiteral("QVDefaultLanguage")).value_or(QString())};
    for (const FilesDataEntry& entry : batch) {
        std::shared_ptr<QVFilePending> file;
        // URL entries and clip entries take separate paths; a clip entry is skipped when no
        // clipReader_ is set.
        if (!entry.url.isEmpty()) {
            file = createPendingFileFromURL(entry.url, defaults);
            if (!file) {
                refused = true;
                continue;
            }
            // When getBWFMP3TimecodeForFilePending finds no timecode, a reader is started and kept
            // in ad_.timecodeReaders.
            if (!getBWFMP3TimecodeForFilePending(file.get(), nullptr)) {
                auto reader = QVTimecodeReader::initWithFilePending(ad_, main_, file);
                ad_.timecodeReaders.add(reader);
                reader->readTimecodeSamples();
                // The row is drawn again in the file's own timecode once the reader has run.
                main_.async([this, alive = std::weak_ptr<bool>(alive_), read = std::weak_ptr<QVFilePending>(file)] {
                    const auto pending = read.lock();
                    QVTableCellViewFilePending* cell = alive.expired() || !pending ? nullptr : cellForFile(*pending);
                    // The posted task leaves alone a file that has been removed, a row now showing
                    // processing, and one marked as failed.
                    if (cell && !processor_.isProcessing() && !failures_.contains(pending->uuid))
                        cell->timeAndProcessingStatus()->setText(
                            timeAsHMSTextFromCMTimeForFilePending(pending, pending->lastMediaTimeDisplayed));
                });
            }
        } else if (entry.clip && clipReader_) {
            ClipResult result = clipReader_(entry.clip);
            refused = refused || result.refused;
            if (!result.unsupportedClipName.isEmpty())
                unsupportedClipNames.append(result.unsupportedClipName);
            file = result.file;
        }
        if (!file)
            continue;

        // Refusals below can leave the index past the end: the rest of the batch then goes last.
        std::int64_t position = index < 0 ? static_cast<std::int64_t>(ad_.filesPending.size())
                                          : std::min<std::int64_t>(index, static_cast<std::int64_t>(ad_.filesPending.size()));
        // For example, with 2 files pending and index 2, a video whose thumbnail then fails is
        // inserted at 2 and erased again while index moves to 3; the next file goes to min(3, 2) =
        // 2.
        ad_.filesPending.insert(ad_.filesPending.begin() + position, file);
        if (index >= 0)
            ++index;

        // The mix is built before waveform restoration, which works per media file.
        file->audioMix = createAudioMixForMediaFiles(file->mediaFiles);
        // True means some media file's waveforms must be generated, so the busy indicator is
        // brought up now.
        if (restoreWaveforms(*file)) {
            file->isGeneratingWaveforms = true;
            refreshBusyErrorStatus();
        }
        // Thumbnails depend on file type. Types 0 and 2 get the audio icon. Types 1 and 5 need a
        // video frame, and a file whose frame cannot be made is taken back out and counted as
        // refused. Other types start from the icon and switch to the first shown video's frame, or
        // a placeholder.
        if (file->fileType == 0 || file->fileType == 2) {
            if (hooks_.namedImage)
                file->thumbnail = hooks_.namedImage(QStringLiteral("audio file icon"));
        } else if (file->fileType == 1 || file->fileType == 5) {
            if (hooks_.videoThumbnail && !file->mediaFiles.empty())
                file->thumbnail = hooks_.videoThumbnail(file->mediaFiles.front()->url);
            if (file->thumbnail.isNull()) {
                ad_.filesPending.erase(std::find(ad_.filesPending.begin(), ad_.filesPending.end(), file));
                refused = true;
            }
        } else if (hooks_.namedImage) {
            file->thumbnail = hooks_.namedImage(QStringLiteral("audio file icon"));
            for (const auto& mediaFile : file->mediaFiles)
                if (mediaFile->showVideo) {
                    QImage frame = hooks_.videoThumbnail ? hooks_.videoThumbnail(mediaFile->url) : QImage();
                    file->thumbnail = frame.isNull() ? hooks_.namedImage(QStringLiteral("files-thumbnail-placeholder")) : frame;
                    break;
                }
        }
    }
    // Selection is cleared before the rebuild so reloadData has none to restore, and the audio
    // panel closes.
    tableView_->clearSelection();
    refreshPendingView();
    // Alerts come after the view shows whatever was accepted.
    showBatchAlerts(refused, unsupportedClipNames);
}

// Shows the refusal alert first and the unsupported-clips alert from its completion, so the two
// sheets never overlap. Without a refusal only the clip alert runs, and it does nothing when no
// clip names were collected.
void QVFilesPendingViewController::showBatchAlerts(bool refused, const QStringList& unsupportedClipNames)
{
    if (!hooks_.modalAlerts)
        return;
    auto clipAlert = [this, unsupportedClipNames] {
        if (unsupportedClipNames.isEmpty())
            return;
        // One name takes the singular wording, more take the plural; each name goes on its own
        // bulleted line.
        const bool one = unsupportedClipNames.size() == 1;
        QString names;
        for (const QString& name : unsupportedClipNames)
            names += QStringLiteral("\n• ") + name;
        hooks_.modalAlerts->beginSheet(
            {one ? localizedString(QStringLiteral(
                       "The following clip could not be imported as the XML data is either invalid or it contains enabled "
                       "compound, multicam or sync clips which are not currently supported."))
                 : localizedString(QStringLiteral(
                       "The following clips could not be imported as the XML data is either invalid or they contain "
                       "enabled compound, multicam or sync clips which are not currently supported.")),
             (one ? localizedString(QStringLiteral(
                        "Where possible, disable the unsupported clip types within this clip and reimport.\n%1"))
                  : localizedString(QStringLiteral(
                        "Where possible, disable the unsupported clip types within these clips and reimport.\n%1")))
                 .arg(names),
             qv::AlertStyle::Critical,
             {}},
            {});
    };
    if (!refused) {
        clipAlert();
        return;
    }
    hooks_.modalAlerts->beginSheet(
        {localizedString(QStringLiteral("One or more files are not supported audio or video files or did not contain an "
                                        "audio track so could not be imported.")),
         localizedString(QStringLiteral("A file needs an audio track this computer can decode, and a video file also a picture "
                                        "it can decode.")),
         qv::AlertStyle::Informational,
         {}},
        [clipAlert](int) { clipAlert(); });
}

// Returns true when restoreWaveformsForMediaFile returns false for any media file; every media
// file is still tried.
bool QVFilesPendingViewController::restoreWaveforms(QVFilePending& file)
{
    bool generating = false;
    for (const auto& mediaFile : file.mediaFiles)
        if (!audioConfigurationVC_->restoreWaveformsForMediaFile(mediaFile))
            generating = true;
    return generating;
}

void QVFilesPendingViewController::addFilesButtonPressed()
{
    if (!hooks_.chooseMediaFiles)
        return;
    std::weak_ptr<bool> alive = alive_;
    // The chooser answers later; an empty choice or a destroyed controller adds nothing, and
    // chosen files are appended.
    hooks_.chooseMediaFiles([this, alive](const std::vector<QUrl>& urls) {
        if (!alive.expired() && !urls.empty())
            addFilesData(createFileDataFromURLs(urls), -1);
    });
}

// Returns why opened files are refused, in priority order; an empty string means they are
// accepted. Before the launch auth check, the account tests are skipped.
QString QVFilesPendingViewController::openFilesRefusal() const
{
    if (ad_.hasCheckedAuthOnLaunch && ad_.userStatus < kVerifiedUserStatus && !ad_.isLoggedIn)
        return localizedString(QStringLiteral("Sign in, then add the files again."));
    if (ad_.hasCheckedAuthOnLaunch && ad_.userStatus < kVerifiedUserStatus)
        return localizedString(QStringLiteral("The e-mail address of your account must be verified first: follow the link "
                                              "in the welcome e-mail we sent you, then add the files again."));
    if (ad_.droppedXMLDoc)
        return localizedString(QStringLiteral("A library is being transcribed: add the files again once it has been sent back."));
    if (ad_.externalServiceStatus == kServiceUnavailable)
        return localizedString(QStringLiteral("The transcription service is unavailable: add the files again once it is back."));
    return {};
}

void QVFilesPendingViewController::openFiles(const QStringList& paths)
{
    if (const QString refusal = openFilesRefusal(); !refusal.isEmpty()) {
        // Handed over by another start of the program or the desktop: the user is told rather
        // than left wondering where the files went.
        if (QWidget* window = view_ ? view_->window() : nullptr) {
            window->raise();
            window->activateWindow();
        }
        QString names;
        for (const QString& path : paths)
            names += QStringLiteral("\n• ") + QFileInfo(path).fileName();
        if (hooks_.modalAlerts)
            hooks_.modalAlerts->beginSheet({paths.size() == 1 ? localizedString(QStringLiteral("The file could not be added."))
                                                              : localizedString(QStringLiteral("The files could not be added.")),
                                            refusal + names, qv::AlertStyle::Warning, {}},
                                           {});
        return;
    }
    // Paths are made absolute before becoming file URLs.
    std::vector<QUrl> urls;
    for (const QString& path : paths)
        urls.push_back(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    // An unverified status can only reach here before the launch auth check, since
    // openFilesRefusal refuses it afterwards; the files wait in ad_.droppedFilesBeforeLaunch.
    if (ad_.userStatus >= kVerifiedUserStatus)
        addFilesData(createFileDataFromURLs(urls), -1);
    else
        ad_.droppedFilesBeforeLaunch.insert(ad_.droppedFilesBeforeLaunch.end(), urls.begin(), urls.end());
    // The window comes forward whether the files were added or queued.
    if (QWidget* window = view_ ? view_->window() : nullptr) {
        window->raise();
        window->activateWindow();
    }
}

void QVFilesPendingViewController::createAllWaveforms()
{
    // Files with no media are skipped; the others restore their waveforms or start generating
    // them.
    for (const auto& file : ad_.filesPending)
        if (!file->mediaFiles.empty() && restoreWaveforms(*file))
            file->isGeneratingWaveforms = true;
    // The rebuild shows each row's waveform indicator from the flags just set.
    reloadData();
    if (!ad_.filesPending.empty())
        refreshBusyErrorStatus();
}

void QVFilesPendingViewController::cancelWaveformGeneration()
{
    // Queued operations are cancelled and every generating flag is cleared, so the busy indicator
    // goes off and Transcribe can enable again.
    if (waveformGenerationQueue_)
        waveformGenerationQueue_->cancelAllOperations();
    for (const auto& file : ad_.filesPending) {
        for (const auto& mediaFile : file->mediaFiles)
            for (const auto& track : mediaFile->audioTracks)
                track->isGeneratingWaveform = false;
        file->isGeneratingWaveforms = false;
    }
    refreshBusyErrorStatus();
}

// Rebuilds every row from ad_.filesPending and restores the selection by file identity. Signals
// are blocked so the rebuild does not fire itemSelectionChanged and reload the panel.
void QVFilesPendingViewController::reloadData()
{
    const auto selected = selectedFiles();
    const QSignalBlocker block(tableView_);
    tableView_->clear();
    for (const auto& file : ad_.filesPending) {
        auto* item = new QListWidgetItem(tableView_);
        item->setSizeHint(QSize(0, QVTableCellViewFilePending::kRowHeight));
        auto* cell = new QVTableCellViewFilePending;
        fillCell(*cell, file);
        tableView_->setItemWidget(item, cell);
        if (std::find(selected.begin(), selected.end(), file) != selected.end()) {
            item->setSelected(true);
            cell->updateTextFieldAppearance(1);
        }
    }
    // The hook runs after each rebuild.
    if (hooks_.pendingListChanged)
        hooks_.pendingListChanged();
}

// Fills a newly made cell and connects its controls. The lambdas hold the file weakly, so a
// control on a removed file does nothing.
void QVFilesPendingViewController::fillCell(QVTableCellViewFilePending& cell, const std::shared_ptr<QVFilePending>& file)
{
    cell.filePending = file;
    showAudioError(cell, *file);
    if (!file->thumbnail.isNull())
        cell.imageView()->setPixmap(QPixmap::fromImage(file->thumbnail)
                                        .scaled(cell.imageView()->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    cell.textField()->setText(file->name);
    cell.textField()->setToolTip(file->name);
    cell.durationDisplay()->setText(timeAsHMSTextFromMilliseconds(file->duration));
    cell.detailsDisplay()->setText(getUIStringForFileType(file->fileType));
    // Complex files show "event > clip" when both names are set; other files show the path of
    // their first media file.
    if (isComplexFile(file->fileType)) {
        if (!file->fcpxEventName.isEmpty() && !file->fcpxClipName.isEmpty())
            cell.detailsDisplay()->setToolTip(QStringLiteral("%1 > %2").arg(file->fcpxEventName, file->fcpxClipName));
    } else if (!file->mediaFiles.empty()) {
        cell.detailsDisplay()->setToolTip(file->mediaFiles.front()->url.toLocalFile());
    }
    cell.makingWaveformIndicator()->setVisible(file->isGeneratingWaveforms);
    cell.diarizationPopup()->setCurrentIndex(file->diarisation ? 1 : 0);
    cell.languagePopup()->clear();
    // Items are listed by code index, with the code itself as the label where no label exists at
    // that index.
    for (int i = 0; i < ad_.availableLanguagesCodes.size(); ++i)
        cell.languagePopup()->addItem(i < ad_.availableLanguagesLabels.size() ? ad_.availableLanguagesLabels[i]
                                                                              : ad_.availableLanguagesCodes[i]);
    // A language missing from the list gives index -1, which leaves the combo box with no
    // selection.
    cell.languagePopup()->setCurrentIndex(static_cast<int>(ad_.availableLanguagesCodes.indexOf(file->language)));

    const bool processing = processor_.isProcessing();
    cell.diarizationPopup()->setEnabled(!processing);
    cell.languagePopup()->setEnabled(!processing);
    cell.textField()->setReadOnly(!nameEditable(*file));
    // While processing, every row reads "Pending"; a recorded failure then overrides that, and the
    // current file shows "Converting" at 0.
    if (processing)
        cell.timeAndProcessingStatus()->setText(localizedString(QStringLiteral("Pending")));
    else
        cell.timeAndProcessingStatus()->setText(timeAsHMSTextFromCMTimeForFilePending(file, file->lastMediaTimeDisplayed));
    // failures_ is keyed by uuid and survives rebuilds until the file is resubmitted or removed.
    if (const auto failure = failures_.constFind(file->uuid); failure != failures_.constEnd()) {
        cell.timeAndProcessingStatus()->setText(localizedString(QStringLiteral("Not submitted")));
        cell.timeAndProcessingStatus()->setToolTip(*failure);
        cell.timeAndProcessingStatus()->setStyleSheet(QStringLiteral("color: rgb(200,30,30);"));
    }
    if (processing && file == processor_.fileCurrent())
        cell.showProcessing(localizedString(QStringLiteral("Converting")), 0.0);

    std::weak_ptr<QVFilePending> weak = file;
    QObject::connect(cell.diarizationPopup(), &QComboBox::activated, context_.get(), [this, weak](int item) {
        auto target = weak.lock();
        if (!target)
            return;
        // With Alt held, the choice applies to every file. The rebuild is posted because
        // reloadData deletes the combo box that is still emitting this signal.
        if (optionKeyHeld()) {
            for (const auto& each : ad_.filesPending)
                each->diarisation = item == 1;
            main_.async([this, alive = std::weak_ptr<bool>(alive_)] {
                if (!alive.expired())
                    reloadData();
            });
        } else {
            target->diarisation = item == 1;
        }
    });
    QObject::connect(cell.languagePopup(), &QComboBox::activated, context_.get(), [this, weak](int item) {
        auto target = weak.lock();
        if (!target || item < 0 || item >= ad_.availableLanguagesCodes.size())
            return;
        const QString code = ad_.availableLanguagesCodes[item];
        if (optionKeyHeld()) {
            for (const auto& each : ad_.filesPending)
                each->language = code;
            main_.async([this, alive = std::weak_ptr<bool>(alive_)] {
                if (!alive.expired())
                    reloadData();
            });
        } else {
            target->language = code;
        }
    });
    QLineEdit* name = cell.textField();
    QObject::connect(name, &QLineEdit::editingFinished, context_.get(), [name, weak] {
        // The name is saved only if the field was still editable when editing ended.
        if (auto target = weak.lock(); target && !name->isReadOnly())
            target->name = name->text();
    });
}

bool QVFilesPendingViewController::nameEditable(const QVFilePending& file) const
{
    // Clips keep the names they have in the library they came from.
    return ad_.isConnected && !processor_.isProcessing() && file.fileType < 2;
}

// Linear search by pointer identity; returns nullptr when no row currently shows the file.
QVTableCellViewFilePending* QVFilesPendingViewController::cellForFile(const QVFilePending& file) const
{
    for (int row = 0; row < tableView_->count(); ++row) {
        auto* cell = static_cast<QVTableCellViewFilePending*>(tableView_->itemWidget(tableView_->item(row)));
        if (cell && cell->filePending.get() == &file)
            return cell;
    }
    return nullptr;
}

// The index in ad_.filesPending, which is also the table row, since reloadData builds rows in that
// order.
std::int64_t QVFilesPendingViewController::rowOfFile(const QVFilePending& file) const
{
    for (std::size_t row = 0; row < ad_.filesPending.size(); ++row)
        if (ad_.filesPending[row].get() == &file)
            return static_cast<std::int64_t>(row);
    return -1;
}

// Collected in row order; items without a cell widget are skipped.
std::vector<std::shared_ptr<QVFilePending>> QVFilesPendingViewController::selectedFiles() const
{
    std::vector<std::shared_ptr<QVFilePending>> files;
    for (int row = 0; row < tableView_->count(); ++row)
        if (tableView_->item(row)->isSelected())
            if (auto* cell = static_cast<QVTableCellViewFilePending*>(tableView_->itemWidget(tableView_->item(row))))
                files.push_back(cell->filePending);
    return files;
}

void QVFilesPendingViewController::setAudioPanelHeight(double height)
{
    audioPanelHeight_ = height;
    // The height is stored as a double and truncated for the widget.
    audioPanelContainer_->setFixedHeight(static_cast<int>(height));
}

void QVFilesPendingViewController::refreshPendingView()
{
    // Rows are rebuilt before the status pass so refreshBusyErrorStatus finds every cell.
    reloadData();
    removeFilesButton_->setEnabled(false);
    refreshBusyErrorStatus();
    if (!ad_.filesPending.empty()) {
        tableViewInstructions_->hide();
        resendWelcomeEmailButton_->hide();
        // Once there are rows the panel area is at least the no-selection height; it only grows
        // from here through selection.
        if (audioPanelHeight_ < kNoSelectionPanelHeight)
            setAudioPanelHeight(kNoSelectionPanelHeight);
        tableView_->setStyleSheet(QStringLiteral("QListWidget { background: rgb(240,240,240); }"
                                                 "QListWidget::item { border-bottom: 1px solid rgb(200,200,200); }"
                                                 "QListWidget::item:selected { background: rgb(60,110,200); }"));
    } else {
        // An empty list with no library files awaiting processing drops the library document,
        // which lets importAllowed allow import again.
        if (ad_.droppedFilesAwaitingProcessing.isEmpty())
            ad_.droppedXMLDoc.reset();
        tableViewInstructions_->setText(
            instructionsText(ad_.userStatus, ad_.externalServiceStatus, ad_.unverifiedAccountMessage));
        placeInstructions();
        tableViewInstructions_->show();
        // The resend button appears for any nonzero status below verified; it is a sibling of the
        // table, so it is raised to stay on top.
        resendWelcomeEmailButton_->setVisible(ad_.userStatus != 0 && ad_.userStatus < kVerifiedUserStatus);
        resendWelcomeEmailButton_->raise();
        tableView_->setStyleSheet(QStringLiteral("QListWidget { background: rgb(77,77,77); border: none; }"));
        setAudioPanelHeight(0);
    }
    // Import is also off while processing.
    addFilesButton_->setEnabled(importAllowed(ad_.userStatus, ad_.droppedXMLDoc != nullptr, ad_.externalServiceStatus)
                                && !processor_.isProcessing());
}

void QVFilesPendingViewController::placeInstructions()
{
    // The instructions cover the whole viewport.
    tableViewInstructions_->setGeometry(tableView_->viewport()->rect());
    // Below the unverified account's message, which fills the middle of the list.
    const QRect area = tableView_->geometry();
    // For example, with the table at y 0 and 400 px high and a 60 px label hint, the button's top
    // goes to 200 + 30 + 16 = 246, centred across the table's width.
    resendWelcomeEmailButton_->move(area.x() + (area.width() - resendWelcomeEmailButton_->width()) / 2,
                                    area.y() + area.height() / 2 + tableViewInstructions_->sizeHint().height() / 2 + 16);
}

void QVFilesPendingViewController::refreshBusyErrorStatus()
{
    // Waveform generation reports from its own threads.
    if (QThread::currentThread() != qApp->thread()) {
        // Re-posted to the main thread, where widgets may be touched.
        main_.async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired())
                refreshBusyErrorStatus();
        });
        return;
    }
    bool busy = false;
    bool erroneous = false;
    for (const auto& file : ad_.filesPending) {
        if (isGenerating(*file))
            busy = true;
        else
            file->isGeneratingWaveforms = false;
        // A file still generating waveforms is not called silent yet. For example, an untruncated
        // file with no enabled channel above -50 dB is flagged only once generation ends.
        file->audioError = isTruncated(*file) || (!file->isGeneratingWaveforms && !isAudible(*file));
        erroneous = erroneous || file->audioError;
        if (QVTableCellViewFilePending* cell = cellForFile(*file)) {
            // The generating indicator stays hidden while processing.
            cell->makingWaveformIndicator()->setVisible(file->isGeneratingWaveforms && !processor_.isProcessing());
            showAudioError(*cell, *file);
            // The connection decides whether an edit may start; one under way is finished.
            if (!cell->textField()->hasFocus())
                cell->textField()->setReadOnly(!nameEditable(*file));
        }
    }
    // The bar's indicator is touched only when busy actually changes.
    if (busy != isShowingWaveformsIndicator_) {
        isShowingWaveformsIndicator_ = busy;
        generatingWaveformsIndicator_->setVisible(busy);
        generatingWaveformsIndicator_->setToolTip(busy ? localizedString(QStringLiteral("Analyzing audio")) : QString());
    }
    const bool rows = !ad_.filesPending.empty();
    // Warns on any audio error, or, with rows present, when offline or when the service is
    // unavailable or delayed.
    const bool warn = erroneous || (rows && (!ad_.isConnected || ad_.externalServiceStatus == kServiceUnavailable
                                             || ad_.externalServiceStatus == kServiceDelayed));
    // Kept hidden while a drop count is shown, so that count must be hidden before this runs.
    errorButton_->setVisible(warn && droppedFilesCount_->isHidden());
    // Yellow only for a delayed service with a connection and no audio error; red otherwise.
    const bool yellow = !erroneous && ad_.isConnected && ad_.externalServiceStatus == kServiceDelayed;
    errorButton_->setIcon(warningTriangleIcon(yellow ? WarningColour::Yellow : WarningColour::Red));
    // While processing the button is Cancel and stays enabled; otherwise it needs no generation,
    // no audio error, a verified account, an available service, rows and a connection.
    transcribeButton_->setEnabled(processor_.isProcessing()
                                  || (!isShowingWaveformsIndicator_ && !erroneous && ad_.userStatus >= kVerifiedUserStatus
                                      && ad_.externalServiceStatus != kServiceUnavailable && rows && ad_.isConnected));
}

void QVFilesPendingViewController::resendWelcomeEmailPressed()
{
    // Needs a current user with a uid and both URL hooks; otherwise nothing is sent.
    if (!ad_.currentUser || ad_.currentUser->uid.empty() || !hooks_.webApplicationURL || !hooks_.linkToken)
        return;
    QUrl address = hooks_.webApplicationURL(QStringLiteral("resend-welcome-email"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), hooks_.linkToken(QString::fromStdString(ad_.currentUser->uid)));
    address.setQuery(query);
    // A GET carrying a token for the user's uid; the reply deletes itself later on finish.
    QNetworkReply* reply = network_.get(QNetworkRequest(address));
    QPointer<QPushButton> button = resendWelcomeEmailButton_;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, button] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qv::logWarning("Error: " + reply->errorString().toStdString());
            return;
        }
        // On success the button is disabled so the e-mail is not requested twice; the QPointer
        // skips a button already destroyed.
        if (button)
            button->setEnabled(false);
    });
}

// The button toggles: a click while the popover is open only closes it, and any other click makes
// a new one.
void QVFilesPendingViewController::errorButtonPressed()
{
    // A popover closed by a click elsewhere only hid itself: it goes now as well.
    const bool open = errorPopover_ && errorPopover_->isVisible();
    if (errorPopover_)
        errorPopover_->deleteLater();
    errorPopover_.clear();
    if (open || !hooks_.showPopover)
        return;
    errorPopover_ = hooks_.showPopover(errorButton_, errorPopoverText());
}

QWidget* QVFilesPendingViewController::errorPopover() const
{
    return errorPopover_ && errorPopover_->isVisible() ? errorPopover_.data() : nullptr;
}

// Connection and service problems win, in the order checked. Otherwise the text lists audio
// reasons: one truncated file gives only the truncation line, and with no truncated file the
// channel line always appears.
QString QVFilesPendingViewController::errorPopoverText() const
{
    if (!ad_.isConnected && ad_.serviceIsFull)
        return localizedString(QStringLiteral("File(s) cannot be transcribed yet:\nthe service is full and reconnects by itself"));
    if (!ad_.isConnected)
        return localizedString(QStringLiteral("File(s) cannot be transcribed\nbecause there is no internet connection"));
    if (ad_.externalServiceStatus == kServiceDelayed)
        return localizedString(QStringLiteral("Files may take longer\nthan usual to process"));
    if (ad_.externalServiceStatus == kServiceUnavailable)
        return localizedString(QStringLiteral("Transcription is not available\nplease try again later"));
    const bool truncated = std::any_of(ad_.filesPending.begin(), ad_.filesPending.end(),
                                       [](const auto& file) { return isTruncated(*file); });
    const bool inaudible = std::any_of(ad_.filesPending.begin(), ad_.filesPending.end(),
                                       [](const auto& file) { return file->audioError && !isTruncated(*file); });
    QStringList reasons;
    if (truncated)
        reasons << localizedString(QStringLiteral("One or more files are truncated:\ntheir sound ends before the file says"));
    if (inaudible || !truncated)
        reasons << localizedString(QStringLiteral("One or more files do not have\na valid audio channel enabled"));
    return reasons.join(QStringLiteral("\n\n"));
}

// The table is off while processing or while setTableEnabled has turned it off; during processing
// Transcribe becomes an always-enabled Cancel.
void QVFilesPendingViewController::updateTableViewState()
{
    const bool processing = processor_.isProcessing();
    tableView_->setEnabled(tableEnabled_ && !processing);
    if (processing) {
        addFilesButton_->setEnabled(false);
        removeFilesButton_->setEnabled(false);
        transcribeButton_->setText(localizedString(QStringLiteral("Cancel")));
        transcribeButton_->setEnabled(true);
    } else {
        addFilesButton_->setEnabled(importAllowed(ad_.userStatus, ad_.droppedXMLDoc != nullptr, ad_.externalServiceStatus));
        removeFilesButton_->setEnabled(!tableView_->selectedItems().isEmpty());
        transcribeButton_->setText(localizedString(QStringLiteral("Transcribe")));
    }
}

void QVFilesPendingViewController::setTableEnabled(bool enabled)
{
    // Remembered so updateTableViewState can respect it once processing ends.
    tableEnabled_ = enabled;
    tableView_->setEnabled(enabled && !processor_.isProcessing());
}

void QVFilesPendingViewController::tableViewSelectionDidChange()
{
    const auto selected = selectedFiles();
    // Remove is enabled only with a selection and no processing.
    removeFilesButton_->setEnabled(!selected.empty() && !processor_.isProcessing());
    for (int row = 0; row < tableView_->count(); ++row)
        if (auto* cell = static_cast<QVTableCellViewFilePending*>(tableView_->itemWidget(tableView_->item(row))))
            cell->updateTextFieldAppearance(tableView_->item(row)->isSelected() ? 1 : 2);
    QWidget* panel = audioConfigurationVC_->view();
    // Exactly one selected file opens the panel on it, at least the no-selection height tall. None
    // or several close it, leaving the bare height, or 0 when the list is empty.
    if (selected.size() == 1) {
        noFilesSelectedLabel_->hide();
        panel->show();
        audioConfigurationVC_->setMediaFiles(selected.front()->mediaFiles);
        audioConfigurationVC_->loadPendingFile(selected.front());
        audioConfigurationVC_->refreshDisplay();
        audioConfigurationVC_->setIsShowing(true);
        audioConfigurationVC_->updatePanelHeight();
        setAudioPanelHeight(std::max(kNoSelectionPanelHeight, audioConfigurationVC_->calculatePanelHeight()));
    } else {
        panel->hide();
        audioConfigurationVC_->setMediaFiles({});
        audioConfigurationVC_->loadPendingFile(nullptr);
        audioConfigurationVC_->setIsShowing(false);
        noFilesSelectedLabel_->show();
        setAudioPanelHeight(ad_.filesPending.empty() ? 0.0 : kNoSelectionPanelHeight);
    }
}

void QVFilesPendingViewController::transcribeButtonPressed()
{
    // One button both starts and cancels processing.
    if (processor_.isProcessing())
        processor_.stopProcessingWithAlert();
    else
        preflightCheckPendingFiles();
}

void QVFilesPendingViewController::preflightCheckPendingFiles()
{
    // Dropped clips whose files were removed from the pending list are dropped from
    // ad_.droppedClipsToImport before sending.
    if (!ad_.droppedClipsToImport.empty()) {
        std::vector<std::shared_ptr<QVXMLElement>> gone;
        for (const auto& clip : ad_.droppedClipsToImport)
            if (std::none_of(ad_.filesPending.begin(), ad_.filesPending.end(),
                             [&](const std::shared_ptr<QVFilePending>& file) { return file->clip == clip; }))
                gone.push_back(clip);
        for (const auto& clip : gone)
            ad_.droppedClipsToImport.remove(clip);
    }
    const std::int64_t total = totalMinutes(ad_.filesPending);
    const qv::Alert alert = preflightAlert(ad_.filesPending.size(), total, ad_.userBalance, ad_.userBalanceUnlimited,
                                           ad_.droppedXMLDoc != nullptr);
    if (!hooks_.sheetAlerts)
        return;
    // A refused preflight shows its alert with no follow-up; otherwise the first button starts
    // processing.
    if (preflightRefuses(total, ad_.userBalance)) {
        hooks_.sheetAlerts->beginSheet(alert, {});
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    hooks_.sheetAlerts->beginSheet(alert, [this, alive](int code) {
        if (alive.expired() || code != qv::kAlertFirstButtonReturn)
            return;
        // When the files list shows nothing, it is switched to its table on a later turn.
        if (hooks_.filesListShowsNoFiles && hooks_.filesListShowsNoFiles() && hooks_.showFilesTable)
            main_.async([this, alive] {
                if (!alive.expired())
                    hooks_.showFilesTable();
            });
        processPendingFiles();
        if (hooks_.trackEvent)
            hooks_.trackEvent(QStringLiteral("Transcribe file(s)"));
    });
}

void QVFilesPendingViewController::processPendingFiles()
{
    if (hooks_.scrollFilesListToTop)
        hooks_.scrollFilesListToTop();
    // The whole pending list is handed over; library files are also recorded by uuid, which keeps
    // droppedXMLDoc alive in refreshPendingView.
    ad_.filesToProcess = ad_.filesPending;
    if (ad_.droppedXMLDoc)
        for (const auto& file : ad_.filesPending)
            ad_.droppedFilesAwaitingProcessing.append(file->uuid);
    // Selection goes so the panel closes and no row stays editable during processing.
    if (!tableView_->selectedItems().isEmpty()) {
        audioConfigurationVC_->loadPendingFile(nullptr);
        audioConfigurationVC_->view()->hide();
        setAudioPanelHeight(kNoSelectionPanelHeight);
        tableView_->clearSelection();
    }
    noFilesSelectedLabel_->hide();
    if (hooks_.resetFilesSearch)
        hooks_.resetFilesSearch();
    if (hooks_.enableFilesSearch)
        hooks_.enableFilesSearch(false);
    // Earlier failures are forgotten for the files being resubmitted.
    for (const auto& file : ad_.filesPending)
        failures_.remove(file->uuid);
    std::weak_ptr<bool> alive = alive_;
    // Starts after a 0.3 s delay; the alive_ check skips it if the controller is gone by then.
    main_.after(kProcessingStartDelay, [this, alive] {
        if (!alive.expired())
            processor_.startProcessing();
    });
}

void QVFilesPendingViewController::removePendingFilesPressed(bool allFiles)
{
    // Nothing happens without sheet alerts, not even removal of the selection.
    if (!hooks_.sheetAlerts)
        return;
    std::weak_ptr<bool> alive = alive_;
    if (!allFiles) {
        removeSelectedPendingFiles();
        return;
    }
    hooks_.sheetAlerts->beginSheet({localizedString(QStringLiteral("Remove all imported files?")),
                                    localizedString(QStringLiteral("You cannot undo this action.")),
                                    qv::AlertStyle::Critical,
                                    {localizedString(QStringLiteral("Remove All")), localizedString(QStringLiteral("Cancel"))}},
                                   [this, alive](int code) {
                                       // Rechecks processing, which may have started while the
                                       // sheet was open.
                                       if (alive.expired() || code != qv::kAlertFirstButtonReturn || processor_.isProcessing())
                                           return;
                                       // Generation is cancelled first so no waveform report
                                       // arrives for a removed file.
                                       cancelWaveformGeneration();
                                       ad_.filesPending.clear();
                                       failures_.clear();
                                       tableView_->clearSelection();
                                       refreshPendingView();
                                   });
}

void QVFilesPendingViewController::removeSelectedPendingFiles()
{
    if (!hooks_.sheetAlerts || tableView_->selectedItems().isEmpty())
        return;
    std::weak_ptr<bool> alive = alive_;
    hooks_.sheetAlerts->beginSheet(
        {localizedString(QStringLiteral("Remove selected imported files?")),
         localizedString(QStringLiteral("You cannot undo this action.")),
         qv::AlertStyle::Critical,
         {localizedString(QStringLiteral("Remove Selected")), localizedString(QStringLiteral("Cancel"))}},
        [this, alive](int code) {
            if (alive.expired() || code != qv::kAlertFirstButtonReturn || processor_.isProcessing())
                return;
            cancelWaveformGeneration();
            // The selection is read when the user confirms, not when the sheet opened.
            for (const auto& file : selectedFiles()) {
                failures_.remove(file->uuid);
                ad_.filesPending.erase(std::remove(ad_.filesPending.begin(), ad_.filesPending.end(), file),
                                       ad_.filesPending.end());
            }
            tableView_->clearSelection();
            refreshPendingView();
            // The cancel above stopped generation for every file, so it is restarted for those
            // left.
            createAllWaveforms();
        });
}

// Keeps only local files whose conformance is not Neither; other URLs are dropped silently.
std::vector<QUrl> QVFilesPendingViewController::mediaURLs(const QMimeData& data) const
{
    std::vector<QUrl> urls;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && mediaConformanceOfFile(url.toLocalFile()) != MediaConformance::Neither)
            urls.push_back(url);
    return urls;
}

QMimeData* QVFilesPendingViewController::beginRowDrag(const QList<int>& rows)
{
    // No row drag while processing; the null result cancels it.
    if (rows.isEmpty() || processor_.isProcessing())
        return nullptr;
    // The span runs from the first to the last dragged row, gaps included: rows 2, 3 and 5 give
    // location 2 and length 4.
    internalDraggedRange_ = {rows.front(), rows.back() - rows.front() + 1};
    currentlyDraggedObjects_.clear();
    QStringList text;
    for (int row : rows) {
        if (row >= 0 && row < static_cast<int>(ad_.filesPending.size()))
            currentlyDraggedObjects_.push_back(ad_.filesPending[static_cast<std::size_t>(row)]);
        text << QString::number(row);
    }
    auto* data = new QMimeData;
    // The payload lists the row numbers, such as "2,3,5".
    data->setData(kFileURLType, text.join(',').toLatin1());
    return data;
}

void QVFilesPendingViewController::endRowDrag()
{
    // Cleared whether or not the drag was dropped.
    internalDraggedRange_ = {};
    currentlyDraggedObjects_.clear();
}

bool QVFilesPendingViewController::validateDrop(const QMimeData& data, int row)
{
    if (data.hasFormat(kFileURLType) && internalDraggedRange_.length > 0) {
        // Dropped inside the dragged span the rows would not move: no drop there.
        const int target = row < 0 ? static_cast<int>(ad_.filesPending.size()) : row;
        // For example, dragging rows 2–3 (location 2, length 2) refuses targets 2, 3 and 4 and
        // accepts 1 or 5.
        if (target < internalDraggedRange_.location
            || target > internalDraggedRange_.location + internalDraggedRange_.length)
            return true;
    }
    // Any other drop must carry URLs and needs no library drop under way, a verified account, a
    // service status of at least 0 and no processing.
    if (!data.hasUrls() || ad_.droppedXMLDoc || ad_.userStatus < kVerifiedUserStatus || ad_.externalServiceStatus < 0
        || processor_.isProcessing())
        return false;
    const auto urls = mediaURLs(data);
    if (urls.empty())
        return false;
    // The count stays shown during the hover and is replaced by showActionButtons on drop or on
    // leaving.
    showActionCount(static_cast<int>(urls.size()));
    return true;
}

void QVFilesPendingViewController::acceptDrop(const QMimeData& data, int row)
{
    if (data.hasFormat(kFileURLType)) {
        // The dragged rows end up, in their old order, just above the drop row.
        const int target = row < 0 ? static_cast<int>(ad_.filesPending.size()) : row;
        auto& files = ad_.filesPending;
        int moved = 0;
        for (const QByteArray& entry : data.data(kFileURLType).split(',')) {
            bool ok = false;
            const int index = entry.toInt(&ok);
            if (!ok)
                continue;
            const int from = index < target ? index - moved : index;
            const int to = index < target ? target - 1 : target + moved;
            const int count = static_cast<int>(files.size());
            // Entries that do not parse or fall out of range are skipped.
            if (from < 0 || from >= count || to < 0 || to >= count)
                continue;
            auto file = files[static_cast<std::size_t>(from)];
            files.erase(files.begin() + from);
            files.insert(files.begin() + to, file);
            ++moved;
        }
        reloadData();
        return;
    }
    // External drops are checked again here, since the state may have changed during the drag; row
    // -1 appends.
    if (data.hasUrls() && !ad_.droppedXMLDoc && !processor_.isProcessing())
        addFilesData(createFileDataFromURLs(mediaURLs(data)), row);
    showActionButtons();
}

// Swaps the action bar's controls for an "Import N files" label while a drop is hovering.
void QVFilesPendingViewController::showActionCount(int fileCount)
{
    for (QWidget* hidden : std::initializer_list<QWidget*>{addFilesButton_, removeFilesButton_, transcribeButton_, errorButton_,
                                                           generatingWaveformsIndicator_, tableViewInstructions_})
        hidden->hide();
    droppedFilesCount_->setText(fileCount == 1 ? localizedString(QStringLiteral("Import 1 file"))
                                               : localizedString(QStringLiteral("Import %1 files")).arg(fileCount));
    droppedFilesCount_->show();
}

void QVFilesPendingViewController::showActionButtons()
{
    for (QWidget* shown : std::initializer_list<QWidget*>{addFilesButton_, removeFilesButton_, transcribeButton_})
        shown->show();
    // The count is hidden before refreshBusyErrorStatus, which shows the error button only while
    // the count is hidden.
    droppedFilesCount_->hide();
    generatingWaveformsIndicator_->setVisible(isShowingWaveformsIndicator_);
    refreshBusyErrorStatus();
    // Instructions come back only for an empty list.
    if (ad_.filesPending.empty())
        tableViewInstructions_->show();
}

void QVFilesPendingViewController::showProcessingStatus(const QVFilePending& file, const QString& status, double progress)
{
    // A restarted file loses its earlier failure and its red text.
    failures_.remove(file.uuid);
    if (QVTableCellViewFilePending* cell = cellForFile(file)) {
        cell->timeAndProcessingStatus()->setStyleSheet({});
        cell->updateTextFieldAppearance(2);
        cell->showProcessing(status, progress);
    }
}

void QVFilesPendingViewController::showProcessingProgress(const QVFilePending& file, double progress)
{
    if (QVTableCellViewFilePending* cell = cellForFile(file))
        cell->setProgress(progress);
}

void QVFilesPendingViewController::showProcessingFailure(const QVFilePending& file, const QString& reason)
{
    // The failure is kept by uuid, and the rebuild shows "Not submitted" in red with the reason as
    // tooltip.
    failures_.insert(file.uuid, reason);
    reloadData();
}

void QVFilesPendingViewController::removeSubmittedFile(const std::shared_ptr<QVFilePending>& file,
                                                       std::function<void()> done)
{
    // The list entry and the table item are removed at the same row, which relies on their orders
    // matching.
    const std::int64_t row = rowOfFile(*file);
    if (row >= 0) {
        ad_.filesPending.erase(ad_.filesPending.begin() + row);
        delete tableView_->takeItem(static_cast<int>(row));
    }
    // An emptied list needs the full refresh to switch to the empty look; done is called in every
    // case.
    if (ad_.filesPending.empty())
        refreshPendingView();
    else if (hooks_.pendingListChanged)
        hooks_.pendingListChanged();
    if (done)
        done();
}

void QVFilesPendingViewController::processingStateChanged()
{
    // When processing ends, the no-selection label and file search come back.
    if (!processor_.isProcessing()) {
        noFilesSelectedLabel_->show();
        if (hooks_.enableFilesSearch)
            hooks_.enableFilesSearch(true);
    }
    refreshPendingView();
    updateTableViewState();
}
