#include "intake/QVFileProcessor.h"

#include "intake/UploadRecord.h"
#include "intake/audio/QVAudioMix.h"
#include "model/AppDelegate.h"
#include "model/FileTypes.h"
#include "model/QVFilePending.h"
#include "model/QVMediaFile.h"
#include "platform/foundation/Dispatcher.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Md5.h"
#include "platform/media/UploadEncoder.h"
#include "platform/rtdb/WriteGroups.h"
#include "platform/ui/Alert.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

using qv::localizedString;

namespace {

// HTTP status of a body larger than the store takes.
constexpr int kPayloadTooLarge = 413;
// HTTP status of a request whose body did not come in time (the service's code says why).
constexpr int kRequestTimeout = 408;
// HTTP status of a request the service will not take yet.
constexpr int kTooManyRequests = 429;
// An MP3 decodes a little past its end; the upload stops this much short of the duration.
constexpr std::int64_t kMP3EndTrimMs = 50;

// True when the service says it cannot take the request now: a busy status, or a connection it
// closed without an answer, which a full service does when even answering would cost too much.
// (For an upload, whose address the service answered a moment before, such an end is rather the
// line dropping out: see transferFinished.)
bool saysBusy(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return reply.error() == QNetworkReply::RemoteHostClosedError;
    return ServiceBusyRetry::isBusyStatus(status.toInt());
}

// True when the service could not be reached at all: no answer, and not a stop of the program's own.
bool unreached(const QNetworkReply& reply)
{
    return !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && reply.error() != QNetworkReply::NoError
        && reply.error() != QNetworkReply::OperationCanceledError;
}

// The service's error object in an answer's body; empty when it holds none.
QJsonObject serviceError(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toObject();
}

// What the service said in an error answer, in its own words where it gave some: the message of
// its error object, or a short plain-text body; otherwise its status.
QString serviceSentence(const QNetworkReply& reply, const QByteArray& body)
{
    const QString message = serviceError(body).value(QStringLiteral("message")).toString();
    if (!message.isEmpty())
        return message;
    const QString text = QString::fromUtf8(body).trimmed();
    if (reply.header(QNetworkRequest::ContentTypeHeader).toString().startsWith(QLatin1String("text/plain")) && !text.isEmpty()
        && text.size() <= 500)
        return text;
    return localizedString(QStringLiteral("The service answered HTTP %1."))
        .arg(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
}

// What the system said of a failed write, without the path it said it of: "cannot create a file
// beside <path>: No space left on device" is "No space left on device".
QString systemSentence(const std::string& reason)
{
    const std::size_t colon = reason.rfind(": ");
    return QString::fromStdString(colon == std::string::npos ? reason : reason.substr(colon + 2));
}

}  // namespace

QVFileProcessor::QVFileProcessor(AppDelegate& ad, qv::Dispatcher& main, IntakeHooks& hooks, QString outputFolder)
    : ad_(ad), main_(main), hooks_(hooks), outputFolder_(std::move(outputFolder))
{
    QDir().mkpath(outputFolder_);
    removeLeftovers();
}

QVFileProcessor::~QVFileProcessor()
{
    if (folderLock_ >= 0)
        ::close(folderLock_);
    ++run_;
    if (busyTimer_)
        main_.cancel(busyTimer_);
    if (stallTimer_)
        main_.cancel(stallTimer_);
    if (encoder_)
        encoder_->cancel();
    if (uploadRequest_)
        uploadRequest_->abort();
    if (dataTaskUpload_)
        dataTaskUpload_->abort();
}

void QVFileProcessor::removeLeftovers()
{
    static const QRegularExpression converted(QStringLiteral("^([0-9A-Fa-f]{32})\\.m4a(\\.tmp-[A-Za-z0-9]{6})?$"));
    const QDir folder(outputFolder_);
    folderLock_ = ::open(QFile::encodeName(folder.filePath(QString::fromLatin1(kFolderLockName))).constData(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool alone = folderLock_ >= 0 && ::flock(folderLock_, LOCK_EX | LOCK_NB) == 0;
    for (const QString& name : folder.entryList(QDir::Files)) {
        const QRegularExpressionMatch match = converted.match(name);
        if (!match.hasMatch())
            continue;
        const QString uuid = match.captured(1);
        const bool owned = std::any_of(ad_.filesPending.begin(), ad_.filesPending.end(),
                                       [&](const auto& file) { return file && file->uuid == uuid; });
        if (owned)
            continue;
        if (!match.captured(2).isEmpty())
            qv::removeStaleTemporariesBeside(QFile::encodeName(folder.filePath(uuid + QStringLiteral(".m4a"))).toStdString());
        else if (alone)
            QFile::remove(folder.filePath(name));
    }
    if (folderLock_ >= 0)
        ::flock(folderLock_, LOCK_SH);
}

QString QVFileProcessor::defaultOutputFolder()
{
    return QString::fromStdString((qv::applicationDataFolder() / "Temporary Audio Files").string());
}

qv::AudioMix QVFileProcessor::uploadMixForFile(QVFilePending& file)
{
    if (!file.audioMix)
        file.audioMix = createAudioMixForMediaFiles(file.mediaFiles);
    return file.audioMix ? file.audioMix->audioMix() : qv::AudioMix{};
}

void QVFileProcessor::startProcessing()
{
    ad_.filesAwaitingCreation.clear();
    isProcessing_ = true;
    ++run_;
    lastProgressValue_ = 0;
    if (display_)
        display_->processingStateChanged();
    processNextFile();
}

void QVFileProcessor::processNextFile()
{
    if (!isProcessing_)
        return;
    if (ad_.filesToProcess.empty()) {
        stopProcessing();
        fileCurrent_.reset();
        return;
    }
    auto file = ad_.filesToProcess.front();
    ad_.filesToProcess.erase(ad_.filesToProcess.begin());
    // A file taken off the list since Transcribe was pressed is not submitted.
    if (!file || std::find(ad_.filesPending.begin(), ad_.filesPending.end(), file) == ad_.filesPending.end()) {
        processNextFile();
        return;
    }
    fileCurrent_ = file;
    lastProgressValue_ = 0;
    busyRetry_.reset();
    tooSlowRetry_.reset();
    lineRetry_.reset();
    interrupted_ = false;
    interruption_.clear();
    // A record the service could never store is found before anything is converted or uploaded.
    if (!newFileRecordWrites(*file, ad_.currentUser ? QString::fromStdString(ad_.currentUser->uid) : QString())) {
        fileFailed(file, localizedString(QStringLiteral("“%1” cannot be transcribed")).arg(file->name),
                   localizedString(QStringLiteral("A name or folder path in it is too long to be stored with its "
                                                  "transcript. Shorten it and add the file again.")));
        return;
    }
    file->convertedURL = QUrl::fromLocalFile(QDir(outputFolder_).filePath(file->uuid + QStringLiteral(".m4a")));
    if (display_)
        display_->showProcessingStatus(*file, localizedString(QStringLiteral("Converting")), 0.0);

    if (!file->asset) {
        fileFailed(file, localizedString(QStringLiteral("Conversion to audio file failed")),
                   localizedString(QStringLiteral("The media of “%1” could not be read.")).arg(file->name));
        return;
    }
    qv::MediaTimeRange range;
    range.start = qv::MediaTime::zero();
    range.duration = file->asset->duration();
    if (file->fileType == 0 && !file->mediaFiles.empty() && file->mediaFiles.front()->isMP3)
        range.duration = qv::MediaTime(std::max<std::int64_t>(0, file->duration - kMP3EndTrimMs), 1000);
    const qv::AudioMix mix = uploadMixForFile(*file);
    const std::string output = file->convertedURL.toLocalFile().toStdString();
    encoder_ = file->asset->composition()
                   ? std::make_shared<qv::UploadEncoder>(*file->asset->composition(), mix, output, range)
                   : std::make_shared<qv::UploadEncoder>(*file->asset, mix, output, range);

    const std::uint64_t run = run_;
    std::weak_ptr<bool> alive = alive_;
    auto progress = [this, run, alive](double fraction) {
        // On the conversion thread: only what is worth drawing goes to the main thread.
        main_.async([this, run, alive, fraction] {
            if (alive.expired() || !current(run) || !fileCurrent_)
                return;
            const double value = fraction * kConversionShare;
            if (value < lastProgressValue_ + kProgressStep)
                return;
            lastProgressValue_ = value;
            if (display_)
                display_->showProcessingProgress(*fileCurrent_, value);
        });
    };
    conversionQueue_.run([this, run, alive, file, encoder = encoder_, progress] {
        std::optional<qv::MediaError> error = encoder->run(progress);
        main_.async([this, run, alive, file, error] {
            if (alive.expired())
                return;
            if (current(run))
                conversionFinished(file, error);
            else if (!error)
                // Finished just as the run was stopped: the file belongs to nobody.
                deleteConvertedFile(*file);
        });
    });
}

void QVFileProcessor::conversionFinished(const std::shared_ptr<QVFilePending>& file,
                                         const std::optional<qv::MediaError>& error)
{
    encoder_.reset();
    if (error) {
        if (error->is(qv::MediaErrorCode::Cancelled))
            return;
        // The converted audio could not be written (a full disk, most often): said of the user's
        // file and the folder, not of the converted file, whose name is an identifier.
        if (error->is(qv::MediaErrorCode::WriteFailed)) {
            const QString folder = QDir::toNativeSeparators(outputFolder_);
            const QString reason = systemSentence(error->failureReason);
            fileFailed(file, localizedString(QStringLiteral("“%1” could not be converted")).arg(file->name),
                       reason.isEmpty() ? localizedString(QStringLiteral("Its audio could not be written to “%1”.")).arg(folder)
                                        : localizedString(QStringLiteral("Its audio could not be written to “%1”: %2."))
                                              .arg(folder, reason));
            return;
        }
        fileFailed(file, QString::fromStdString(error->description), QString::fromStdString(error->failureReason));
        return;
    }
    const QFileInfo converted(file->convertedURL.toLocalFile());
    if (converted.exists() && converted.size() == 0) {
        deleteConvertedFile(*file);
        fileFailed(file, localizedString(QStringLiteral("Conversion to audio file failed")),
                   localizedString(QStringLiteral("Please contact Quorvantelle support for assistance.")));
        return;
    }
    requestUploadAddress(file);
}

void QVFileProcessor::requestUploadAddress(const std::shared_ptr<QVFilePending>& file)
{
    QUrl address = hooks_.webApplicationURL ? hooks_.webApplicationURL(QStringLiteral("make-upload-request")) : QUrl();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("file_name"), file->uuid + QStringLiteral(".m4a"));
    address.setQuery(query);
    QNetworkRequest request(address);
    // The service hands upload addresses to signed-in accounts only.
    if (hooks_.accountToken)
        request.setRawHeader("Authorization", "Bearer " + hooks_.accountToken().toUtf8());
    QNetworkReply* reply = network_.get(request);
    uploadRequest_ = reply;
    watchForStall(reply, 0);
    const std::uint64_t run = run_;
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, run, file, reply] {
        reply->deleteLater();
        if (!current(run))
            return;
        if (endStallWatch()) {
            lineDropped(file, QString());
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        if (status != 0)
            lineRetry_.heard(main_.now());
        // A refusal that waiting a couple of minutes does not lift is said as the service words it.
        if (status == kTooManyRequests) {
            const QJsonObject error = serviceError(body);
            if (error.value("code").toString() == QLatin1String("too_many_uploads")) {
                qv::logWarning("The service refused the upload address: " + error.value("message").toString().toStdString());
                serviceRefused(file, error.value("message").toString());
                return;
            }
        }
        if (saysBusy(*reply)) {
            serviceBusy(file, *reply, [this, file] { uploadAgain(file); });
            return;
        }
        // The request itself stopped on its way (its head did not come in time), or the line
        // that cut the file's upload short is still down: the line is waited for.
        if (status == kRequestTimeout || (interrupted_ && unreached(*reply))) {
            lineDropped(file, status == kRequestTimeout ? serviceSentence(*reply, body) : QString());
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            // Without an address the file cannot go anywhere: the run ends rather than wait.
            serviceAnsweredError(*reply, body);
            return;
        }
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        const QUrl signedRequest(answer.value(QStringLiteral("signed_request")).toString());
        if (!signedRequest.isValid() || signedRequest.isEmpty()) {
            qv::logWarning("Error: the upload address answer holds no signed_request");
            uploadErrorHappened(localizedString(QStringLiteral("The service gave no upload address.")));
            return;
        }
        transfer(file, signedRequest);
    });
}

void QVFileProcessor::transfer(const std::shared_ptr<QVFilePending>& file, const QUrl& signedRequest)
{
    if (display_)
        display_->showProcessingStatus(*file, localizedString(QStringLiteral("Uploading")), kConversionShare);
    auto* body = new QFile(file->convertedURL.toLocalFile());
    if (!body->open(QIODevice::ReadOnly)) {
        delete body;
        uploadErrorHappened(localizedString(QStringLiteral("The converted audio could not be read.")));
        return;
    }
    file->remotePath = remotePathFromSignedRequest(signedRequest);
    QNetworkRequest request(signedRequest);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("audio/mp4"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    // The body streams from the file, so a long recording costs no more memory than a short one.
    QNetworkReply* reply = network_.put(request, body);
    body->setParent(reply);
    dataTaskUpload_ = reply;
    watchForStall(reply, body->size());
    const std::uint64_t run = run_;
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [this, run, file](qint64 sent, qint64 total) {
        if (current(run) && sent > 0)
            lineRetry_.heard(main_.now());
        // The network layer may send the body again by itself after a reset: bytes of it move
        // the line on, though the try gets further only past the most it sent before.
        if (current(run) && sent != lastSent_) {
            lastSent_ = sent;
            sentBytes_ = std::max<std::int64_t>(sentBytes_, sent);
            lastMoved_ = main_.now();
        }
        if (current(run) && total > 0 && display_)
            display_->showProcessingProgress(
                *file, kConversionShare + (1.0 - kConversionShare) * (static_cast<double>(sent) / static_cast<double>(total)));
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, run, file, signedRequest, reply] {
        reply->deleteLater();
        if (current(run))
            transferFinished(file, signedRequest, reply);
    });
}

void QVFileProcessor::transferFinished(const std::shared_ptr<QVFilePending>& file, const QUrl& signedRequest,
                                       QNetworkReply* reply)
{
    dataTaskUpload_.clear();
    const bool stalled = endStallWatch();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    if (status != 0)
        lineRetry_.heard(main_.now());
    // Ended with no answer at all though the service answered for its address a moment before,
    // or nothing moved on it for longer than a line that carries allows: the line dropped out
    // under it (a service past its connections closes a new one at once, before it has taken a
    // body, and is waited for all the same).
    if (stalled || unreached(*reply)) {
        lineRetry_.uploadCut(sentBytes_);
        lineDropped(file, QString());
        return;
    }
    // The signed address stays good for longer than a file may wait, so the same one is tried again.
    if (saysBusy(*reply)) {
        serviceBusy(file, *reply, [this, file, signedRequest] { transfer(file, signedRequest); });
        return;
    }
    // Ended before it was whole because its bytes crawled (`too_slow`) or stopped for longer
    // than a body may pause (`timeout`, a line that dropped out): it goes again.
    if (status == kRequestTimeout) {
        const QString sentence = serviceSentence(*reply, body);
        if (serviceError(body).value("code").toString() == QLatin1String("too_slow")) {
            uploadTooSlow(file, sentence);
        } else {
            lineRetry_.uploadCut(sentBytes_);
            lineDropped(file, sentence);
        }
        return;
    }
    if (status == kPayloadTooLarge) {
        uploadErrorHappened(localizedString(QStringLiteral("The file is larger than the store accepts.")));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        serviceAnsweredError(*reply, body);
        return;
    }
    const QString md5 = qv::md5HexOfFile(file->convertedURL.toLocalFile());
    const QString etag = QString::fromLatin1(reply->rawHeader("Etag"));
    if (status != 200 || !etagVerifies(etag, md5)) {
        uploadErrorHappened(localizedString(QStringLiteral("The store did not confirm the file it received.")));
        return;
    }
    deleteConvertedFile(*file);
    createNewFileWithPendingFile(file);
}

void QVFileProcessor::serviceBusy(const std::shared_ptr<QVFilePending>& file, const QNetworkReply& reply,
                                  std::function<void()> retry)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const std::optional<int> wait =
        busyRetry_.nextWait(ServiceBusyRetry::askedWait(reply.rawHeader("Retry-After"), QDateTime::currentDateTimeUtc()),
                           main_.now());
    if (!wait) {
        qv::logWarning("The service stayed busy (HTTP " + std::to_string(status) + "); the run ends");
        serviceStayedBusy(file);
        return;
    }
    qv::logInfo("The service is busy (HTTP " + std::to_string(status) + "); trying again in " + std::to_string(*wait) + " s");
    countDownWait(file, localizedString(QStringLiteral("Service busy — retrying in %1 s")), *wait, std::move(retry));
}

void QVFileProcessor::countDownWait(const std::shared_ptr<QVFilePending>& file, const QString& status, int secondsLeft,
                                    std::function<void()> retry)
{
    busyTimer_ = 0;
    if (secondsLeft <= 0) {
        retry();
        return;
    }
    // The upload starts over: the bar goes back to where the conversion left it.
    if (display_)
        display_->showProcessingStatus(*file, status.arg(secondsLeft), kConversionShare);
    const std::uint64_t run = run_;
    busyTimer_ = main_.after(1.0, [this, run, file, status, secondsLeft, retry = std::move(retry)] {
        if (current(run))
            countDownWait(file, status, secondsLeft - 1, retry);
    });
}

void QVFileProcessor::uploadTooSlow(const std::shared_ptr<QVFilePending>& file, const QString& sentence)
{
    interrupted_ = true;
    interruption_ = sentence;
    const std::optional<int> wait = tooSlowRetry_.nextWait(ServiceBusyRetry::kDefaultWaitSeconds, main_.now());
    if (!wait) {
        qv::logWarning("The upload could not be finished: " + sentence.toStdString());
        serviceRefused(file, sentence);
        return;
    }
    qv::logInfo("The upload was cut short (" + sentence.toStdString() + "); trying again in " + std::to_string(*wait) + " s");
    countDownWait(file, localizedString(QStringLiteral("Upload interrupted — retrying in %1 s")), *wait,
                  [this, file] { uploadAgain(file); });
}

void QVFileProcessor::lineDropped(const std::shared_ptr<QVFilePending>& file, const QString& sentence)
{
    interrupted_ = true;
    if (!sentence.isEmpty())
        interruption_ = sentence;
    if (lineRetry_.gettingNowhere()) {
        qv::logWarning("The upload was cut off " + std::to_string(LineDropRetry::kMostTriesNoFurther)
                       + " times in a row no further than before; the run ends");
        lineCannotCarry(file);
        return;
    }
    const std::optional<int> wait = lineRetry_.nextWait(main_.now());
    if (!wait) {
        qv::logWarning("The connection to the service stayed down; the run ends");
        lineStayedDown(file);
        return;
    }
    qv::logInfo("The connection to the service dropped" + (sentence.isEmpty() ? std::string() : " (" + sentence.toStdString() + ")")
                + "; trying again in " + std::to_string(*wait) + " s");
    countDownWait(file, localizedString(QStringLiteral("Connection to the service dropped — retrying in %1 s")), *wait,
                  [this, file] { uploadAgain(file); });
}

void QVFileProcessor::uploadAgain(const std::shared_ptr<QVFilePending>& file)
{
    if (display_)
        display_->showProcessingStatus(*file, localizedString(QStringLiteral("Uploading")), kConversionShare);
    // Each try asks for its address afresh: one handed out may expire while a long upload runs
    // and waits.
    requestUploadAddress(file);
}

void QVFileProcessor::serviceAnsweredError(const QNetworkReply& reply, const QByteArray& body)
{
    if (unreached(reply)) {
        // Qt's sentence may name the address asked for, which for an upload is signed.
        QString detail = reply.errorString();
        detail.replace(reply.url().toString(), reply.url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
        qv::logWarning("The service could not be reached: " + detail.toStdString());
        uploadErrorHappened(detail);
        return;
    }
    const QString sentence = serviceSentence(reply, body);
    qv::logWarning("The service answered with an error: " + sentence.toStdString());
    qv::Alert alert{localizedString(QStringLiteral("File could not be uploaded")), sentence, qv::AlertStyle::Critical, {}};
    stopProcessing();
    if (hooks_.sheetAlerts)
        hooks_.sheetAlerts->beginSheet(alert, {});
}

void QVFileProcessor::serviceStayedBusy(const std::shared_ptr<QVFilePending>& file)
{
    qv::Alert alert{localizedString(QStringLiteral("The service is busy")),
                    localizedString(QStringLiteral("“%1” could not be uploaded: the service stayed busy for %2 minutes. "
                                                   "Your files are still listed; press Transcribe to try again later."))
                        .arg(file->name, QString::number(ServiceBusyRetry::kMaximumTotalWaitSeconds / 60)),
                    qv::AlertStyle::Critical,
                    {}};
    stopProcessing();
    if (hooks_.sheetAlerts)
        hooks_.sheetAlerts->beginSheet(alert, {});
}

void QVFileProcessor::serviceRefused(const std::shared_ptr<QVFilePending>& file, const QString& sentence)
{
    qv::Alert alert{localizedString(QStringLiteral("“%1” could not be uploaded")).arg(file->name),
                    sentence + QLatin1Char('\n')
                        + localizedString(QStringLiteral("Your files are still listed; press Transcribe to try again later.")),
                    qv::AlertStyle::Critical,
                    {}};
    stopProcessing();
    if (hooks_.sheetAlerts)
        hooks_.sheetAlerts->beginSheet(alert, {});
}

void QVFileProcessor::lineStayedDown(const std::shared_ptr<QVFilePending>& file)
{
    QString sentence = localizedString(QStringLiteral("The connection to the service dropped and has not come back for %1 minutes."))
                           .arg(LineDropRetry::kMaximumSilentSeconds / 60);
    if (!interruption_.isEmpty())
        sentence += QLatin1Char(' ') + localizedString(QStringLiteral("The service said: “%1”")).arg(interruption_);
    serviceRefused(file, sentence);
}

void QVFileProcessor::lineCannotCarry(const std::shared_ptr<QVFilePending>& file)
{
    QString sentence = localizedString(QStringLiteral("The connection to the service kept dropping: %1 tries in a row were cut "
                                                      "off before the upload got any further than before, so this line "
                                                      "cannot carry this file now."))
                           .arg(LineDropRetry::kMostTriesNoFurther);
    if (!interruption_.isEmpty())
        sentence += QLatin1Char(' ') + localizedString(QStringLiteral("The service said: “%1”")).arg(interruption_);
    serviceRefused(file, sentence);
}

void QVFileProcessor::watchForStall(QNetworkReply* reply, std::int64_t bodyBytes)
{
    if (stallTimer_)
        main_.cancel(stallTimer_);
    stallTimer_ = 0;
    watched_ = reply;
    stalled_ = false;
    bodyBytes_ = bodyBytes;
    sentBytes_ = 0;
    lastSent_ = 0;
    tryStarted_ = lastMoved_ = main_.now();
    const std::uint64_t run = run_;
    auto answerMoved = [this, run, reply] {
        if (current(run) && watched_ == reply)
            lastMoved_ = main_.now();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, answerMoved);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, answerMoved);
    checkStall(run);
}

void QVFileProcessor::checkStall(std::uint64_t run)
{
    stallTimer_ = 0;
    if (!current(run) || !watched_)
        return;
    const std::optional<std::int64_t> wholeBody =
        bodyBytes_ > 0 && lastSent_ >= bodyBytes_ ? std::optional<std::int64_t>(bodyBytes_) : std::nullopt;
    const double deadline = LineDropRetry::stallDeadline(tryStarted_, lastMoved_, wholeBody);
    const double now = main_.now();
    if (now < deadline) {
        stallTimer_ = main_.after(deadline - now, [this, run] { checkStall(run); });
        return;
    }
    qv::logWarning("Nothing moved on the connection to the service for " + std::to_string(static_cast<int>(now - lastMoved_))
                   + " s; it is taken for dropped");
    stalled_ = true;
    watched_->abort();
}

bool QVFileProcessor::endStallWatch()
{
    if (stallTimer_)
        main_.cancel(stallTimer_);
    stallTimer_ = 0;
    watched_.clear();
    return std::exchange(stalled_, false);
}

void QVFileProcessor::createNewFileWithPendingFile(const std::shared_ptr<QVFilePending>& file)
{
    if (!file || file->uuid.isEmpty() || !ad_.currentUser)
        return;
    ad_.filesAwaitingCreation.insert(file->uuid);
    if (hooks_.saveLocalData)
        hooks_.saveLocalData(file->uuid, file->mediaFiles);
    if (!file->thumbnail.isNull() && hooks_.saveThumbnail)
        hooks_.saveThumbnail(file->thumbnail, file->uuid);
    const std::uint64_t run = run_;
    const std::string uuid = file->uuid.toStdString();
    auto failed = [this, run, file](const std::string& message) {
        qv::logWarning("Data could not be saved due to " + message);
        if (!current(run))
            return;
        fileFailed(file, localizedString(QStringLiteral("“%1” could not be submitted")).arg(file->name),
                   localizedString(QStringLiteral("Its record could not be saved: %1. Press Transcribe to try again."))
                       .arg(QString::fromStdString(message)));
    };
    std::optional<std::vector<qv::DatabaseUpdate>> record = newFileRecordWrites(*file, QString::fromStdString(ad_.currentUser->uid));
    if (!record) {
        failed("a name in it is too long to be stored");
        return;
    }
    // A record too large for one write goes in several; the mark that hands the file to the
    // transcription service follows the last of them.
    qv::updateChildValuesInGroups(ad_.filesMetadataRef.child(uuid), std::move(*record),
        [this, run, file, uuid, failed](const qv::DatabaseResult& error) {
            if (error) {
                failed(error->message);
                return;
            }
            ad_.fbRef.child("files_new").child(uuid).setValue(true, [this, run, file, failed](const qv::DatabaseResult& error) {
                if (error) {
                    failed(error->message);
                    return;
                }
                if (!current(run))
                    return;
                auto next = [this, run] {
                    if (current(run))
                        processNextFile();
                };
                if (display_)
                    display_->removeSubmittedFile(file, next);
                else
                    next();
            });
        });
    if (hooks_.updateCurrentFileTimestamp)
        hooks_.updateCurrentFileTimestamp();
}

void QVFileProcessor::uploadErrorHappened(const QString& detail)
{
    QString host;
    if (hooks_.webApplicationURL)
        host = hooks_.webApplicationURL(QString()).host();
    qv::Alert alert{localizedString(QStringLiteral("File could not be uploaded")),
                    localizedString(QStringLiteral("Please check that %1 can be reached from this computer.\n%2"))
                        .arg(host, detail),
                    qv::AlertStyle::Critical,
                    {}};
    // The run is over from here on: nothing under way acts any more, whatever the alert waits for.
    stopProcessing();
    if (hooks_.sheetAlerts)
        hooks_.sheetAlerts->beginSheet(alert, {});
}

void QVFileProcessor::fileFailed(const std::shared_ptr<QVFilePending>& file, const QString& message,
                                 const QString& informative)
{
    if (display_)
        display_->showProcessingFailure(*file, message);
    const std::uint64_t run = run_;
    auto next = [this, run](int) {
        if (current(run))
            processNextFile();
    };
    if (hooks_.sheetAlerts)
        hooks_.sheetAlerts->beginSheet({message, informative, qv::AlertStyle::Critical, {}}, next);
    else
        next(qv::kAlertFirstButtonReturn);
}

void QVFileProcessor::stopProcessingWithAlert()
{
    qv::Alert alert{localizedString(QStringLiteral("Do you really want to stop processing of remaining files?")),
                    localizedString(QStringLiteral("The file currently being processed will be discarded.")),
                    qv::AlertStyle::Critical,
                    {localizedString(QStringLiteral("Stop")), localizedString(QStringLiteral("Cancel"))}};
    const std::uint64_t run = run_;
    if (hooks_.sheetAlerts)
        hooks_.sheetAlerts->beginSheet(alert, [this, run](int code) {
            if (code == qv::kAlertFirstButtonReturn && current(run))
                stopProcessing();
        });
}

void QVFileProcessor::stopProcessing()
{
    ++run_;
    if (busyTimer_)
        main_.cancel(busyTimer_);
    busyTimer_ = 0;
    endStallWatch();
    if (encoder_)
        encoder_->cancel();
    encoder_.reset();
    isProcessing_ = false;
    if (uploadRequest_)
        uploadRequest_->abort();
    if (dataTaskUpload_)
        dataTaskUpload_->abort();
    if (fileCurrent_)
        deleteConvertedFile(*fileCurrent_);
    ad_.filesToProcess.clear();
    if (display_)
        display_->processingStateChanged();
}

void QVFileProcessor::deleteConvertedFile(const QVFilePending& file)
{
    if (!file.convertedURL.isEmpty())
        QFile::remove(file.convertedURL.toLocalFile());
}
