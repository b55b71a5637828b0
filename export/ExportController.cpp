/*
 * Runs the export and print commands for the current file. Each export fills its option pop-ups
 * from stored preferences and opens a save panel sheet. In the sheet's completion it rebuilds the
 * transcript from the model, renders it in the chosen format and writes it to the chosen path in
 * one step. Pop-up actions store each option as it changes, and the caption exports read those
 * values back when writing. Timecode formats need a frame rate: the file's own when usable,
 * otherwise the one picked in a rate pop-up. Printing, PDF and Word share one paper size, which a
 * sent print job replaces.
 */
#include "export/ExportController.h"

#include "model/AppDelegate.h"
#include "export/CaptionWriters.h"
#include "export/ExportOptions.h"
#include "export/PdfTextLayer.h"
#include "export/QVExportAvidScript.h"
#include "export/QVPrintingView.h"
#include "export/TextExport.h"
#include "export/WordDocument.h"
#include "model/OpenFileQueries.h"
#include "model/SpeakerServices.h"
#include "model/TimeUtilities.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"

#include <QFileInfo>
#include <QBuffer>
#include <QLocale>
#include <QPageSize>
#include <QPdfWriter>

namespace qv {
namespace {

// Alert titles, passed through localizedString wherever they are shown.
const QString kExportError = QStringLiteral("Export error");
const QString kFileCouldNotBeExported = QStringLiteral("File could not be exported");

// The first item is "Not Set" with an empty represented object, and each rate follows with its
// title as both label and value. Pop-up index i ≥ 1 therefore stands for rates[i - 1], which
// settleFrameRate relies on.
std::vector<PopUpItem> rateItems(const std::vector<TimecodeRate>& rates) {
    std::vector<PopUpItem> items{{localizedString(kTimecodeRateNotSet), QString()}};
    for (const auto& rate : rates) items.push_back({rate.title, rate.title});
    return items;
}

// Selects the stored rate title, or "Not Set" when none or an unknown one is stored.
void selectStoredRate(PopUpButton& popUp, const Preferences& preferences, const QString& key) {
    // A missing key reads as empty, which falls through to index 0 the same way as an unknown
    // title.
    const QString stored = preferences.stringForKey(key).value_or(QString());
    if (stored.isEmpty() || !popUp.selectItemWithRepresentedObject(stored)) popUp.selectItemAtIndex(0);
}

// Replaces the file at `path` with `data` in one step, whole or not at all (a full disk leaves the
// old file); the reason when that failed. The folder was chosen in the save panel: one gone since
// is not made again.
std::optional<QString> writeAtomically(const QString& path, const QByteArray& data) {
    // Checked first, so a vanished folder gets its own message instead of whatever replaceDocument
    // would report.
    if (const QFileInfo folder(QFileInfo(path).absolutePath()); !folder.isDir())
        return localizedString(QStringLiteral("The folder %1 does not exist.")).arg(folder.filePath());
    // replaceDocument returns an empty string on success and the reason text otherwise.
    const std::string error = qv::replaceDocument(path.toStdString(), std::string_view(data.constData(), data.size()));
    if (error.empty()) return std::nullopt;
    return QString::fromStdString(error);
}

// A frame duration the timecode arithmetic can divide by.
bool isUsableFrameDuration(const MediaTime& duration) {
    // Both parts must be positive because they are divided by; for example 1001/30000 passes,
    // while 0/1000 or an invalid time does not.
    return duration.isValid() && duration.value > 0 && duration.timescale > 0;
}

}  // namespace

// Letter for the US imperial measurement system, A4 everywhere else, measured in points (Letter is
// 612 × 792). This is only the starting size until a print job is sent.
QSizeF defaultPaperSize(const QLocale& locale) {
    const auto id = locale.measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter : QPageSize::A4;
    return QPageSize(id).size(QPageSize::Point);
}

// The paper size starts from the system locale. Each option pop-up gets an action, so a change is
// stored in preferences the moment it is made.
ExportController::ExportController(AppDelegate& ad, Preferences& preferences, SavePanelPresenter& savePanels,
                                   AlertPresenter& alerts, PrintPanelPresenter& printPanels, ExportShell& shell)
    : ad_(ad),
      preferences_(preferences),
      savePanels_(savePanels),
      alerts_(alerts),
      printPanels_(printPanels),
      shell_(shell),
      paperSize_(defaultPaperSize(QLocale::system())) {
    exportAvidDSCaptionPages.setAction([this](PopUpButton& b) { changeExportAvidDSCaptionPages(b); });
    exportAvidDSSpeakers.setAction([this](PopUpButton& b) { changeExportAvidDSSpeakers(b); });
    exportiTunesTimedTextSpeakers.setAction([this](PopUpButton& b) { changeExportiTunesTimedTextSpeakers(b); });
    exportTextTimeStamps.setAction([this](PopUpButton& b) { changeExportTextTimestamps(b); });
    exportSubRipCaptionPages.setAction([this](PopUpButton& b) { changeExportSubRipCaptionPages(b); });
    exportSubRipSpeakers.setAction([this](PopUpButton& b) { changeExportSubRipSpeakers(b); });
    exportSubRipTimestampSource.setAction([this](PopUpButton& b) { changeExportSubRipTimestampSource(b); });
}

void ExportController::changeExportAvidDSCaptionPages(const PopUpButton& sender) {
    storeSelectedOption(preferences_, kQVExportAvidDSCaptionPages, sender);
}
void ExportController::changeExportAvidDSSpeakers(const PopUpButton& sender) {
    storeSelectedOption(preferences_, kQVExportAvidDSSpeakers, sender);
}
void ExportController::changeExportiTunesTimedTextSpeakers(const PopUpButton& sender) {
    storeSelectedOption(preferences_, kQVExportiTunesTimedTextSpeakers, sender);
}
void ExportController::changeExportTextTimestamps(const PopUpButton& sender) {
    storeSelectedOption(preferences_, kQVExportPlainTextTimestamps, sender);
}
void ExportController::changeExportSubRipCaptionPages(const PopUpButton& sender) {
    storeSelectedOption(preferences_, kQVExportSubRipCaptionPages, sender);
}
void ExportController::changeExportSubRipSpeakers(const PopUpButton& sender) {
    storeSelectedOption(preferences_, kQVExportSubRipSpeakers, sender);
}
void ExportController::changeExportSubRipTimestampSource(const PopUpButton& sender) {
    storeSelectedOption(preferences_, kQVExportSubRipTimestampSource, sender);
}

// The represented object of the selected item, not its label, or an empty string when nothing is
// selected.
QString ExportController::selectedValue(const PopUpButton& popUp) const {
    const PopUpItem* item = popUp.selectedItem();
    return item ? item->representedObject : QString();
}

// The transcript is read from the model on each call, so pages reflect its state when the save
// panel is confirmed, not when it was opened.
std::vector<QVCaptionPage> ExportController::buildPages(const QString& pageMode, const QString& speakerMode) const {
    const ExportTranscript transcript = exportTranscriptFromModel(ad_);
    QVCaptionPagesCreate creator(transcript);
    return creator.createCaptionPagesWithOptions({pageMode, speakerMode}, kCaptionMaxCharsPerLine,
                                                 kCaptionMaxLinesPerPage);
}

// True when the file was replaced. On failure the user has already been alerted, so callers just
// stop.
bool ExportController::writeExportFile(const QString& path, const QByteArray& data) {
    const std::optional<QString> error = writeAtomically(path, data);
    if (!error) return true;
    reportExportFailure(path, *error);
    return false;
}

// Beeps, logs the path and reason, and shows the reason as the informative text of a critical
// sheet.
void ExportController::reportExportFailure(const QString& path, const QString& reason) {
    alerts_.beep();
    logError(QStringLiteral("Could not write export %1: %2").arg(path, reason).toStdString());
    alerts_.beginSheet({localizedString(kFileCouldNotBeExported), reason, AlertStyle::Critical, {}}, {});
}

// Both steps use whatever file is current when called, so callers check ad_.currentFile first.
void ExportController::markExported(ExportType type) {
    shell_.changeFile(ad_.currentFile, kFileStatusExported, true);
    shell_.incrementExportCountForType(type, ad_.currentFile);
}

// Ensures `rate` holds a usable frame duration. One already set from the file is kept. Otherwise
// the choice from `popUp` is copied in and its title stored under `key`, so selectStoredRate
// pre-selects it next time.
bool ExportController::settleFrameRate(FrameRate& rate, const PopUpButton& popUp,
                                       const std::vector<TimecodeRate>& rates, const QString& key,
                                       const QString& informativeText, void (ExportController::*reopen)()) {
    if (isUsableFrameDuration(rate.frameDuration)) return true;
    const int index = popUp.indexOfSelectedItem();
    // Index 0 is "Not Set". Any index outside 1…rates.size() counts as no choice: the save panel
    // is closed and an alert is shown whose dismissal runs `reopen` to start the export over.
    if (index <= 0 || index > int(rates.size())) {
        alerts_.beep();
        savePanels_.orderOut();
        alerts_.beginSheet({localizedString(kExportError), localizedString(informativeText), AlertStyle::Critical, {}},
                           [this, reopen](int) { (this->*reopen)(); });
        return false;
    }
    // Offset by one for the leading "Not Set" item.
    const TimecodeRate& chosen = rates[size_t(index - 1)];
    rate.frameDuration = MediaTime(chosen.frameDurationValue, chosen.frameDurationTimescale);
    rate.dropFrame = chosen.dropFrame;
    preferences_.setObject(key, chosen.title);
    return true;
}

void ExportController::exportToSubRip() {
    const auto file = ad_.currentFile;
    if (!file) return;
    fillOptionPopUp(exportSubRipCaptionPages, captionPagesItems(), preferences_, kQVExportSubRipCaptionPages);
    fillOptionPopUp(exportSubRipSpeakers, speakersItems(), preferences_, kQVExportSubRipSpeakers);
    // The timestamp source can only be changed when the file has a valid start timecode.
    const bool hasTimecode = file->timecodeStart.isValid();
    exportSubRipTimestampSource.setItems(subRipTimestampSourceItems());
    exportSubRipTimestampSource.setEnabled(hasTimecode);
    const bool timecodeStored =
        preferences_.stringForKey(kQVExportSubRipTimestampSource).value_or(QString()) == QLatin1String("timecode");
    // The second item is selected only when timecode is both stored and possible. Otherwise the
    // first is selected, even if "timecode" is stored.
    exportSubRipTimestampSource.selectItemAtIndex(hasTimecode && timecodeStored ? 1 : 0);

    const SavePanel panel{file->name,
                          {QStringLiteral("srt")},
                          {{localizedString("Caption Pages:"), &exportSubRipCaptionPages},
                           {localizedString("Speakers:"), &exportSubRipSpeakers},
                           {localizedString("Timestamps:"), &exportSubRipTimestampSource}},
                          0};
    savePanels_.beginSheet(panel, [this](ModalResponse response, const QString& path) {
        // The completion looks up the current file again rather than using the one captured above,
        // and does nothing when none is open by then.
        const auto file = ad_.currentFile;
        if (response != ModalResponse::OK || !file) return;
        const QString pageMode = selectedValue(exportSubRipCaptionPages);
        auto pages = buildPages(pageMode, selectedValue(exportSubRipSpeakers));
        // Read from preferences, which the pop-up's action keeps in step with its selection. The
        // offset below is set only when the file also has a valid start timecode, so a stored
        // "timecode" on a file without one writes times with no offset.
        const bool timecodeMode =
            preferences_.stringForKey(kQVExportSubRipTimestampSource).value_or(QString()) == QLatin1String("timecode");
        std::optional<int64_t> offset;
        if (timecodeMode && file->timecodeStart.isValid()) offset = convertCMTimeToMilliseconds(file->timecodeStart);
        if (!writeExportFile(path, subRipText(pages, offset).toUtf8())) return;
        markExported(ExportTypeSubRip);
        // Records whether the automatic caption page mode was used.
        shell_.logCaptionExportTypeIsAuto(pageMode == QLatin1String("auto"));
    });
}

void ExportController::exportToiTunesTimedText() {
    const auto file = ad_.currentFile;
    if (!file) return;
    fillOptionPopUp(exportiTunesTimedTextSpeakers, speakersItems(), preferences_, kQVExportiTunesTimedTextSpeakers);
    exportiTunesTimedTextTimecode.setItems(rateItems(timedTextTimecodeRates()));
    // Reset on each run so a rate from an earlier file never carries over. It is a member because
    // the completion and settleFrameRate update it later.
    timedTextRate_ = FrameRate();
    // A frame quanta of 0 or 1000, or an unusable duration, counts as the file having no rate. The
    // rate pop-up is then shown and pre-selected from preferences.
    const bool fileHasRate = file->timecodeFrameQuanta != 0 && file->timecodeFrameQuanta != 1000 &&
                             isUsableFrameDuration(file->timecodeFrameDuration);
    if (fileHasRate) {
        timedTextRate_ = {file->timecodeIsDropFrame, file->timecodeFrameDuration};
    } else {
        selectStoredRate(exportiTunesTimedTextTimecode, preferences_, kQVExportiTunesTimedTextTimecode);
    }
    exportiTunesTimedTextTimecode.setHidden(fileHasRate);

    const SavePanel panel{file->name,
                          {QStringLiteral("itt")},
                          {{localizedString("Speakers:"), &exportiTunesTimedTextSpeakers},
                           {localizedString("Timecode:"), &exportiTunesTimedTextTimecode}},
                          fileHasRate ? kTimedTextOptionsHeight : kTimedTextOptionsHeightWithRate};
    savePanels_.beginSheet(panel, [this](ModalResponse response, const QString& path) {
        const auto file = ad_.currentFile;
        if (response != ModalResponse::OK || !file) return;
        if (!settleFrameRate(timedTextRate_, exportiTunesTimedTextTimecode, timedTextTimecodeRates(),
                             kQVExportiTunesTimedTextTimecode,
                             QStringLiteral("Source file does not contain full timecode information so you must "
                                            "manually set the timecode type for export to iTunes Timed Text."),
                             &ExportController::exportToiTunesTimedText)) {
            return;
        }
        // Copied only after settleFrameRate has made the duration usable, so the divisions below
        // get positive parts.
        const FrameRate rate = timedTextRate_;
        const uint32_t frameRate = frameQuantaFromFrameDuration(rate.frameDuration);
        // iTunes Timed Text always uses automatic page mode; it has no caption pages pop-up.
        const auto pages = buildPages(QStringLiteral("auto"), selectedValue(exportiTunesTimedTextSpeakers));
        const QString document = timedTextDocument(
            pages, file->language, {rate.dropFrame, frameRate, rate.frameDuration.value == 1001}, [&](int64_t ms) {
                // Page times in ms become a timecode at the settled rate. Unlike the Avid DS
                // export, no start timecode is passed in.
                return timecodeFromCMTime(MediaTime(ms, 1000), rate.frameDuration, frameRate, rate.dropFrame,
                                          MediaTime::invalid(), false);
            });
        if (!writeAtomically(path, document.toUtf8())) {
            shell_.changeFile(file, kFileStatusExported, true);
        } else {
            alerts_.beep();
            logError("Could not write document out...");
        }
        shell_.incrementExportCountForType(ExportTypeiTunesTimedText, file);
    });
}

void ExportController::exportToAvidDS() {
    const auto file = ad_.currentFile;
    // Without a file or a valid start timecode, an alert is shown and no save panel opens.
    if (!file || !file->timecodeStart.isValid()) {
        alerts_.beginSheet({localizedString(kFileCouldNotBeExported),
                            localizedString("Avid DS caption format requires timecode in the imported file."),
                            AlertStyle::Critical,
                            {}},
                           {});
        return;
    }
    fillOptionPopUp(exportAvidDSCaptionPages, captionPagesItems(), preferences_, kQVExportAvidDSCaptionPages);
    fillOptionPopUp(exportAvidDSSpeakers, speakersItems(), preferences_, kQVExportAvidDSSpeakers);
    exportAvidDSTimecode.setItems(rateItems(avidDSTimecodeRates()));
    avidDSRate_ = FrameRate();
    // A frame duration of exactly 1/1000, like an unusable one, means the file gives no rate.
    const bool fileHasRate =
        file->timecodeFrameDuration != MediaTime(1, 1000) && isUsableFrameDuration(file->timecodeFrameDuration);
    if (fileHasRate) {
        avidDSRate_ = {file->timecodeIsDropFrame, file->timecodeFrameDuration};
    } else {
        selectStoredRate(exportAvidDSTimecode, preferences_, kQVExportAvidDSTimecode);
    }
    exportAvidDSTimecode.setHidden(fileHasRate);

    const SavePanel panel{file->name,
                          {QStringLiteral("txt")},
                          {{localizedString("Caption Pages:"), &exportAvidDSCaptionPages},
                           {localizedString("Speakers:"), &exportAvidDSSpeakers},
                           {localizedString("Timecode:"), &exportAvidDSTimecode}},
                          fileHasRate ? kAvidDSOptionsHeight : kAvidDSOptionsHeightWithRate};
    savePanels_.beginSheet(panel, [this](ModalResponse response, const QString& path) {
        const auto file = ad_.currentFile;
        if (response != ModalResponse::OK || !file) return;
        if (!settleFrameRate(avidDSRate_, exportAvidDSTimecode, avidDSTimecodeRates(), kQVExportAvidDSTimecode,
                             QStringLiteral("Source file does not contain full timecode information so you must "
                                            "manually set the timecode type for export to Avid DS Captions."),
                             &ExportController::exportToAvidDS)) {
            return;
        }
        const FrameRate rate = avidDSRate_;
        const QString pageMode = selectedValue(exportAvidDSCaptionPages);
        const auto pages = buildPages(pageMode, selectedValue(exportAvidDSSpeakers));
        // Frame quanta derived from the settled duration, for the conversion below.
        const uint32_t quanta = frameQuantaFromFrameDuration(rate.frameDuration);
        const MediaTime start = file->timecodeStart;
        const QString text = avidDSText(pages, [&](int64_t ms) {
            // Unlike iTunes Timed Text, this conversion takes the file's start timecode, so
            // captions are timed against it.
            return timecodeFromCMTime(MediaTime(ms, 1000), rate.frameDuration, quanta, rate.dropFrame, start, true);
        });
        if (!writeExportFile(path, text.toUtf8())) return;
        markExported(ExportTypeAvidDS);
        shell_.logCaptionExportTypeIsAuto(pageMode == QLatin1String("auto"));
    });
}

// Shared by plain text and Word. `fileType` is the save panel's extension, and `type` picks the
// generator and the export count.
void ExportController::showTextExportPanel(const QString& fileType, ExportType type) {
    const auto file = ad_.currentFile;
    if (!file) return;
    fillOptionPopUp(exportTextTimeStamps, textTimestampsItems(), preferences_, kQVExportPlainTextTimestamps);
    const SavePanel panel{file->name, {fileType}, {{localizedString("Timestamps:"), &exportTextTimeStamps}}, 0};
    savePanels_.beginSheet(panel, [this, type](ModalResponse response, const QString& path) {
        if (response != ModalResponse::OK || !ad_.currentFile) return;
        const ExportTranscript transcript = exportTranscriptFromModel(ad_);
        const QString timestamps = selectedValue(exportTextTimeStamps);
        // Timestamps are given in ms and passed as a MediaTime with timescale 1000.
        const StampText stamp = [this](int64_t ms) { return getTimeAsHMSText(ad_, MediaTime(ms, 1000)); };
        std::optional<QByteArray> data;
        if (type == ExportTypeWord) {
            data = wordDocument(wordDocumentRuns(transcript, timestamps, stamp), exportTextSize(), paperSize_,
                                [this](const QString& name) { return speakerColor(name); });
        } else {
            data = plainTextExport(transcript, timestamps, stamp).toUtf8();
        }
        // Only the Word path can produce no data; plain text always yields bytes.
        if (!data) {
            reportExportFailure(path, QStringLiteral("The document could not be made."));
            return;
        }
        if (!writeExportFile(path, *data)) return;
        markExported(type);
    });
}

// Plain text export through the shared text panel, saved as .txt.
void ExportController::exportToPlainText() {
    showTextExportPanel(QStringLiteral("txt"), ExportTypePlainText);
}

// Word export through the shared text panel, saved as .docx.
void ExportController::exportToWord() {
    showTextExportPanel(QStringLiteral("docx"), ExportTypeWord);
}

// Exports the Avid script; its save panel has no options.
void ExportController::exportToAvidScript() {
    const auto file = ad_.currentFile;
    if (!file) return;
    savePanels_.beginSheet({file->name, {QStringLiteral("txt")}, {}, 0},
                           [this](ModalResponse response, const QString& path) {
                               if (response != ModalResponse::OK || !ad_.currentFile) return;
                               const ExportTranscript transcript = exportTranscriptFromModel(ad_);
                               const QString script = QVExportAvidScript(transcript).exportCurrentFile();
                               if (!writeExportFile(path, script.toUtf8())) return;
                               markExported(ExportTypeAvidScript);
                           });
}

double ExportController::exportTextSize() const {
    // A text size of zero or less falls back to the default.
    return ad_.textSizeExport > 0 ? ad_.textSizeExport : kDefaultExportTextSize;
}

QColor ExportController::speakerColor(const QString& colorName) const {
    return ad_.speakerServices ? ad_.speakerServices->colorForColorName(colorName) : QColor();
}

std::unique_ptr<QVPrintingView> ExportController::makePrintingView(const QSizeF& paper) const {
    const double size = exportTextSize();
    // Without a set line height, it is the text size plus 11; for example, size 12 gives 23.
    const double lineHeight = ad_.lineHeightExport > 0 ? ad_.lineHeightExport : size + 11;
    auto view = std::make_unique<QVPrintingView>(
        exportTranscriptFromModel(ad_), ad_.currentFile->name,
        [this](int64_t ms) { return getTimeAsHMSText(ad_, MediaTime(ms, 1000)); },
        [this](const QString& name) { return speakerColor(name); }, size, lineHeight);
    // The view lays out within the paper less kPrintMargin on each side.
    view->setPageSize(paper.width() - 2 * kPrintMargin, paper.height() - 2 * kPrintMargin);
    // Lays the transcript out into pages now, so the callers can draw them straight away.
    view->printTranscript();
    return view;
}

void ExportController::printTranscript() {
    if (!ad_.currentFile) return;
    // The callback draws only if a file is still current, and its result becomes the job's
    // outcome. The print count is raised only when runModal reports the job as sent.
    const bool sent = printPanels_.runModal(paperSize_, [this](QPagedPaintDevice& device, const QSizeF& paper) {
        // The paper of a sent job becomes the shared one: the PDF and Word exports and the next
        // print start from it.
        paperSize_ = paper;
        return ad_.currentFile && makePrintingView(paper)->drawPages(device);
    });
    if (sent) shell_.incrementExportCountForType(ExportTypePrint, ad_.currentFile);
}

void ExportController::exportToPDF() {
    const auto file = ad_.currentFile;
    if (!file) return;
    savePanels_.beginSheet({file->name, {QStringLiteral("pdf")}, {}, 0}, [this](ModalResponse response,
                                                                                 const QString& path) {
        // Exports the transcript as PDF.
        if (response != ModalResponse::OK || !ad_.currentFile) return;
        // Made whole in memory first: a failed or cut-short document never reaches the path.
        QByteArray data;
        // The writer targets an in-memory buffer.
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        bool painted = false;
        PdfTextLayer textLayer;
        {
            // Scoped so the writer is destroyed, finishing the PDF into `data`, before the bytes
            // are checked below.
            QPdfWriter writer(&buffer);
            // One device unit per point, matching paperSize_, which is in points.
            writer.setResolution(72);
            writer.setPageSize(QPageSize(paperSize_, QPageSize::Point, QString(), QPageSize::FuzzyMatch));
            // No writer margins, since makePrintingView already subtracts kPrintMargin from the
            // page.
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setTitle(ad_.currentFile->name);
            // While drawing, the text layer notes each glyph drawn and the characters of glyphs
            // for text beyond the Basic Multilingual Plane.
            painted = makePrintingView(paperSize_)->drawPages(writer, &textLayer);
        }
        if (!painted || data.isEmpty()) {
            reportExportFailure(path, QStringLiteral("The document could not be made."));
            return;
        }
        // Returns the bytes unchanged when there is nothing to add or the PDF cannot be matched to
        // the notes. Otherwise it appends an update that completes the fonts' character maps.
        data = textLayer.completed(data);
        if (!writeExportFile(path, data)) return;
        markExported(ExportTypePDF);
    });
}

}  // namespace qv
