// Works through the files handed over by Transcribe, one at a time, in list order: converts the
// enabled audio of each to the mono AAC upload file (on a worker thread), uploads it to the
// object store at the address the service signs for it, checks the store's "Etag" against the
// file's MD5, then writes the file's record and marks it new for the transcription service.
// The file's row shows each step and its progress and goes once its record is written. A file
// whose conversion or record write fails stays listed with its reason while the run goes on; an
// upload failure ends the run. A service that says it is busy is tried again after the wait it
// asks for, the row counting it down, until the file has waited too long (see ServiceBusyRetry);
// then the run ends with every file left listed. An upload the service ended as too slow (the
// line crawled) is tried again the same way; a run that ends so gives the service's sentence.
// An upload whose line dropped out (its connection ended unanswered, or answered as paused too
// long, or a request on which nothing moved for too long) is tried again for as long as the line
// keeps coming back and the tries get further, the tries that cannot reach the service while it
// is down waiting too (see LineDropRetry); a run that ends so says the connection dropped, or
// that the line cannot carry the file now, with the service's sentence when it gave one. A stop at any point drops
// whatever the run had under way: no record is written without its object, and nothing that
// belonged to a stopped run is acted on.
// Main thread, except the conversion itself.
#pragma once

#include "intake/IntakeHooks.h"
#include "intake/LineDropRetry.h"
#include "intake/ServiceBusyRetry.h"

#include "platform/foundation/Dispatcher.h"
#include "platform/foundation/WorkQueue.h"
#include "platform/media/AudioMix.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class AppDelegate;
class QNetworkReply;
class QVFilePending;
namespace qv {
class UploadEncoder;
struct MediaError;
}

// What the processor shows on the pending list; the pending list provides it.
class ProcessingDisplay {
public:
    virtual ~ProcessingDisplay() = default;
    // The file's row shows `status` ("Converting", "Uploading") and its progress bar in place of
    // its pop-ups; the bar starts from `progress`.
    virtual void showProcessingStatus(const QVFilePending& file, const QString& status, double progress) = 0;
    // Moves the file's progress bar to `progress` (0 to 1).
    virtual void showProcessingProgress(const QVFilePending& file, double progress) = 0;
    // The file stays listed, its row saying why it was not submitted.
    virtual void showProcessingFailure(const QVFilePending& file, const QString& reason) = 0;
    // Takes the submitted file off the list; `done` runs once its row has gone.
    virtual void removeSubmittedFile(const std::shared_ptr<QVFilePending>& file, std::function<void()> done) = 0;
    // The list follows the processor's state (table enabled, button titles, row looks).
    virtual void processingStateChanged() = 0;
};

class QVFileProcessor {
public:
    // Share of the row's progress bar that the conversion fills; the upload fills the rest.
    static constexpr double kConversionShare = 0.15;
    // The bar moves on once the conversion has gone this much further.
    static constexpr double kProgressStep = 0.01;

    // Converted files go to `outputFolder`, made when missing. What a killed program left there
    // and no pending file owns is removed (see removeLeftovers).
    QVFileProcessor(AppDelegate& ad, qv::Dispatcher& main, IntakeHooks& hooks, QString outputFolder);
    ~QVFileProcessor();
    QVFileProcessor(const QVFileProcessor&) = delete;
    QVFileProcessor& operator=(const QVFileProcessor&) = delete;

    // "Temporary Audio Files" in the application's data folder.
    static QString defaultOutputFolder();
    // Name of the file in the output folder that every running processor holds a shared lock on.
    static constexpr const char* kFolderLockName = ".in-use";

    void setDisplay(ProcessingDisplay* display) { display_ = display; }
    const QString& outputFolder() const { return outputFolder_; }
    bool isProcessing() const { return isProcessing_; }
    const std::shared_ptr<QVFilePending>& fileCurrent() const { return fileCurrent_; }

    // Starts a run over ad.filesToProcess.
    void startProcessing();
    // Asks the user whether to stop; "Stop" stops.
    void stopProcessingWithAlert();
    // Ends the run at once: the conversion or transfer under way is dropped with its converted
    // file, and every file not yet submitted stays listed.
    void stopProcessing();

    // The mix the upload is made of: the enabled channels of every audio track at equal gain.
    static qv::AudioMix uploadMixForFile(QVFilePending& file);

private:
    void processNextFile();
    void conversionFinished(const std::shared_ptr<QVFilePending>& file, const std::optional<qv::MediaError>& error);
    void requestUploadAddress(const std::shared_ptr<QVFilePending>& file);
    void transfer(const std::shared_ptr<QVFilePending>& file, const QUrl& signedRequest);
    void transferFinished(const std::shared_ptr<QVFilePending>& file, const QUrl& signedRequest, QNetworkReply* reply);
    // `reply` says the service is busy: `retry` runs once the wait it asks for has passed, or the
    // run ends when the file has waited as long as it may.
    void serviceBusy(const std::shared_ptr<QVFilePending>& file, const QNetworkReply& reply, std::function<void()> retry);
    // The row counts the wait down a second at a time, saying `status` with the seconds left for
    // its %1; `retry` runs at its end.
    void countDownWait(const std::shared_ptr<QVFilePending>& file, const QString& status, int secondsLeft,
                       std::function<void()> retry);
    // The file's upload was ended as too slow, `sentence` saying so in the service's words: the
    // file is tried again with a fresh address after a short wait, until it has been tried so for
    // as long as a busy service is waited for; then the run ends with the service's sentence.
    void uploadTooSlow(const std::shared_ptr<QVFilePending>& file, const QString& sentence);
    // The line to the service dropped out under the file's upload or its address request, with
    // the service's `sentence` when it answered, or, after such a drop, the service cannot be
    // reached: the file is tried again with a fresh address after a short wait, until the line
    // has brought nothing for too long; then the run ends saying so.
    void lineDropped(const std::shared_ptr<QVFilePending>& file, const QString& sentence);
    // Tries the file again from its upload address, the row saying it uploads.
    void uploadAgain(const std::shared_ptr<QVFilePending>& file);
    // The service answered the upload, or its address, with an error that waiting does not
    // lift, or could not be reached: the alert says so (never with the signed address), then
    // the run stops.
    void serviceAnsweredError(const QNetworkReply& reply, const QByteArray& body);
    // The service stayed busy: the alert, then the run stops with every file still listed.
    void serviceStayedBusy(const std::shared_ptr<QVFilePending>& file);
    // The file could not be uploaded, for the service's `sentence` (its upload address refused
    // for longer than waiting would cover, or its upload cut short for too long): the alert gives
    // it, then the run stops with every file still listed.
    void serviceRefused(const std::shared_ptr<QVFilePending>& file, const QString& sentence);
    // The line stayed down: the alert says the connection dropped, with the service's last
    // sentence about the file's tries when it gave one, then the run stops with every file listed.
    void lineStayedDown(const std::shared_ptr<QVFilePending>& file);
    // The file's tries kept being cut off no further than before: the alert says this line
    // cannot carry the file now, then the run stops with every file listed.
    void lineCannotCarry(const std::shared_ptr<QVFilePending>& file);
    // Watches `reply`, the request under way, for a line on which nothing moves: once nothing did
    // for as long as LineDropRetry::stallDeadline allows, it is aborted and taken for dropped.
    // `bodyBytes` is the size of its body, 0 when it has none.
    void watchForStall(QNetworkReply* reply, std::int64_t bodyBytes);
    void checkStall(std::uint64_t run);
    // Stops watching the request that finished; whether it was aborted for a stalled line.
    bool endStallWatch();
    void createNewFileWithPendingFile(const std::shared_ptr<QVFilePending>& file);
    // The upload failed: the alert, then the run stops. `detail` says what the store answered.
    void uploadErrorHappened(const QString& detail);
    // A file could not be submitted: its row says why, the alert names it, and the run goes on
    // with the next file once the alert is dismissed.
    void fileFailed(const std::shared_ptr<QVFilePending>& file, const QString& message, const QString& informative);
    void deleteConvertedFile(const QVFilePending& file);
    // Removes the converted files of a killed program that no pending file owns: partial ones
    // whose writer is gone, and complete ones (a file whose upload address was awaited) when no
    // other program uses the folder, since a running one may be about to upload its own.
    void removeLeftovers();
    // True while the work of run `run` may still act.
    bool current(std::uint64_t run) const { return isProcessing_ && run == run_; }

    AppDelegate& ad_;
    qv::Dispatcher& main_;
    IntakeHooks& hooks_;
    QString outputFolder_;
    // Holds a shared lock on the folder's lock file while the processor lives.
    int folderLock_ = -1;
    ProcessingDisplay* display_ = nullptr;
    QNetworkAccessManager network_;
    bool isProcessing_ = false;
    // Counts runs; work that finishes for an earlier run is ignored.
    std::uint64_t run_ = 0;
    std::shared_ptr<QVFilePending> fileCurrent_;
    double lastProgressValue_ = 0;
    std::shared_ptr<qv::UploadEncoder> encoder_;
    QPointer<QNetworkReply> uploadRequest_;
    QPointer<QNetworkReply> dataTaskUpload_;
    ServiceBusyRetry busyRetry_;
    // The tries of the current file after its upload was ended as too slow.
    ServiceBusyRetry tooSlowRetry_;
    // The tries of the current file after its line dropped out, whether one did, and the
    // service's last sentence about a try that was cut short (empty while it gave none).
    LineDropRetry lineRetry_;
    bool interrupted_ = false;
    QString interruption_;
    // The request watched for a stalled line: when it started, when a byte of it last went out or
    // of its answer came, the size of its body, the most bytes of it sent and the bytes its
    // sending has reached now, and whether it was aborted for a stall.
    QPointer<QNetworkReply> watched_;
    double tryStarted_ = 0;
    double lastMoved_ = 0;
    std::int64_t bodyBytes_ = 0;
    std::int64_t sentBytes_ = 0;
    std::int64_t lastSent_ = 0;
    bool stalled_ = false;
    qv::TimerId stallTimer_ = 0;
    // The next second of a busy wait; 0 when none runs.
    qv::TimerId busyTimer_ = 0;
    // Work queued on the main queue is dropped once the processor is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last: its thread goes first, while what the conversion reports to is still there.
    qv::WorkQueue conversionQueue_{"conversion", 1};
};
