#include "services/hub/HttpConnection.h"

#include "services/hub/BackgroundPriority.h"
#include "services/hub/PeerAddress.h"
#include "services/hub/WebSocketConnection.h"

#include <QSslSocket>
#include <QUrl>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace qv::hub {

namespace {

// A body limit as a person reads it, in the largest unit that holds it whole ("8 KiB", "256 MiB").
QString sizeText(qint64 bytes)
{
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
        return QString::number(bytes >> 20) + " MiB";
    if (bytes >= (1 << 10) && bytes % (1 << 10) == 0)
        return QString::number(bytes >> 10) + " KiB";
    return QString::number(bytes) + " bytes";
}

// Bytes of a streamed body read from the socket and not yet taken by its sink; past this the
// socket is left unread (and the sender slowed by the network) until the sink catches up.
constexpr qint64 kMaxQueuedBytes = qint64{4} << 20;
constexpr qint64 kChunkBytes = qint64{256} << 10;
// Bytes of every streamed body together read and not yet taken by their sinks: past this, each
// body queues at most a chunk, so that thousands of uploads meeting a slow disk hold no more.
constexpr qint64 kMaxQueuedBytesInAll = qint64{256} << 20;
std::atomic<qint64> queuedInAll = 0;

// How much one body may have queued now.
qint64 queueLimit()
{
    return queuedInAll.load(std::memory_order_relaxed) >= kMaxQueuedBytesInAll ? kChunkBytes : kMaxQueuedBytes;
}
constexpr qint64 kLeastChunkBytes = qint64{16} << 10;
constexpr std::size_t kSpareChunks = 8;
// How long the bytes of a body refused or answered before it was whole are read and dropped
// before the connection closes.
constexpr int kLingerMs = 2000;
// Steps of the rate span at which the body received is noted.
constexpr std::size_t kRateSpanSteps = 10;
// A body is ended early only when even this many times the rate measured could not make it whole
// in time: the bytes still in flight are counted late, and a sender's rate varies.
constexpr double kRateAllowance = 1.5;

QByteArray statusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

HttpResponse badRequest()
{
    return HttpResponse::error(400, "bad_request", "The request is not one this service reads.");
}

// The bodies of one thread whose pace is checked at one interval, and the one timer that checks
// them all: hundreds of slow uploads wake the service once a look, not once each.
struct PaceSweep {
    QTimer* timer = nullptr;
    std::vector<HttpConnection*> paced;
};
thread_local std::map<int, PaceSweep> paceSweeps;  // by interval, ms
thread_local int sweepingEveryMs = 0;                // the interval whose tick runs now, if any

void sweepPace(int everyMs)
{
    auto sweep = paceSweeps.find(everyMs);
    if (sweep == paceSweeps.end())
        return;
    // A check may end its exchange, which then leaves the sweep.
    const std::vector<QPointer<HttpConnection>> paced(sweep->second.paced.begin(), sweep->second.paced.end());
    sweepingEveryMs = everyMs;
    for (const QPointer<HttpConnection>& exchange : paced)
        if (exchange)
            exchange->checkPace();
    sweepingEveryMs = 0;
}

}  // namespace

QByteArray responseBytes(const HttpResponse& response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + statusText(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head + response.body;
}

// A streamed body on its way to its sink: chunks are taken in order by one worker task at a
// time, the last task finishing the sink, freeing it and answering on the service's thread.
struct HttpConnection::Stream {
    std::unique_ptr<HttpBodySink> sink;
    std::mutex mutex;
    std::deque<QByteArray> chunks;
    // Chunks the sink is done with, read into again: a buffer made on the service's thread and
    // freed on a worker's would make each wait for the other's allocator.
    std::vector<QByteArray> spare;
    bool draining = false;
    bool complete = false;  // every byte queued
    bool answered = false;  // no more bytes go to the sink
    std::atomic<qint64> queued = 0;
    std::atomic<bool> paused = false;
};

HttpConnection::HttpConnection(QTcpSocket* socket, const HttpRouter& router, WorkQueue& workers, const Limits& limits,
                               Upgrade upgrade, QObject* parent, DrainPlace drainPlace)
    : QObject(parent), socket_(socket), router_(router), workers_(workers), limits_(limits), upgrade_(std::move(upgrade)),
      drainPlace_(std::move(drainPlace))
{
    request_.peer = peerKey(socket->peerAddress());
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &HttpConnection::timerRanOut);
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (answered_)
            socket_->skip(socket_->bytesAvailable());
        else if (!headRead_)
            readHead();
        else if (stream_)
            streamBody();
        else
            readBody();
    });
    // Also emitted while the socket is being destroyed: it is not touched from then on.
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        socket_.clear();
        finish();
    });
    timer_.start(static_cast<int>(limits_.headSeconds * 1000));
    if (socket->bytesAvailable())
        readHead();
}

HttpConnection::~HttpConnection()
{
    stopPacing();
    if (draining_)
        drainPlace_(false);
}

void HttpConnection::finish()
{
    timer_.stop();
    stopPacing();
    if (socket_)
        socket_->disconnect(this);
    deleteLater();
}

void HttpConnection::timedOut()
{
    if (!socket_ || answered_) {
        if (socket_)
            socket_->abort();
        return finish();
    }
    // The client stopped sending: it is most likely gone, and it is not waited for again.
    answer(HttpResponse::error(408, "timeout", "The request did not arrive in time."));
}

std::int64_t HttpConnection::now() const
{
    if (limits_.clock)
        return limits_.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

qint64 HttpConnection::received() const
{
    // What the system holds for the socket counts too: a sender is not judged by how soon this
    // thread came round to reading.
    int pending = 0;
    if (socket_->socketDescriptor() < 0 || ::ioctl(static_cast<int>(socket_->socketDescriptor()), FIONREAD, &pending) != 0)
        pending = 0;
    return bodyRead_ + socket_->bytesAvailable() + pending;
}

void HttpConnection::timerRanOut()
{
    // Bytes are not watched one by one (see keepBodyAlive, wakeFor): a body paused too long only
    // when none came for the whole time.
    if (socket_ && !answered_ && headRead_) {
        noteArrival();
        const auto idleMs = static_cast<qint64>(limits_.bodyIdleSeconds * 1000);
        if (const qint64 left = idleMs - sinceArrival_.elapsed(); left > 0)
            return timer_.start(static_cast<int>(left));
    }
    timedOut();
}

void HttpConnection::keepBodyAlive()
{
    sinceArrival_.start();
    receivedSeen_ = received();
    if (!timer_.isActive())
        timer_.start(static_cast<int>(limits_.bodyIdleSeconds * 1000));
}

void HttpConnection::noteArrival()
{
    if (const qint64 got = received(); got != receivedSeen_) {
        receivedSeen_ = got;
        sinceArrival_.start();
    }
}

void HttpConnection::startPacing()
{
    if (pacedEveryMs_ > 0)
        return;
    pacedEveryMs_ = std::max(1, static_cast<int>(limits_.paceCheckSeconds * 1000));
    const int everyMs = pacedEveryMs_;
    PaceSweep& sweep = paceSweeps[everyMs];
    if (!sweep.timer) {
        sweep.timer = new QTimer;
        QObject::connect(sweep.timer, &QTimer::timeout, sweep.timer, [everyMs] { sweepPace(everyMs); });
        sweep.timer->start(everyMs);
    }
    sweep.paced.push_back(this);
}

void HttpConnection::stopPacing()
{
    if (pacedEveryMs_ == 0)
        return;
    auto sweep = paceSweeps.find(std::exchange(pacedEveryMs_, 0));
    if (sweep == paceSweeps.end())
        return;
    std::erase(sweep->second.paced, this);
    if (!sweep->second.paced.empty())
        return;
    // Within its own tick the timer may not go at once.
    if (sweep->first == sweepingEveryMs) {
        sweep->second.timer->stop();
        sweep->second.timer->deleteLater();
    } else {
        delete sweep->second.timer;
    }
    paceSweeps.erase(sweep);
}

void HttpConnection::wakeFor(qint64 bytes)
{
    const int least = static_cast<int>(std::clamp<qint64>(bytes, 1, kLeastChunkBytes));
    if (least == wakeBytes_ || !socket_ || qobject_cast<QSslSocket*>(socket_.data()) || socket_->socketDescriptor() < 0)
        return;
    if (::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_RCVLOWAT, &least, sizeof least) == 0)
        wakeBytes_ = least;
}

void HttpConnection::checkPace()
{
    if (pacedEveryMs_ == 0)
        return;
    if (!socket_ || answered_)
        return stopPacing();
    // A body whose sender went quiet for a look has what it sent passed on, however little: it
    // may be all that comes for a while. Once it comes on again, its bytes wait for a chunk's
    // worth again.
    if (timer_.isActive()) {
        noteArrival();
        const bool quiet = receivedSeen_ == receivedAtLook_;
        receivedAtLook_ = receivedSeen_;
        if (stream_ && quiet != takeWhatCame_) {
            takeWhatCame_ = quiet;
            if (takeWhatCame_)
                streamBody();
            if (answered_)
                return;
        }
    }
    const std::int64_t at = now();
    if (at >= bodyDeadline_)
        return timedOut();
    if (at >= windowEnd_) {
        checkBodyRate();
        if (answered_)
            return;
        // A window that ended unseen (the clock jumped) is judged with the next.
        const auto window = static_cast<std::int64_t>(limits_.rateWindowSeconds * 1000);
        while (windowEnd_ <= at)
            windowEnd_ += std::max<std::int64_t>(window, 1);
    }
    if (stream_) {
        noteRecentStep(at);
        endIfTooLate();
    }
}

bool HttpConnection::tooLittleSince(qint64 since, double seconds) const
{
    const auto least = static_cast<qint64>(seconds * limits_.minWindowBytesPerSecond);
    return received() - since < std::min(least, bodyBytes_ - since);
}

void HttpConnection::checkBodyRate()
{
    // Time the service spent not reading is not the sender's.
    const bool paused = windowPaused_ || (stream_ && stream_->paused);
    const bool tooSlow = !paused && tooLittleSince(windowStart_, limits_.rateWindowSeconds);
    windowStart_ = received();
    // A pause that goes on past the window's end is not the sender's in the next one either.
    windowPaused_ = stream_ && stream_->paused;
    if (tooSlow)
        answer(HttpResponse::error(408, "too_slow", "The request body arrived too slowly."));
}

std::int64_t HttpConnection::rateSpan() const
{
    return static_cast<std::int64_t>(limits_.rateSpanSeconds * 1000);
}

void HttpConnection::noteRecentStep(std::int64_t at)
{
    if (at - recent_.back().at < rateSpan() / static_cast<std::int64_t>(kRateSpanSteps))
        return;
    recent_.push_back({at, received(), stepPaused_ || stream_->paused});
    stepPaused_ = stream_->paused;
    // The oldest kept is the last noted at least a span ago.
    while (recent_.size() > 1 && recent_[1].at <= at - rateSpan())
        recent_.pop_front();
}

const HttpConnection::Step* HttpConnection::rateSpanStart(std::int64_t at) const
{
    if (!socket_ || answered_ || !stream_)
        return nullptr;
    auto since = std::find_if(recent_.rbegin(), recent_.rend(), [&](const Step& step) { return step.at <= at - rateSpan(); });
    if (since == recent_.rend() || stepPaused_ || stream_->paused
        || std::any_of(recent_.rbegin(), since, [](const Step& step) { return step.paused; }))
        return nullptr;
    return &*since;
}

std::optional<HttpBodySink::Progress> HttpConnection::progress() const
{
    const std::int64_t at = now();
    const Step* since = rateSpanStart(at);
    if (!since)
        return std::nullopt;
    const qint64 got = received();
    const double recent = static_cast<double>(got - since->received) * 1000 / static_cast<double>(std::max<std::int64_t>(1, at - since->at));
    // A sender that brought most of its body briskly and then paused for a moment (a line
    // dropping out) is judged by its average too, not by the silence of its last seconds.
    const double average = static_cast<double>(got) * 1000 / static_cast<double>(std::max<std::int64_t>(1, at - bodyStart_));
    return HttpBodySink::Progress{std::max(recent, average), std::max<qint64>(0, bodyBytes_ - got)};
}

void HttpConnection::endIfTooLate()
{
    const std::int64_t at = now();
    const std::optional<HttpBodySink::Progress> known = progress();
    if (!known || known->left == 0)
        return;
    const double allowed = static_cast<double>(bodyDeadline_ - at) / 1000;
    if (known->bytesPerSecond > 0 && static_cast<double>(known->left) / (kRateAllowance * known->bytesPerSecond) <= allowed)
        return;
    answer(HttpResponse::error(
        408, "too_slow",
        QStringLiteral("This upload arrives at %1 bytes a second: its %2 bytes cannot be whole within the %3 seconds an "
                       "upload of its size may take. Try again over a faster connection.")
            .arg(static_cast<qint64>(known->bytesPerSecond))
            .arg(bodyBytes_)
            .arg((bodyDeadline_ - bodyStart_ + 999) / 1000)));
}

bool HttpConnection::giveUp(const HttpResponse& response)
{
    if (!socket_ || answered_)
        return false;
    answer(response);
    return true;
}

void HttpConnection::releaseSink()
{
    if (!stream_)
        return;
    std::unique_ptr<HttpBodySink> sink;
    std::lock_guard lock(stream_->mutex);
    stream_->answered = true;
    for (const QByteArray& chunk : stream_->chunks) {
        stream_->queued -= chunk.size();
        queuedInAll -= chunk.size();
    }
    stream_->chunks.clear();
    if (!stream_->sink)
        return;
    stream_->sink->answered();
    if (!stream_->draining)
        sink = std::move(stream_->sink);
}

void HttpConnection::readHead()
{
    QByteArray available = socket_->peek(limits_.maxHeadBytes + 1);
    qsizetype end = available.indexOf("\r\n\r\n");
    if (end < 0) {
        if (available.size() > limits_.maxHeadBytes)
            refuseUnread(HttpResponse::error(431, "head_too_large", "The request head is too large."));
        return;
    }
    QList<QByteArray> lines = available.left(end).split('\n');
    QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    int lengths = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        QByteArray name = lines[i].left(colon).trimmed().toLower();
        lengths += name == "content-length";
        request_.headers[name] = lines[i].mid(colon + 1).trimmed();
    }
    if (request_.headers["upgrade"].toLower() == "websocket") {
        request_.method = requestLine.value(0);
        if (requestLine.size() != 3 || !WebSocketConnection::isHandshake(request_))
            return refuseUnread(badRequest());
        socket_->skip(end + 4);
        timer_.stop();
        if (auto refusal = upgrade_(socket_, request_))
            return refuseUnread(*refusal);
        socket_->disconnect(this);
        deleteLater();
        return;
    }
    bool sized = true;
    bodyBytes_ = lengths ? request_.headers["content-length"].toLongLong(&sized) : 0;
    // Two lengths leave the body's end in doubt: no guess is safe.
    if (requestLine.size() != 3 || !sized || bodyBytes_ < 0 || lengths > 1)
        return refuseUnread(badRequest());
    request_.method = requestLine[0];
    QUrl url(QString::fromUtf8(requestLine[1]));
    request_.path = url.path();
    request_.query = QUrlQuery(url.query());
    qint64 limit = router_.maxBodyBytes(request_.method, request_.path);
    if (bodyBytes_ > limit)
        return refuseUnread(HttpResponse::error(413, "too_large", "The request body is larger than " + sizeText(limit) + "."));
    socket_->skip(end + 4);
    headRead_ = true;
    timer_.start(static_cast<int>(limits_.bodyIdleSeconds * 1000));
    sinceArrival_.start();
    const std::int64_t start = now();
    bodyStart_ = start;
    const double bodySeconds = std::min(limits_.maxBodySeconds,
                                        limits_.bodyGraceSeconds + static_cast<double>(bodyBytes_) / limits_.minBodyBytesPerSecond);
    bodyDeadline_ = start + static_cast<std::int64_t>(bodySeconds * 1000);
    windowEnd_ = start + static_cast<std::int64_t>(limits_.rateWindowSeconds * 1000);
    if (bodyBytes_ > 0)
        startPacing();
    if (const HttpStreamHandler* handler = router_.streamHandler(request_.method, request_.path)) {
        auto begun = (*handler)(request_, bodyBytes_);
        if (auto* refusal = std::get_if<HttpResponse>(&begun))
            return refuseUnread(*refusal);
        stream_ = std::make_shared<Stream>();
        stream_->sink = std::move(std::get<std::unique_ptr<HttpBodySink>>(begun));
        QPointer<HttpConnection> self(this);
        stream_->sink->attach([self] { return self ? self->progress() : std::nullopt; },
                              [self](const HttpResponse& response) { return self && self->giveUp(response); });
        recent_.push_back({start, 0, false});
        socket_->setReadBufferSize(kChunkBytes * 4);
        return streamBody();
    }
    readBody();
}

void HttpConnection::readBody()
{
    if (socket_->bytesAvailable() > 0)
        keepBodyAlive();
    if (socket_->bytesAvailable() < bodyBytes_)
        return;
    request_.body = socket_->read(bodyBytes_);
    timer_.stop();
    requestRead_ = true;
    answered_ = true;
    if (auto task = router_.offThreadTask(request_)) {
        QPointer<HttpConnection> self(this);
        QObject* home = parent();
        workers_.run([task = std::move(task), self, home] {
            lowerThreadPriority();
            auto response = std::make_shared<HttpResponse>(task());
            QMetaObject::invokeMethod(home, [self, response] {
                if (self)
                    self->answer(*response);
            });
        });
        return;
    }
    answer(router_.handle(request_));
}

void HttpConnection::streamBody()
{
    // A body given up is not read on: its sink may be gone.
    if (answered_)
        return;
    std::shared_ptr<Stream> stream = stream_;
    // A slow sender's bytes wait in the socket's buffer until they are worth a worker's turn, or
    // are the rest of the body: hundreds of uploads trickling in cost the service little.
    if (const qint64 available = socket_->bytesAvailable();
        !takeWhatCame_ && available < std::min(kLeastChunkBytes, bodyBytes_ - bodyRead_)) {
        if (available > 0 && !stream->paused)
            keepBodyAlive();
        return wakeFor(std::min(kLeastChunkBytes, bodyBytes_ - bodyRead_) - available);
    }
    bool schedule = false;
    while (bodyRead_ < bodyBytes_ && socket_->bytesAvailable() > 0) {
        if (const qint64 limit = queueLimit(); stream->queued >= limit) {
            // The sink resumes the reading once it has caught up; meanwhile silence is not the
            // client's. Looked at again after pausing, in case the sink caught up meanwhile.
            stream->paused = true;
            if (stream->queued >= limit / 2 || !stream->paused.exchange(false)) {
                timer_.stop();
                windowPaused_ = true;
                stepPaused_ = true;
                break;
            }
        }
        const qint64 wanted = std::min({kChunkBytes, bodyBytes_ - bodyRead_, socket_->bytesAvailable()});
        QByteArray chunk;
        {
            std::lock_guard lock(stream->mutex);
            if (!stream->spare.empty()) {
                chunk = std::move(stream->spare.back());
                stream->spare.pop_back();
            }
        }
        if (chunk.capacity() >= wanted)
            chunk.resize(wanted);
        else
            chunk = QByteArray(wanted, Qt::Uninitialized);
        chunk.resize(std::max<qint64>(socket_->read(chunk.data(), wanted), 0));
        bodyRead_ += chunk.size();
        stream->queued += chunk.size();
        queuedInAll += chunk.size();
        keepBodyAlive();
        std::lock_guard lock(stream->mutex);
        stream->chunks.push_back(std::move(chunk));
        stream->complete = bodyRead_ == bodyBytes_;
        schedule = schedule || !std::exchange(stream->draining, true);
    }
    if (bodyRead_ == bodyBytes_) {
        timer_.stop();
        requestRead_ = true;
        answered_ = true;
    }
    wakeFor(takeWhatCame_ ? 1 : std::min(kLeastChunkBytes, bodyBytes_ - bodyRead_) - socket_->bytesAvailable());
    if (!schedule)
        return;
    QPointer<HttpConnection> self(this);
    QObject* home = parent();
    workers_.run([stream, self, home] {
        lowerThreadPriority();
        QByteArray chunk;
        for (;;) {
            bool last = false;
            {
                // A sink answered meanwhile is freed here, the first moment no worker uses it.
                std::unique_ptr<HttpBodySink> answered;
                std::lock_guard lock(stream->mutex);
                if (!chunk.isNull() && stream->spare.size() < kSpareChunks)
                    stream->spare.push_back(std::move(chunk));
                chunk = QByteArray();
                if (stream->chunks.empty() || stream->answered) {
                    if (stream->answered)
                        answered = std::move(stream->sink);
                    stream->draining = false;
                    return;
                }
                chunk = std::move(stream->chunks.front());
                stream->chunks.pop_front();
                last = stream->chunks.empty() && stream->complete;
            }
            stream->sink->append(chunk);
            stream->queued -= chunk.size();
            queuedInAll -= chunk.size();
            if (last) {
                auto response = std::make_shared<HttpResponse>(stream->sink->finish());
                // Freed before its answer goes, so that whatever it held (an upload's place) is
                // free by the time the client has the answer.
                {
                    std::unique_ptr<HttpBodySink> finished;
                    std::lock_guard lock(stream->mutex);
                    finished = std::move(stream->sink);
                }
                QMetaObject::invokeMethod(home, [self, response] {
                    if (self)
                        self->answer(*response);
                });
            } else if (stream->queued < queueLimit() / 2 && stream->paused.exchange(false)) {
                QMetaObject::invokeMethod(home, [self] {
                    if (self && self->socket_)
                        self->streamBody();
                });
            }
        }
    });
}

void HttpConnection::answer(const HttpResponse& response)
{
    timer_.stop();
    // An upload answered, given up or not, frees its place for the next at once.
    releaseSink();
    // Answered before the request was whole (too slow, or an upload giving its place up): the
    // client is still sending, and a connection closed outright would meet its next bytes with a
    // reset, which can cost the client the answer it has not read yet.
    if (!requestRead_)
        return refuseUnread(response);
    answered_ = true;
    stopPacing();
    if (!socket_)
        return finish();
    wakeFor(1);
    socket_->write(responseBytes(response));
    socket_->disconnectFromHost();
    // A client that does not read its answer does not hold the connection for ever.
    timer_.start(static_cast<int>(limits_.bodyIdleSeconds * 1000));
}

void HttpConnection::refuseUnread(const HttpResponse& response)
{
    answered_ = true;
    stopPacing();
    if (!socket_)
        return finish();
    wakeFor(1);
    socket_->write(responseBytes(response));
    socket_->skip(socket_->bytesAvailable());
    timer_.start(kLingerMs);
    draining_ = !drainPlace_ || drainPlace_(true);
    if (!drainPlace_ || draining_)
        return endSendingOnceWritten(socket_, this);
    // An address answered early again and again holds no more descriptors than its drains: this
    // one closes once its answer is out, what the client still sends unread.
    socket_->disconnectFromHost();
}

void endSendingOnceWritten(QTcpSocket* socket, QObject* context)
{
    // Over TLS the session's own close must do instead.
    if (qobject_cast<QSslSocket*>(socket))
        return;
    auto shutDown = [socket = QPointer<QTcpSocket>(socket)] {
        if (socket && socket->bytesToWrite() == 0 && socket->socketDescriptor() >= 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, context, shutDown);
    socket->flush();
    shutDown();
}

}  // namespace qv::hub
