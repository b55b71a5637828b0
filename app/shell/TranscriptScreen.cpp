/*
 * Builds the transcript screen's parts and wires them together. The constructor creates the
 * players, table, speakers, highlighter, transport, navigation and playback set-up in member
 * order, links the parts that refer to each other through setters, and routes their change
 * callbacks to the optional Hooks. It then registers the view, speakers, search and itself as
 * services on the AppDelegate; the destructor undoes the entries that still point here. The
 * ModelServices methods either build assets and bookmarks locally or forward to the thumbnail
 * store, the audio configuration and the hooks, and do nothing when a hook is unset.
 */
#include "app/shell/TranscriptScreen.h"
#include "app/shell/MediaFileTypes.h"

#include "fcpx/QVCreateAssetFromComplexClip.h"
#include "intake/audio/QVAudioLayout.h"
#include "intake/audio/QVAudioMix.h"
#include "intake/audio/QVMetadataTimecode.h"
#include "model/QVFile.h"
#include "model/QVMediaFile.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/media/Composition.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>

namespace qv::shell {

namespace {

// The relink panel: audio and movie files, one file, as a sheet on the panel's window.
void chooseMediaFile(QWidget* parent, const QString& title, const QString& message, const QString& startPath,
                     std::function<void(std::optional<QUrl>)> done)
{
    // The dialog starts in the folder that holds `startPath` and is parented to the caller's
    // top-level window, which the window modality set below blocks until the dialog finishes.
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title, QFileInfo(startPath).absolutePath());
    dialog->setObjectName(QStringLiteral("relinkPanel"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Audio and movie files (%1);;All files (*)").arg(mediaFilePatterns()));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (!message.isEmpty())
        dialog->setToolTip(message);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself once closed, so nothing here keeps a pointer to it; open() below
    // returns at once, and the answer arrives only through `done`.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        // A cancelled dialog, or one accepted with no selection, reports nullopt; otherwise only
        // the first selected file becomes a local-file URL.
        done(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QUrl>(QUrl::fromLocalFile(files.front()))
                                                             : std::nullopt);
    });
    dialog->open();
}

}  // namespace

// Members are built in declaration order, and most take references to members declared before them
// (the table takes the main player, the speakers take the table), so the header must keep each
// dependency above its user. The main player also gets a factory for further players on the same
// dispatcher and default audio output.
TranscriptScreen::TranscriptScreen(AppDelegate& ad, Dispatcher& main, Preferences& preferences, AlertPresenter& alerts,
                                   Hooks hooks)
    : ad_(ad), main_(main), hooks_(std::move(hooks)), player_(main, makeDefaultAudioOutput(main)),
      mainPlayer_(player_, main, [&main] { return std::make_unique<Player>(main, makeDefaultAudioOutput(main)); }),
      table_(ad, main, mainPlayer_), speakers_(ad, main, alerts, table_), highlighter_(ad, main, mainPlayer_, table_),
      transport_(ad, main, mainPlayer_, preferences, table_, highlighter_),
      navigation_(ad, main, mainPlayer_, transport_, highlighter_),
      view_(table_, highlighter_, transport_, navigation_, mainPlayer_),
      setUp_(ad, main, mainPlayer_, table_, highlighter_, transport_),
      scrubBar_(std::make_unique<transcript::QVScrubBar>()),
      speakersPanel_(std::make_unique<speakers::SpeakersPanelView>(speakers_)),
      waveformManager_(main, preferences, {}, [](QVMediaFile& mediaFile) { return ::getModificationDateForMediaFile(mediaFile); })
{
    // The waveform manager and queue are declared before the audio configuration, so the pointers
    // handed over here stay valid for its whole life.
    QVAudioConfigurationViewController::Services audio;
    audio.waveformManager = &waveformManager_;
    audio.waveformGenerationQueue = &waveformQueue_;
    audio.alerts = &alerts;
    audio.preferences = &preferences;
    audio.transcriptScrubTarget = &transport_;
    audio.chooseMediaFile = [this](const QString& title, const QString& message, const QString& startPath,
                                   std::function<void(std::optional<QUrl>)> done) {
        // This reads audioConfiguration_ when the panel asks, not now: it is created only on the
        // next line, and the dialog attaches to its view's window.
        chooseMediaFile(audioConfiguration_->view(), title, message, startPath, std::move(done));
    };
    audioConfiguration_ = std::make_unique<QVAudioConfigurationViewController>(ad, main, std::move(audio), false);
    audioConfiguration_->setIsShowing(true);
    setUp_.setMetadataTimecode([](QVFile& file) { return ::getBWFMP3TimecodeForFilePending(nullptr, &file); });
    // The open file plays the channels its configuration enables; a file whose tracks are not
    // known yet plays all of them.
    setUp_.setAudioMixBuilder([this](const QVFile& file) -> std::shared_ptr<AudioMixStage> {
        // A stage is built only for the file currently open, compared by identity; a request for
        // any other file gets nullptr. The mix is made once from the file's media files and kept
        // on the file, so later calls reuse it.
        const std::shared_ptr<QVFile> open = ad_.currentFile;
        if (!open || open.get() != &file)
            return nullptr;
        if (!open->audioMix)
            open->audioMix = createAudioMixForMediaFiles(open->mediaFiles);
        return open->audioMix->mixers().empty() ? nullptr : open->audioMix->stage();
    });
    // These links are set after construction because the table is built before the speakers
    // controller and highlighter, which themselves take the table.
    table_.setSpeakersController(&speakers_);
    table_.setHighlighter(&highlighter_);
    transport_.setSelectionPlayer(&mainPlayer_);
    scrubBar_->setObjectName(QStringLiteral("scrubBar"));
    // The height is the bar's own height plus its bottom offset, so the offset stays inside the
    // widget.
    scrubBar_->setFixedHeight(transcript::QVScrubBar::kBarHeight + transcript::QVScrubBar::kBarBottomOffset);
    scrubBar_->setTarget(&transport_);
    // The viewer must exist before the wiring below, whose callbacks call it.
    viewer_ = std::make_unique<transcript::ViewerView>(player_, transcript::ViewerView::unsupportedCodecImage());
    wirePlaybackDisplays();
    // With no button hook, the missing-media button counts as not shown; with no show hook, the
    // change is dropped.
    setUp_.setMissingMediaButton([this] { return hooks_.wordsSearchMediaButtonShown && hooks_.wordsSearchMediaButtonShown(); },
                                 [this](bool shown) {
                                     if (hooks_.showMissingMedia)
                                         hooks_.showMissingMedia(shown);
                                 });
    // A centred word sits half the window's height down the transcript, less the window's chrome.
    highlighter_.setWindowHeight([this] {
        // The result is the window's outer height including its frame, for example 900.0 for a
        // 900-pixel frame. It is -1 when the table view is its own window.
        const QWidget* window = table_.tableView().window();
        return window != &table_.tableView() ? double(window->frameGeometry().height()) : -1.0;
    });
    highlighter_.setTimeDisplayChanged([this](const QString& text) {
        if (hooks_.showTime)
            hooks_.showTime(text);
    });
    navigation_.setButtonStatesChanged([this](const transcript::StepNavigation::ButtonStates& states) {
        if (hooks_.showNavigationStates)
            hooks_.showNavigationStates(states.inToolbarOrder());
    });
    search::QVSearchViewController::Services searchServices;
    searchServices.highlightWordAtTime = [this](std::int64_t milliseconds) { highlighter_.highlightWordAtTime(milliseconds, true, true, true); };
    searchServices.stopSelectionPlayback = [this] { transport_.stopSelectionPlaybackAndHidePlayerLayer(true, false); };
    searchServices.resetFocus = [this] { table_.resetFocus(); };
    searchServices.playerMilliseconds = [this] { return mainPlayer_.currentMilliseconds(); };
    // The search reaches the highlighter, transport, table and player only through these
    // callbacks, all of which capture this screen.
    search_ = std::make_unique<search::QVSearchViewController>(ad_, main_, std::move(searchServices));
    // The destructor clears these entries only while they still point here.
    ad_.viewServices = &view_;
    ad_.speakerServices = &speakers_;
    ad_.searchServices = search_.get();
    ad_.modelServices = this;
}

TranscriptScreen::~TranscriptScreen()
{
    // Each entry is cleared only if it still points at this screen, so a registration made since
    // by another object stays.
    if (ad_.modelServices == this)
        ad_.modelServices = nullptr;
    if (ad_.viewServices == &view_)
        ad_.viewServices = nullptr;
    if (ad_.speakerServices == &speakers_)
        ad_.speakerServices = nullptr;
    // Playback is paused before the members are destroyed in reverse declaration order, which
    // leaves player_ among the last to go.
    player_.pause();
}

// What playback shows beyond the transcript: the picture, the playhead on the scrub bar and the
// media tab's waveforms, the play button, the rate, the selection's length, the step flashes.
void TranscriptScreen::wirePlaybackDisplays()
{
    setUp_.setViewerLayoutChanged([this](const transcript::ViewerLayout& layout) {
        viewer_->applyLayout(layout);
        // The viewer takes the layout, and the media tab's column gets its top margin from the
        // layout's panel spacer, truncated to whole pixels (12.7 becomes 12). Its other margins
        // are kept, and a view with no layout is left alone.
        if (QLayout* column = audioConfiguration_->view()->layout()) {
            QMargins margins = column->contentsMargins();
            margins.setTop(static_cast<int>(layout.panelTopSpacer));
            column->setContentsMargins(margins);
        }
    });
    mainPlayer_.setShowsUnsupportedCodec([this] { return viewer_->showsUnsupportedCodec(); });
    // Only a file with video shows the selection's picture over its own.
    mainPlayer_.setSelectionPictureShown([this](bool shown) {
        // The picture is shown only when asked and the open file has video; for an audio-only
        // file, or with no file open, it is hidden whatever `shown` says.
        viewer_->showSelectionPicture(mainPlayer_.selectionPlayer(), shown && ad_.currentFile && ad_.currentFile->hasVideo);
    });
    setUp_.setProportionChanged([this](double proportion) {
        // The same proportion drives the scrub bar, narrowed to float, and the media tab's
        // waveforms at full precision.
        scrubBar_->setProportionValue(static_cast<float>(proportion));
        audioConfiguration_->updateScrubWaveformsToProportion(proportion);
    });
    setUp_.setPlayEnabledChanged([this](bool enabled) {
        if (hooks_.enablePlay)
            hooks_.enablePlay(enabled);
    });
    transport_.setPlayingChanged([this](bool playing) {
        // The waveforms follow the playing state before the hook sees it; every hook in this
        // method is optional, and an unset one drops the event.
        audioConfiguration_->updateScrubWaveformsToActive(playing);
        if (hooks_.showPlaying)
            hooks_.showPlaying(playing);
    });
    transport_.setRateChanged([this](std::int64_t percent) {
        if (hooks_.showRate)
            hooks_.showRate(percent);
    });
    highlighter_.setSelectionDurationDisplayChanged([this](const QString& text) {
        if (hooks_.showSelectionDuration)
            hooks_.showSelectionDuration(text);
    });
    navigation_.setFlashChanged([this](const QString& button, bool on) {
        if (hooks_.flashNavigationButton)
            hooks_.flashNavigationButton(button, on);
    });
}

QImage TranscriptScreen::getThumbnailForFileUUID(const QString& uuid)
{
    // The result is a null image when no thumbnail store was given.
    return hooks_.thumbnails ? hooks_.thumbnails->getThumbnailForFileUUID(uuid) : QImage();
}

QImage TranscriptScreen::createImageForURL(const QUrl& url, const MediaTime& time)
{
    // Only local files are read; a remote URL or a missing store gives a null image.
    return hooks_.thumbnails && url.isLocalFile() ? hooks_.thumbnails->createImageForURL(url.toLocalFile(), time) : QImage();
}

QImage TranscriptScreen::imageForSimpleFile()
{
    const std::shared_ptr<QVFile> file = ad_.currentFile;
    if (!file || !file->asset || !hooks_.thumbnails)
        return {};
    // The thumbnail store is given the asset, the current playhead time and the file's uuid.
    return hooks_.thumbnails->createImageForSimpleFile(*file->asset, playerCurrentTime(), file->uuid);
}

MediaTime TranscriptScreen::playerCurrentTime() const { return MediaTime(mainPlayer_.currentMilliseconds(), 1000); }

// The whole table is reloaded rather than rows being inserted.
void TranscriptScreen::transcriptRowCountChanged() { table_.tableView().reloadData(); }

std::shared_ptr<Asset> TranscriptScreen::createURLAsset(const QUrl& url)
{
    // The file is inspected at once, in this call; a failed inspection gives nullptr, and a
    // successful result is moved into a shared asset.
    MediaResult<Asset> inspected = Asset::inspect(url.toLocalFile().toStdString());
    if (!inspected)
        return nullptr;
    return std::make_shared<Asset>(std::move(inspected.value()));
}

// The "missing media" movie's picture, stretched to the length of the media it stands for when it
// is shorter, so that the transcript plays and can be corrected while the media are away. The
// media's access is given back: the placeholder does not read them.
std::shared_ptr<Asset> TranscriptScreen::createMissingMediaAssetForSimpleFile(QVFile& file)
{
    const std::shared_ptr<QVMediaFile> first = file.mediaFiles.empty() ? nullptr : file.mediaFiles.front();
    if (first && !first->url.isEmpty() && first->requiresSecurityAccess && first->hasAccessToURL) {
        // Access is given back only when the file needs it and currently holds it, and the flag is
        // cleared so it is not given back twice; this class's stopAccessingURL is empty.
        stopAccessingURL(first->url);
        first->hasAccessToURL = false;
    }
    // The file's own duration counts too: the media file's may be unknown here (its record came
    // before the transcription had measured it), and the words must all be reachable.
    MediaTime length = first ? first->duration : MediaTime::zero();
    // The longer of the two wins, and an invalid media duration is replaced. Media of 120 s with a
    // file of 90000 ms keep 120 s, while an unmeasured media file with a file of 90000 ms gets 90
    // s.
    if (!length.isValid() || length < MediaTime(file.duration, 1000))
        length = MediaTime(file.duration, 1000);
    // Without the bundled movie, the bare file name is passed instead.
    const std::optional<std::filesystem::path> movie = pathForResource("missing media", "mov");
    return std::make_shared<Asset>(Asset::fromComposition(
        Composition::placeholder(movie ? movie->string() : std::string("missing media.mov"), length)));
}

std::shared_ptr<Asset> TranscriptScreen::createAssetWithMediaFiles(const std::vector<std::shared_ptr<QVMediaFile>>& mediaFiles,
                                                                   const MediaTime& duration)
{
    // A fresh builder is made for each call. It is given access checks, URL opening through
    // createURLAsset, frame grabs from the hook (which may be empty) and placeholder movies looked
    // up by resource name.
    QVCreateAssetFromComplexClip::Services services;
    services.checkAccessForMediaFile = [this](QVMediaFile& mediaFile) { checkAccessForMediaFile(mediaFile); };
    services.openAsset = [this](const QUrl& url) { return createURLAsset(url); };
    services.createImageForAsset = hooks_.createImageForAsset;
    services.placeholderMovie = [](const QString& name) -> std::optional<std::string> {
        const std::optional<std::filesystem::path> movie = pathForResource(name.toStdString(), "mov");
        // A missing resource yields nullopt rather than a guessed path.
        return movie ? std::optional<std::string>(movie->string()) : std::nullopt;
    };
    return QVCreateAssetFromComplexClip(std::move(services)).createAssetWithMediaFiles(mediaFiles, duration);
}

// The assets made here are inspected when they are made; only the answer waits for the next turn.
void TranscriptScreen::loadValuesAsynchronouslyForKeys(const std::shared_ptr<Asset>&, const QStringList&,
                                                       std::function<void()> done)
{
    // `done` is posted to the main dispatcher, so it never runs inside this call, even though
    // nothing is left to load.
    main_.async(std::move(done));
}

// A bookmark here is the file's absolute path; it resolves while the file is still there.
std::optional<QByteArray> TranscriptScreen::createBookmarkData(const QUrl& url, QString* error)
{
    const QFileInfo info(url.toLocalFile());
    // A non-local URL or a path no longer on disk fails; the message is written only when `error`
    // is given.
    if (!url.isLocalFile() || !info.exists()) {
        if (error)
            *error = QStringLiteral("The file %1 could not be found.").arg(url.toString());
        return std::nullopt;
    }
    // The bookmark is the absolute path as UTF-8 bytes, for example the bytes of /media/take1.wav.
    return info.absoluteFilePath().toUtf8();
}

std::optional<QUrl> TranscriptScreen::resolveBookmarkData(const QByteArray& bookmark)
{
    const QString path = QString::fromUtf8(bookmark);
    // An empty bookmark, or a path that has since gone, resolves to nullopt.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

// The scope operator picks the free function of the same name; without it, this member would call
// itself.
bool TranscriptScreen::fileExtensionIsAudio(const QString& extension) { return ::fileExtensionIsAudio(extension); }

bool TranscriptScreen::fileURLIsAudio(const QUrl& url) { return ::fileURLIsAudio(url, nullptr); }

std::optional<QDateTime> TranscriptScreen::getModificationDateForMediaFile(QVMediaFile& mediaFile)
{
    return ::getModificationDateForMediaFile(mediaFile);
}

// The pending record may be null; only its raw pointer is passed on.
void TranscriptScreen::getBWFMP3TimecodeForFilePending(const std::shared_ptr<QVFilePending>& pending, QVFile& file)
{
    ::getBWFMP3TimecodeForFilePending(pending.get(), &file);
}

void TranscriptScreen::currentFileUserOnlineAdd()
{
    // This method and the ones below forward to their hook and do nothing when the hook is unset.
    if (hooks_.currentFileUserOnlineAdd)
        hooks_.currentFileUserOnlineAdd();
}

void TranscriptScreen::currentFileUserOnlineRemove()
{
    if (hooks_.currentFileUserOnlineRemove)
        hooks_.currentFileUserOnlineRemove();
}

void TranscriptScreen::loadFileAttemptTransition()
{
    if (hooks_.loadFileAttemptTransition)
        hooks_.loadFileAttemptTransition();
}

void TranscriptScreen::setTranscriptToolbarHeight(double points)
{
    if (hooks_.setTranscriptToolbarHeight)
        hooks_.setTranscriptToolbarHeight(points);
}

}  // namespace qv::shell
