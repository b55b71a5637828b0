// The audio configuration panel.
#include "intake/audio/QVAudioConfigurationViewController.h"

#include "intake/audio/QVAudioLayout.h"
#include "intake/audio/QVAudioMix.h"
#include "intake/audio/QVCheckBox.h"
#include "intake/audio/QVMediaRelinker.h"
#include "intake/audio/QVTableCellViewAudioFile.h"
#include "intake/audio/QVTableCellViewAudioTracks.h"

#include "model/FileTypes.h"
#include "model/MediaFilesMapping.h"
#include "model/OpenFileQueries.h"
#include "model/QVAudioTrack.h"
#include "model/QVFile.h"

#include "platform/media/Asset.h"
#include "platform/media/Player.h"
#include "platform/media/SilentAudioOutput.h"
#include "platform/media/VideoView.h"
#include "transcript-view/QVGenerateWaveform.h"
#include "transcript-view/QVScrubBar.h"
#include "transcript-view/QVWaveformManager.h"
#include "transcript-view/QVWaveformView.h"
#include "transcript-view/ScrubTarget.h"
#include "transcript-view/WaveformGenerationQueue.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Height of the preview's transport bar under the rows, and of the panel without rows.
constexpr double kTransportHeight = 40;
// What the pending list keeps above the panel inside the files container: margins, the action
// bar, two rows' room and the list's header.
constexpr double kPendingListReserve = 20 + 44 + 94 + 94 + 47;
// Opacity of a disabled channel's waveform. It is also where a fade towards full opacity begins.
constexpr double kDisabledAlpha = 0.3;
constexpr int kFadeMilliseconds = 200;

// Sums the channels of all tracks, counting a null track as none. calculatePanelHeight uses it to
// count the 40-pixel channel lines a file needs.
int channelCount(const QVMediaFile& mediaFile)
{
    int channels = 0;
    for (const auto& track : mediaFile.audioTracks)
        channels += track ? static_cast<int>(track->audioChannels.size()) : 0;
    return channels;
}

// A tracks row shows waveforms only for media that is online and has at least one track.
bool showsTracks(const QVMediaFile& mediaFile) { return mediaFile.mediaOnline && !mediaFile.audioTracks.empty(); }

// Reuses the opacity effect already on the view and creates one only on first use. Animated fades
// start from the opposite state: towards 1.0 from 0.3, otherwise from 1.0. The animation is a
// child of the effect and deletes itself when it stops.
void setWaveformAlpha(QVWaveformView* view, double alpha, bool animated)
{
    if (!view)
        return;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    if (!animated) {
        effect->setOpacity(alpha);
        return;
    }
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setObjectName(QStringLiteral("fadeWaveform"));
    fade->setDuration(kFadeMilliseconds);
    fade->setStartValue(alpha >= 1.0 ? kDisabledAlpha : 1.0);
    fade->setEndValue(alpha);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

// Private state of the controller. It is also the scrub target of the pending panel's scrub bar
// and waveforms, so those drive this controller's own player.
struct QVAudioConfigurationViewController::Impl final : qv::transcript::ScrubTarget {
    QVAudioConfigurationViewController* owner = nullptr;
    Services services;
    PendingListHooks hooks;

    QWidget* view = nullptr;
    QScrollArea* scrollView = nullptr;
    QWidget* rowsWidget = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    QWidget* transportBar = nullptr;
    QPushButton* playPauseButton = nullptr;
    qv::transcript::QVScrubBar* scrubBar = nullptr;
    std::vector<QVTableCellViewAudioFile*> fileRows;
    std::vector<QVTableCellViewAudioTracks*> trackRows;

    std::unique_ptr<qv::Player> player;
    qv::VideoView* videoView = nullptr;
    std::optional<qv::Player::ObserverToken> timeObserverToken;
    qv::MediaTime playbackStartTime = qv::MediaTime::zero();
    // Set while changeFileEnabled pushes one state to every channel box; changeChannelEnabled
    // returns at once while it is set.
    bool isChangingAudioStatusProgrammatically = false;
    // Drops further proportion seeks until the running seek's completion handler clears it.
    bool isSeekingToScrubBarPosition = false;
    bool isScrubbingMedia = false;
    bool wasPlaying = false;
    // Deferred callbacks capture a weak_ptr to this and run only while it can still be locked,
    // that is while the Impl that owns it exists.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // ScrubTarget
    void setIsScrubbingMedia(bool scrubbing) override { isScrubbingMedia = scrubbing; }
    // The player counts as playing whenever its rate is non-zero.
    bool scrubPlayerIsPlaying() const override { return player->rate() != 0; }
    void pauseForScrub() override { owner->playPause(false); }
    void positionMediaFileAsProportion(double proportion) override { owner->positionMediaFileAsProportion(proportion); }
    void resumeAfterScrub() override { owner->playPause(true); }
    bool scrubPlayerHasItem() const override { return player->currentItem() != nullptr; }
};

// Builds a player fed by the services' audio output, or a silent one when none is given. It then
// builds a scroll area of rows over a transport bar, and attaches status and end observers guarded
// by the alive flag.
QVAudioConfigurationViewController::QVAudioConfigurationViewController(AppDelegate& ad, qv::Dispatcher& main,
                                                                       Services services, bool isForPendingFiles)
    : impl_(std::make_unique<Impl>()), ad_(ad), main_(main), isForPendingFiles_(isForPendingFiles)
{
    Impl& d = *impl_;
    d.owner = this;
    d.services = std::move(services);
    d.player = std::make_unique<qv::Player>(main, d.services.makeAudioOutput ? d.services.makeAudioOutput()
                                                                             : std::make_unique<qv::SilentAudioOutput>(main));

    d.view = new QWidget;
    d.view->setObjectName(isForPendingFiles ? QStringLiteral("pendingAudioConfiguration")
                                            : QStringLiteral("mediaAudioConfiguration"));
    auto* layout = new QVBoxLayout(d.view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d.scrollView = new QScrollArea(d.view);
    d.scrollView->setFrameShape(QFrame::NoFrame);
    d.scrollView->setWidgetResizable(true);
    d.scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d.rowsWidget = new QWidget;
    d.rowsWidget->setAutoFillBackground(true);
    QPalette palette = d.rowsWidget->palette();
    palette.setColor(QPalette::Window, isForPendingFiles ? QColor::fromRgbF(0.12, 0.12, 0.12) : QColor(46, 46, 46));
    d.rowsWidget->setPalette(palette);
    d.rowsLayout = new QVBoxLayout(d.rowsWidget);
    d.rowsLayout->setContentsMargins(0, 0, 0, 0);
    d.rowsLayout->setSpacing(0);
    // This stretch must stay last: reloadData inserts every row at count() - 1, just before it.
    d.rowsLayout->addStretch(1);
    d.scrollView->setWidget(d.rowsWidget);
    layout->addWidget(d.scrollView, 1);

    d.transportBar = new QWidget(d.view);
    d.transportBar->setFixedHeight(static_cast<int>(kTransportHeight));
    d.transportBar->setAutoFillBackground(true);
    QPalette dark = d.transportBar->palette();
    dark.setColor(QPalette::Window, QColor::fromRgbF(0.16, 0.16, 0.16));
    d.transportBar->setPalette(dark);
    auto* transport = new QHBoxLayout(d.transportBar);
    transport->setContentsMargins(8, 4, 8, 4);
    d.playPauseButton = new QPushButton(QStringLiteral("▶"), d.transportBar);
    d.playPauseButton->setObjectName(QStringLiteral("previewPlayPauseButton"));
    d.playPauseButton->setCheckable(true);
    d.playPauseButton->setFixedSize(32, 28);
    // The button stays disabled until statusChanged sees the player ready with a pending file
    // loaded.
    d.playPauseButton->setEnabled(false);
    QObject::connect(d.playPauseButton, &QPushButton::clicked, d.view, [this] { pressedPlayPauseButton(); });
    d.scrubBar = new qv::transcript::QVScrubBar(d.transportBar);
    d.scrubBar->setIsForPendingFiles(true);
    d.scrubBar->setTarget(&d);
    transport->addWidget(d.playPauseButton);
    transport->addWidget(d.scrubBar, 1);
    layout->addWidget(d.transportBar);
    // Only the pending files are previewed here; an open transcript plays in the main player.
    d.transportBar->setVisible(isForPendingFiles);

    d.player->setStatusObserver([this, alive = std::weak_ptr<bool>(d.alive)](qv::Player::Status status) {
        if (alive.lock())
            statusChanged(static_cast<int>(status));
    });
    // At the end of the media, the waveforms stop showing as active, the player pauses and the
    // button is unchecked.
    d.player->setEndObserver([this, alive = std::weak_ptr<bool>(d.alive)] {
        if (!alive.lock())
            return;
        updateScrubWaveformsToActive(false);
        impl_->player->pause();
        impl_->playPauseButton->setChecked(false);
    });
}

// Teardown order matters. First the alive flag and observers are cut so no callback reaches a
// half-destroyed controller. Then rows and video view go, and the player drops its item. The
// button and scrub bar are detached, since the view may outlive this object.
QVAudioConfigurationViewController::~QVAudioConfigurationViewController()
{
    Impl& d = *impl_;
    *d.alive = false;
    if (d.timeObserverToken)
        d.player->removeTimeObserver(*d.timeObserverToken);
    d.player->setStatusObserver({});
    d.player->setEndObserver({});
    clearRows();
    if (d.videoView)
        delete d.videoView;
    d.player->replaceCurrentItem(std::nullopt);
    // The view is its owner's once placed (it then outlives the controller, inert); a view never
    // placed goes with the controller.
    QObject::disconnect(d.playPauseButton, nullptr, nullptr, nullptr);
    d.scrubBar->setTarget(nullptr);
    if (!d.view->parent())
        delete d.view;
}

QWidget* QVAudioConfigurationViewController::view() const { return impl_->view; }
qv::Player& QVAudioConfigurationViewController::player() { return *impl_->player; }

// Each row accessor returns nullptr for an index past the built rows.
QVCheckBox* QVAudioConfigurationViewController::fileEnableButton(std::size_t k) const
{
    return k < impl_->fileRows.size() ? impl_->fileRows[k]->enableButton() : nullptr;
}
QWidget* QVAudioConfigurationViewController::fileRow(std::size_t k) const
{
    return k < impl_->fileRows.size() ? impl_->fileRows[k] : nullptr;
}
QWidget* QVAudioConfigurationViewController::tracksRow(std::size_t k) const
{
    return k < impl_->trackRows.size() ? impl_->trackRows[k] : nullptr;
}

void QVAudioConfigurationViewController::setPendingListHooks(PendingListHooks hooks) { impl_->hooks = std::move(hooks); }

// Only stores the list; rows are built from it by reloadData or refreshDisplay.
void QVAudioConfigurationViewController::setMediaFiles(std::vector<std::shared_ptr<QVMediaFile>> mediaFiles)
{
    mediaFiles_ = std::move(mediaFiles);
}

// Rows -----------------------------------------------------------------------------------------

void QVAudioConfigurationViewController::clearRows()
{
    // Each media file's pointer to its row's box is cleared before the row is deleted, so no file
    // keeps a pointer to a deleted box.
    Impl& d = *impl_;
    for (QVTableCellViewAudioFile* row : d.fileRows) {
        if (row->mediaFile)
            row->mediaFile->enableButton = nullptr;
        delete row;
    }
    for (QVTableCellViewAudioTracks* row : d.trackRows)
        delete row;
    d.fileRows.clear();
    d.trackRows.clear();
}

void QVAudioConfigurationViewController::refreshDisplay()
{
    // Defers the rebuild to the main dispatcher and skips it if the controller has gone by then.
    main_.async([this, alive = std::weak_ptr<bool>(impl_->alive)] {
        if (alive.lock())
            reloadData();
    });
}

void QVAudioConfigurationViewController::reloadData()
{
    Impl& d = *impl_;
    clearRows();
    // Two rows per media file, file row then tracks row, both ahead of the trailing stretch. With
    // two files the layout reads fileRow0, tracksRow0, fileRow1, tracksRow1, stretch.
    for (std::size_t k = 0; k < mediaFiles_.size(); ++k) {
        auto* fileRow = new QVTableCellViewAudioFile(d.rowsWidget);
        auto* tracksRow = new QVTableCellViewAudioTracks(d.rowsWidget);
        d.fileRows.push_back(fileRow);
        d.trackRows.push_back(tracksRow);
        d.rowsLayout->insertWidget(d.rowsLayout->count() - 1, fileRow);
        d.rowsLayout->insertWidget(d.rowsLayout->count() - 1, tracksRow);
        buildFileRow(k);
        buildTracksRow(k);
    }
    // The pending panel is sized to its rows through the hooks; the other panel keeps its height
    // and scrolls.
    if (isForPendingFiles_)
        updatePanelHeight();
    else
        d.scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Fills file row k. With no media file the row shows neither box nor relink button. Otherwise the
// box is hidden when there is a single file and enabled only for online media with tracks.
void QVAudioConfigurationViewController::buildFileRow(std::size_t k)
{
    Impl& d = *impl_;
    QVTableCellViewAudioFile* cell = d.fileRows[k];
    const std::shared_ptr<QVMediaFile> m = mediaFiles_[k];
    QVCheckBox* box = cell->enableButton();
    if (!m) {
        box->hide();
        cell->relinkButton()->hide();
        return;
    }
    m->enableButton = box;
    cell->mediaFile = m;
    cell->mediaOnline = m->mediaOnline;
    box->setText(QStringLiteral("File %1").arg(k + 1));
    box->setVisible(mediaFiles_.size() != 1);
    box->setEnabled(m->mediaOnline && !m->audioTracks.empty());
    // Only a partly enabled file lets its box take the mixed state. The box's tag carries k.
    const int status = channelStatusForMediaFile(*m);
    box->setAllowsMixedState(status == kMixedChannels);
    box->setState(status);
    box->setTag(static_cast<int>(k));
    box->setToolTip(m->fcpxMulticamAngleName.isEmpty() ? QString()
                                                        : QStringLiteral("Multicam Angle: %1").arg(m->fcpxMulticamAngleName));
    // A row is built again when its box falls out of step with the channels: one action each.
    QObject::disconnect(box, &QCheckBox::clicked, nullptr, nullptr);
    QObject::disconnect(cell->relinkButton(), &QPushButton::clicked, nullptr, nullptr);
    QObject::connect(box, &QCheckBox::clicked, box, [this, k] { changeFileEnabled(k); });
    // Relinking is offered only for an open transcript, never for pending files.
    cell->relinkButton()->setVisible(!isForPendingFiles_);
    QObject::connect(cell->relinkButton(), &QPushButton::clicked, cell, [this, k] { pressedRelinkButton(static_cast<int>(k)); });
    cell->nameLabel()->setText(QVTableCellViewAudioFile::displayName(*m));
    cell->nameLabel()->setToolTip(QVTableCellViewAudioFile::toolTip(*m));
    cell->update();
}

// Fills tracks row k. A missing media file gets a 1-pixel row, and offline or trackless media
// shows no waveforms.
void QVAudioConfigurationViewController::buildTracksRow(std::size_t k)
{
    Impl& d = *impl_;
    QVTableCellViewAudioTracks* cell = d.trackRows[k];
    const std::shared_ptr<QVMediaFile> m = mediaFiles_[k];
    cell->mediaFile = m;
    cell->mediaOnline = !m || m->mediaOnline;
    cell->setFixedHeight(m ? QVTableCellViewAudioTracks::rowHeightFor(*m) : 1);
    if (!m || !showsTracks(*m)) {
        cell->scrubWaveforms()->hide();
        cell->update();
        return;
    }
    // For an open transcript, a simple file type shares the current file's asset. Waveforms are
    // restored only when some channel lacks samples; with no channels at all nothing is restored.
    if (!isForPendingFiles_) {
        if (ad_.currentFile && isSimpleFile(ad_.currentFile->fileType))
            m->asset = ad_.currentFile->asset;
        bool hasWaveforms = true;
        for (const auto& track : m->audioTracks)
            for (const auto& channel : track->audioChannels)
                hasWaveforms = hasWaveforms && channel && channel->waveformSampleCount > 0;
        // Waveforms already made for this file are not read from the cache again.
        if (!hasWaveforms)
            restoreWaveformsForMediaFile(m);
    }
    cell->scrubWaveforms()->setIsForPendingFiles(isForPendingFiles_);
    // Pending rows scrub this controller's preview player; transcript rows scrub the target
    // supplied in the services.
    cell->scrubWaveforms()->setTarget(isForPendingFiles_ ? static_cast<qv::transcript::ScrubTarget*>(&d)
                                                       : d.services.transcriptScrubTarget);
    cell->scrubWaveforms()->show();

    // Channel boxes can be switched only for online media when the panel holds more than one
    // channel in total.
    const bool switchable = m->mediaOnline && hasMultipleChannels();
    int flat = 0;
    long trackNumber = 0;
    for (const auto& track : m->audioTracks) {
        ++trackNumber;
        long channelNumber = 0;
        for (const auto& channel : track->audioChannels) {
            ++channelNumber;
            // Labels count from 1 within each track, while the tag counts across all tracks. With
            // two stereo tracks the tags run 0 to 3, and Tk2 Ch1 carries tag 2.
            auto* box = new QVCheckBox(QStringLiteral("Tk%1 Ch%2").arg(trackNumber).arg(channelNumber));
            QFont font = box->font();
            font.setPixelSize(12);
            box->setFont(font);
            box->setStyleSheet(QVTableCellViewAudioFile::kLightCheckBoxStyle);
            box->setState(channel->enabled ? 1 : 0);
            box->setTag(flat++);
            box->setEnabled(switchable);
            // The flat tag and the box's new state go to changeChannelEnabled, which maps the tag
            // back to its channel.
            QObject::connect(box, &QCheckBox::clicked, box, [this, k, box] { changeChannelEnabled(k, box->tag(), box->state() == 1); });
            auto* waveform = new QVWaveformView(main_);
            waveform->setAudioChannel(channel);
            waveform->setChannelName(channel->iXMLName);
            setWaveformAlpha(waveform, channel->enabled ? 1.0 : kDisabledAlpha, false);
            cell->addChannel(channel, box, waveform);
            // Ready samples are shown on a later turn, with animation type 2 while the panel is
            // showing and 0 otherwise. The check that the channel still points at this view skips
            // views replaced by a rebuild in the meantime.
            if (!track->isGeneratingWaveform && channel->waveformSampleCount > 0) {
                const int type = isShowing_ ? 2 : 0;
                main_.async([waveform, type, alive = std::weak_ptr<bool>(d.alive), channel] {
                    if (alive.lock() && channel->waveformView == waveform)
                        waveform->showWaveformWithAnimationType(type);
                });
            }
        }
    }
    // While paused, the waveforms start at the pending file's last position, both values in
    // milliseconds. For example, 30000 of 120000 gives 0.25.
    if (currentFilePending_ && d.player->rate() == 0 && currentFilePending_->duration > 0)
        cell->scrubWaveforms()->setProportionValue(
            static_cast<float>(static_cast<double>(currentFilePending_->lastMediaTime) / currentFilePending_->duration));
    cell->update();
}

// Empties every tracks row of its channel lines but keeps the rows themselves.
void QVAudioConfigurationViewController::resetAudioTrackCellStackView()
{
    for (QVTableCellViewAudioTracks* row : impl_->trackRows)
        row->removeChannels();
}

// Transport bar plus, for each media file, a file row and its tracks row; a null media file counts
// its tracks row as 1 pixel.
double QVAudioConfigurationViewController::contentHeight() const
{
    double height = kTransportHeight;
    for (const auto& m : mediaFiles_) {
        height += QVTableCellViewAudioFile::kRowHeight;
        height += m ? QVTableCellViewAudioTracks::rowHeightFor(*m) : 1;
    }
    return height;
}

// Pending panel height: the full content when it fits the container less the 299-pixel reserve,
// otherwise only whole lines. Example with a 700 container, so a 401 limit, and one file of ten
// channels: 40, then 71 for the file row, then eight channels up to 391. The ninth would pass 401
// and the 5-pixel gap needs 71 more, so the panel is 371. Without the hook the container counts as
// 0 and the result is 20.
double QVAudioConfigurationViewController::calculatePanelHeight() const
{
    const double content = contentHeight();
    if (!isForPendingFiles_)
        return content;
    const double container =
        impl_->hooks.containerFilesHeight ? impl_->hooks.containerFilesHeight() : 0;
    const double limit = container - kPendingListReserve;
    if (content <= limit)
        return content;
    // Too tall for the list: whole rows only, and the rows scroll.
    double height = kTransportHeight;
    for (const auto& m : mediaFiles_) {
        if (limit < height + 31 + 40)
            break;
        height += 31;
        const int channels = m && showsTracks(*m) ? channelCount(*m) : 0;
        for (int c = 0; c < channels && height + 40 <= limit; ++c)
            height += 40;
        if (limit >= height + 71)
            height += 5;
    }
    return height - 20;
}

void QVAudioConfigurationViewController::updatePanelHeight()
{
    Impl& d = *impl_;
    const double height = calculatePanelHeight();
    // The scroll bar appears only when the panel is shorter than its content.
    d.scrollView->setVerticalScrollBarPolicy(height < contentHeight() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (!d.hooks.setAudioPanelHeight)
        return;
    // An unchanged height is not set again.
    if (d.hooks.audioPanelHeight && d.hooks.audioPanelHeight() == height)
        return;
    // The scroll area gets what is left after the transport bar, never less than zero.
    d.scrollView->setFixedHeight(static_cast<int>(std::max(0.0, height - kTransportHeight)));
    d.hooks.setAudioPanelHeight(height);
}

// Several media files count as several channels even at one channel each. A single file needs more
// than one track, or more than one channel in its first track; a null first file or track counts
// as none.
bool QVAudioConfigurationViewController::hasMultipleChannels() const
{
    if (mediaFiles_.empty())
        return false;
    if (mediaFiles_.size() > 1)
        return true;
    const auto& first = mediaFiles_.front();
    if (!first || first->audioTracks.empty())
        return false;
    if (first->audioTracks.size() > 1)
        return true;
    return first->audioTracks.front() && first->audioTracks.front()->audioChannels.size() > 1;
}

// No tracks reads as all enabled, while tracks with no channels read as mixed. Null tracks add
// nothing and null channels count as disabled. For example, 2 of 4 enabled gives kMixedChannels.
int QVAudioConfigurationViewController::channelStatusForMediaFile(const QVMediaFile& mediaFile)
{
    if (mediaFile.audioTracks.empty())
        return kAllChannelsEnabled;
    int enabled = 0;
    int total = 0;
    for (const auto& track : mediaFile.audioTracks)
        for (const auto& channel : track ? track->audioChannels : decltype(track->audioChannels){}) {
            ++total;
            enabled += channel && channel->enabled ? 1 : 0;
        }
    if (total == 0)
        return kMixedChannels;
    if (enabled == total)
        return kAllChannelsEnabled;
    return enabled == 0 ? kNoChannelEnabled : kMixedChannels;
}

// Switching channels ---------------------------------------------------------------------------

void QVAudioConfigurationViewController::updateAudioChannel(const std::shared_ptr<QVAudioChannel>& channel, bool isEnabled)
{
    // Stores the flag and tells the parent track's tap mixer by the channel's index within that
    // track. The waveform fades only when the value actually changed; otherwise its opacity is set
    // at once.
    if (!channel)
        return;
    const bool changed = channel->enabled != isEnabled;
    channel->enabled = isEnabled;
    if (const std::shared_ptr<QVAudioTrack> track = channel->parentAudioTrack.lock()) {
        const auto& channels = track->audioChannels;
        const auto found = std::find(channels.begin(), channels.end(), channel);
        if (found != channels.end() && track->audioTapMixer)
            track->audioTapMixer->updateInputChannel(static_cast<int>(found - channels.begin()), isEnabled);
    }
    setWaveformAlpha(channel->waveformView, isEnabled ? 1.0 : kDisabledAlpha, changed);
}

void QVAudioConfigurationViewController::changeChannelEnabled(std::size_t k, int flatIndex, bool enabled)
{
    Impl& d = *impl_;
    // Clicks produced while a whole file is being switched, and indices past the list, are
    // ignored.
    if (d.isChangingAudioStatusProgrammatically || k >= mediaFiles_.size() || !mediaFiles_[k])
        return;
    const std::shared_ptr<QVMediaFile> m = mediaFiles_[k];
    updateAudioChannel(getAudioChannelFromTrackChannelIndex(flatIndex, *m), enabled);
    if (isForPendingFiles_ && d.hooks.refreshBusyErrorStatus)
        d.hooks.refreshBusyErrorStatus();
    QVCheckBox* fileBox = k < d.fileRows.size() ? d.fileRows[k]->enableButton() : nullptr;
    // When the file box no longer matches its channels, the file row is rebuilt on a later turn.
    // The bounds are checked again then, since rows may have been rebuilt meanwhile.
    if (fileBox && channelStatusForMediaFile(*m) != fileBox->state())
        main_.async([this, k, alive = std::weak_ptr<bool>(d.alive)] {
            if (alive.lock() && k < impl_->fileRows.size() && k < mediaFiles_.size())
                buildFileRow(k);
        });
}

// Switches every channel of file k to match its box. Once the box is unchecked it no longer offers
// the mixed state, and any state other than 1 disables all channels.
void QVAudioConfigurationViewController::changeFileEnabled(std::size_t k)
{
    Impl& d = *impl_;
    if (k >= d.fileRows.size() || k >= mediaFiles_.size() || !mediaFiles_[k])
        return;
    QVCheckBox* box = d.fileRows[k]->enableButton();
    if (box->state() == 0)
        box->setAllowsMixedState(false);
    const bool enabled = box->state() == 1;
    const std::shared_ptr<QVMediaFile> m = mediaFiles_[k];
    // Runs on a later turn, holding the media file itself. The programmatic flag brackets the loop
    // so the channel boxes' changes are not taken as user clicks.
    main_.async([this, m, enabled, alive = std::weak_ptr<bool>(d.alive)] {
        if (!alive.lock())
            return;
        impl_->isChangingAudioStatusProgrammatically = true;
        for (const auto& track : m->audioTracks)
            for (const auto& channel : track->audioChannels) {
                updateAudioChannel(channel, enabled);
                // A channel box is touched only when its state differs from the file's new state.
                if (channel->enableButton && channel->enableButton->state() != (enabled ? 1 : 0))
                    channel->enableButton->setState(enabled ? 1 : 0);
            }
        impl_->isChangingAudioStatusProgrammatically = false;
        if (isForPendingFiles_ && impl_->hooks.refreshBusyErrorStatus)
            impl_->hooks.refreshBusyErrorStatus();
    });
}

// Waveforms ------------------------------------------------------------------------------------

bool QVAudioConfigurationViewController::restoreWaveformsForMediaFile(const std::shared_ptr<QVMediaFile>& mediaFile)
{
    Impl& d = *impl_;
    if (!mediaFile)
        return true;
    // A restore counts only if at least one channel came back with samples.
    if (d.services.waveformManager && d.services.waveformManager->restoreWaveformsForMediaFile(*mediaFile)) {
        for (const auto& track : mediaFile->audioTracks)
            for (const auto& channel : track->audioChannels)
                if (channel && channel->waveformSampleCount > 0)
                    return true;
    }
    std::shared_ptr<qv::Asset> asset = mediaFile->asset;
    // Online media without an asset is inspected from its local path; if inspection fails the
    // asset stays empty and the method falls back to showing waveforms without generating.
    if (!asset && mediaFile->mediaOnline) {
        qv::MediaResult<qv::Asset> inspected = qv::Asset::inspect(mediaFile->url.toLocalFile().toStdString());
        if (inspected)
            asset = std::make_shared<qv::Asset>(std::move(inspected.value()));
    }
    // A layout recorded for the media file that differs from the asset's layout means the asset
    // cannot yield the recorded channels.
    if (!asset || !mediaFile->mediaOnline || !d.services.waveformGenerationQueue ||
        createAudioLayoutTypeFromMediaFile(*mediaFile) != createAudioLayoutTypeFromAsset(*asset)) {
        std::vector<std::shared_ptr<QVAudioChannel>> channels;
        for (const auto& track : mediaFile->audioTracks)
            channels.insert(channels.end(), track->audioChannels.begin(), track->audioChannels.end());
        main_.async([channels] {
            for (const auto& channel : channels)
                if (channel && channel->waveformView)
                    channel->waveformView->showWaveformWithAnimationType(0);
        });
        return true;
    }
    QVGenerateWaveform::Services generate;
    generate.main = &main_;
    generate.waveformManager = d.services.waveformManager;
    generate.alerts = d.services.alerts;
    // Generation asks whether the panel is still showing, answering false once the controller has
    // gone.
    generate.audioConfigurationIsShowing = [this, alive = std::weak_ptr<bool>(d.alive)] { return alive.lock() && isShowing_; };
    generate.refreshBusyErrorStatus = d.hooks.refreshBusyErrorStatus;
    // One operation per track. The generating flag is set before queuing, so a repeated call skips
    // tracks already in progress.
    for (std::size_t t = 0; t < mediaFile->audioTracks.size(); ++t) {
        QVAudioTrack& track = *mediaFile->audioTracks[t];
        if (track.isGeneratingWaveform)
            continue;
        track.isGeneratingWaveform = true;
        d.services.waveformGenerationQueue->addOperation(
            std::make_shared<QVGenerateWaveform>(generate, mediaFile, static_cast<std::int64_t>(t), isForPendingFiles_));
    }
    return false;
}

// Preview --------------------------------------------------------------------------------------

void QVAudioConfigurationViewController::loadPendingFile(const std::shared_ptr<QVFilePending>& file)
{
    // Switches the preview to another pending file. The outgoing file loses its time observer and
    // playback, and gets a fresh thumbnail at the current time when it has video and is still
    // listed. It also loses the video view, and keeps its position in milliseconds.
    Impl& d = *impl_;
    if (const std::shared_ptr<QVFilePending> old = currentFilePending_) {
        if (d.timeObserverToken) {
            d.player->removeTimeObserver(*d.timeObserverToken);
            d.timeObserverToken.reset();
        }
        if (d.player->rate() != 0)
            playPause(false);
        const qv::MediaTime now = d.player->currentTime();
        if (old->hasVideo) {
            const bool listed = std::find(ad_.filesPending.begin(), ad_.filesPending.end(), old) != ad_.filesPending.end();
            if (listed && old->asset) {
                const QImage image = d.services.createImageForAsset ? d.services.createImageForAsset(*old->asset, now) : QImage();
                if (!image.isNull())
                    old->thumbnail = image;
                if (d.hooks.setRowThumbnail)
                    d.hooks.setRowThumbnail(*old, old->thumbnail);
            }
        }
        if (d.videoView) {
            d.videoView->hide();
            d.videoView->setParent(nullptr);
        }
        // convertScale(1000) gives milliseconds, e.g. 12.5 s becomes 12500; a non-numeric time
        // keeps the last stored value.
        old->lastMediaTime = now.isNumeric() ? now.convertScale(1000).value : old->lastMediaTime;
    }
    currentFilePending_ = file;
    // Without an asset the player is emptied and play stays disabled.
    if (file && file->asset)
        loadAsset(file->asset);
    else {
        d.player->replaceCurrentItem(std::nullopt);
        d.playPauseButton->setEnabled(false);
    }
}

// The pending file's audio mix is created once, on first load, and its stage is applied to every
// item made for it. The time observer fires every 1/50 s.
void QVAudioConfigurationViewController::loadAsset(const std::shared_ptr<qv::Asset>& asset)
{
    Impl& d = *impl_;
    qv::PlayerItem item(*asset);
    if (currentFilePending_) {
        if (!currentFilePending_->audioMix)
            currentFilePending_->audioMix = createAudioMixForMediaFiles(currentFilePending_->mediaFiles);
        item.setAudioMix(currentFilePending_->audioMix->stage());
    }
    d.player->replaceCurrentItem(std::move(item));
    d.timeObserverToken = d.player->addPeriodicTimeObserver(1.0 / 50, [this, alive = std::weak_ptr<bool>(d.alive)](
                                                                          const qv::MediaTime& time) {
        if (alive.lock())
            updateScrubBarAtTime(time);
    });
}

// Any status but ready, or no pending file, disables play. File types 1 and 5 always show video;
// 3, 4 and 6 do so only when the file has video.
void QVAudioConfigurationViewController::statusChanged(int status)
{
    Impl& d = *impl_;
    if (static_cast<qv::Player::Status>(status) != qv::Player::Status::ReadyToPlay || !currentFilePending_) {
        d.playPauseButton->setEnabled(false);
        return;
    }
    const std::shared_ptr<QVFilePending> file = currentFilePending_;
    const bool showsVideo = file->fileType == 1 || file->fileType == 5 ||
                            ((file->fileType == 3 || file->fileType == 4 || file->fileType == 6) && file->hasVideo);
    const bool listed = std::find(ad_.filesPending.begin(), ad_.filesPending.end(), file) != ad_.filesPending.end();
    // A single video view is created on first need, moved into the row's thumbnail widget at its
    // size, and the row's still image is cleared.
    if (showsVideo && listed && file->asset && file->asset->isPlayable() && d.hooks.rowThumbnailView) {
        if (QWidget* thumbnail = d.hooks.rowThumbnailView(*file)) {
            if (!d.videoView)
                d.videoView = new qv::VideoView;
            d.videoView->setParent(thumbnail);
            d.videoView->setGeometry(thumbnail->rect());
            d.videoView->setPlayer(d.player.get());
            d.videoView->show();
            if (d.hooks.setRowThumbnail)
                d.hooks.setRowThumbnail(*file, QImage());
        }
    }
    // Returns to the file's last position with zero tolerance, then shows it on the scrub bar;
    // e.g. 12500 at timescale 1000 is 12.5 s.
    const qv::MediaTime position(file->lastMediaTime, 1000);
    d.player->seek(position, qv::MediaTime::zero(), qv::MediaTime::zero(),
                   [this, position, alive = std::weak_ptr<bool>(d.alive)](bool) {
                       if (alive.lock())
                           updateScrubBarAtTime(position);
                   });
    d.playPauseButton->setEnabled(true);
}

// Playing from the end, or with no item, restarts at zero. playbackStartTime records where play
// began so updateScrubBarAtTime can drop earlier times.
void QVAudioConfigurationViewController::playPause(bool play)
{
    Impl& d = *impl_;
    if (play) {
        const qv::MediaTime now = d.player->currentTime();
        const qv::PlayerItem* item = d.player->currentItem();
        if (item && qv::MediaTime::compare(now, item->duration()) < 0)
            d.playbackStartTime = now;
        else {
            d.player->seek(qv::MediaTime::zero());
            d.playbackStartTime = qv::MediaTime::zero();
        }
        d.player->play();
    } else {
        d.player->pause();
    }
    updateScrubWaveformsToActive(play);
    d.playPauseButton->setChecked(play);
    d.playPauseButton->setText(play ? QStringLiteral("❚❚") : QStringLiteral("▶"));
}

// A stopped player (rate 0) plays, any other pauses.
void QVAudioConfigurationViewController::pressedPlayPauseButton() { playPause(impl_->player->rate() == 0); }

void QVAudioConfigurationViewController::updateScrubBarAtTime(const qv::MediaTime& time)
{
    Impl& d = *impl_;
    if (mediaFiles_.empty())
        return;
    // While playing, times before the start point are dropped, so the bar does not jump back to
    // where it was before the seek.
    if (d.player->rate() != 0 && qv::MediaTime::compare(time, d.playbackStartTime) < 0)
        return;
    const double seconds = time.seconds();
    const double duration = durationSeconds();
    // Without a known length there is no proportion to show.
    if (duration > 0) {
        // The bar uses the player's duration in seconds. The waveforms use the pending file's
        // duration in milliseconds: 30 s of 120000 ms gives 0.25.
        d.scrubBar->setProportionValue(static_cast<float>(seconds / duration));
    }
    if (!currentFilePending_)
        return;
    if (currentFilePending_->duration > 0)
        updateScrubWaveformsToProportion(seconds / (currentFilePending_->duration / 1000.0));
    const QString text = timeAsHMSTextFromCMTimeForFilePending(currentFilePending_, time);
    if (d.hooks.setRowTimeText)
        d.hooks.setRowTimeText(*currentFilePending_, text);
    currentFilePending_->lastMediaTimeDisplayed = time;
}

// Turns a proportion into a millisecond target: 0.25 of 120 s is 30000 at timescale 1000. With no
// item the duration is 0, so the seek goes to zero. Further requests are dropped until this seek
// completes.
void QVAudioConfigurationViewController::positionMediaFileAsProportion(double proportion)
{
    Impl& d = *impl_;
    if (d.isSeekingToScrubBarPosition)
        return;
    d.isSeekingToScrubBarPosition = true;
    const qv::PlayerItem* item = d.player->currentItem();
    const double duration = item ? item->duration().seconds() : 0;
    const qv::MediaTime target(static_cast<std::int64_t>(std::llround(duration * proportion * 1000)), 1000);
    d.player->seek(target, [this, alive = std::weak_ptr<bool>(d.alive)](bool) {
        if (alive.lock())
            impl_->isSeekingToScrubBarPosition = false;
    });
}

double QVAudioConfigurationViewController::currentTimeSeconds() const { return impl_->player->currentTime().seconds(); }

void QVAudioConfigurationViewController::setCurrentTimeSeconds(double seconds)
{
    // Truncates to whole seconds, so 12.9 seeks to 12, with zero tolerance.
    impl_->player->seek(qv::MediaTime(static_cast<std::int64_t>(seconds), 1), qv::MediaTime::zero(), qv::MediaTime::zero());
}

// Zero unless an item is loaded, the player is ready, and the duration is finite.
double QVAudioConfigurationViewController::durationSeconds() const
{
    const qv::PlayerItem* item = impl_->player->currentItem();
    if (!item || impl_->player->status() != qv::Player::Status::ReadyToPlay)
        return 0;
    const double seconds = item->duration().seconds();
    return std::isfinite(seconds) ? seconds : 0;
}

void QVAudioConfigurationViewController::updateScrubWaveformsToActive(bool active)
{
    for (QVTableCellViewAudioTracks* row : impl_->trackRows)
        row->scrubWaveforms()->setIsActive(active);
}

void QVAudioConfigurationViewController::updateScrubWaveformsToProportion(double proportion)
{
    // A non-finite proportion leaves the waveforms where they are.
    if (!std::isfinite(proportion))
        return;
    for (QVTableCellViewAudioTracks* row : impl_->trackRows)
        row->scrubWaveforms()->setProportionValue(static_cast<float>(proportion));
}

// Relinking ------------------------------------------------------------------------------------

void QVAudioConfigurationViewController::pressedRelinkButton(int index)
{
    // Relinks media file `index` of the open transcript through the chooser. Any out-of-range
    // index, missing file or missing chooser ends it silently.
    Impl& d = *impl_;
    const std::shared_ptr<QVFile> file = ad_.currentFile;
    if (!file || index < 0 || static_cast<std::size_t>(index) >= file->mediaFiles.size() || !d.services.chooseMediaFile)
        return;
    const std::shared_ptr<QVMediaFile> mediaFile = file->mediaFiles[static_cast<std::size_t>(index)];
    if (!mediaFile)
        return;
    d.services.chooseMediaFile(
        QStringLiteral("Choose File"), QVMediaRelinker::panelMessage(*mediaFile), mediaFile->filePath,
        [this, index, file, alive = std::weak_ptr<bool>(d.alive)](std::optional<QUrl> chosen) {
            // The answer is dropped if the controller has gone, the user cancelled, or another
            // file was opened meanwhile.
            if (!alive.lock() || !chosen || ad_.currentFile != file)
                return;
            // A file that cannot be read (gone since it was chosen) counts as zero long.
            qv::MediaResult<qv::Asset> inspected = qv::Asset::inspect(chosen->toLocalFile().toStdString());
            // The pointer refers into the local inspection result and is null when the chosen file
            // could not be read.
            const qv::Asset* asset = inspected ? &inspected.value() : nullptr;
            QVMediaRelinker relinker(ad_, impl_->services.preferences, impl_->services.alerts);
            // The relinker gets the row index and, when it finishes, rows are rebuilt only if the
            // controller still exists.
            relinker.relink(static_cast<std::size_t>(index), *chosen, asset, [this, alive] {
                if (alive.lock())
                    reloadData();
            });
        });
}
