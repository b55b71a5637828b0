// One plain-HTTP exchange on the service's port, from the connection's first byte to its answer.
// The head must arrive within a few seconds and a body must keep coming, at a least rate over the
// whole body and in every window of a short time, or the connection is closed; a WebSocket
// handshake is handed on. A body that a route streams goes to its sink on a worker thread, read
// from the socket no faster than the sink keeps up; it is ended early when, at the rate it brings,
// it could not be whole by its deadline, and when its sink ends it. Any other body is small and
// read whole.
// A route that runs off the service's thread runs on the workers. Lives on the service's thread
// and deletes itself when the exchange ends.
#pragma once

#include "platform/foundation/WorkQueue.h"
#include "services/hub/HttpRouter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace qv::hub {

class HttpConnection final : public QObject {
public:
    struct Limits {
        double headSeconds = 10;      // from the first byte to the end of the head
        double bodyIdleSeconds = 30;  // the longest a body may pause
        qint64 maxHeadBytes = 64 * 1024;
        // A whole body must arrive within bodyGraceSeconds plus its announced size at this rate:
        // a sender that trickles bytes cannot hold a connection, or an upload's place, for long.
        double bodyGraceSeconds = 30;
        double minBodyBytesPerSecond = 16 * 1024;
        // However large, a body must arrive within this many seconds. Defaults to 2 hours: the
        // largest upload, 256 MiB, then needs 37 KiB/s (300 kbit/s), which any broadband or
        // mobile uplink brings; a sender just above the least rates cannot hold a place for days.
        double maxBodySeconds = 2 * 3600;
        // In every window of this many seconds from the end of the head, a body must bring at
        // least this rate (or all that is still due): a sender that trickles loses its
        // connection, and its upload's place, at the end of the first window it falls short in,
        // however large the size it announced. A quarter of the client's own 64 kbit/s audio: a
        // link slower than that could not upload its recordings anyway.
        double rateWindowSeconds = 30;
        double minWindowBytesPerSecond = 2 * 1024;
        // The rate a streamed body brings is measured over about the last this many seconds, and
        // judged beside its average since its head: once it has run that long, a body that even
        // at one and a half times the better of the two could not be whole by its deadline is
        // answered 408 with a sentence saying so, and its sink released. A pause shorter than
        // bodyIdleSeconds thus ends no body that its average still brings whole in time. The
        // same rate tells its sink, when it asks (another upload waits for a place), how the
        // body is coming along. Time in which the service itself stopped reading measures
        // nothing.
        double rateSpanSeconds = 10;
        // The time by which a body's whole-body deadline, rate windows and rate span are judged:
        // milliseconds that never go back. Unset, the system's steady clock; tests hold their own.
        std::function<std::int64_t()> clock;
        // How often, in real seconds, a body's pace is looked at against that clock.
        double paceCheckSeconds = 1;
    };
    // Hands on a socket whose request is a WebSocket handshake, the head taken from it; or, to
    // turn it down, gives the answer to send instead (the socket then stays with this exchange).
    using Upgrade = std::function<std::optional<HttpResponse>(QTcpSocket*, const HttpRequest&)>;
    // Asked, with true, before what the client of a request answered early still sends is read
    // and dropped for a moment: whether its address may hold one more such drain. Told, with
    // false, when a drain it allowed ends. Unset, every drain is allowed.
    using DrainPlace = std::function<bool(bool take)>;

    // `socket` stays owned by its parent; `router` and `workers` must outlive this object, which
    // becomes a child of `parent`.
    HttpConnection(QTcpSocket* socket, const HttpRouter& router, WorkQueue& workers, const Limits& limits,
                   Upgrade upgrade, QObject* parent, DrainPlace drainPlace = {});
    ~HttpConnection() override;

    // Answers `response` before the request is read whole: what the client still sends is read
    // and dropped for a moment, so that closing does not reset the connection before it has
    // read the answer; unless its address holds as many such drains as it may, when the
    // connection closes once the answer is sent.
    void refuseUnread(const HttpResponse& response);
    // Judges the whole-body deadline, a rate window that ended and the rate of late, and notes
    // the body's progress for the rate span and its last bytes: done every
    // Limits::paceCheckSeconds (by one timer of the thread for every body paced alike), and at
    // once for a clock moved by hand.
    void checkPace();

private:
    struct Stream;

    void readHead();
    void readBody();
    void streamBody();
    void answer(const HttpResponse& response);
    void timedOut();
    // The head's time, a body's pause or an answered exchange's linger ran out.
    void timerRanOut();
    // Notes that body bytes came just now, and watches for the body pausing too long: the idle
    // timer is armed once and, when it runs out, armed again for what is left of the pause
    // allowed since the last bytes, not restarted for every few bytes that come.
    void keepBodyAlive();
    // Notes when the body's received bytes were last seen to grow.
    void noteArrival();
    // Joins and leaves the thread's checks of the pace of bodies.
    void startPacing();
    void stopPacing();
    // Has the system wake this thread for the socket only once `bytes` more have come (at least
    // one; not over TLS, whose bytes on the wire are not the body's): a slow sender's bytes wait
    // in the system's buffer until they are worth a worker's turn or are the rest of the body,
    // rather than costing a wake-up each.
    void wakeFor(qint64 bytes);
    // Now, in milliseconds of the limits' clock.
    std::int64_t now() const;
    // At the end of each rate window: closes a connection whose body came too slowly in it.
    void checkBodyRate();
    // Each tenth of the rate span: notes how much of the body has come.
    void noteRecentStep(std::int64_t at);
    std::int64_t rateSpan() const;  // milliseconds
    struct Step;
    // The step the rate of late is measured from at `at`: the last noted at least a rate span
    // before; nothing before the body ran a span, or when the service stopped reading since.
    const Step* rateSpanStart(std::int64_t at) const;
    // The better of the body's rate of late and its average since its head, and its bytes still
    // due; nothing while the rate of late is not known.
    std::optional<HttpBodySink::Progress> progress() const;
    // Answers 408 with why when the body, even at one and a half times that rate, would be whole
    // past its deadline.
    void endIfTooLate();
    // Answers `response` unless the body is already whole; answers whether it did.
    bool giveUp(const HttpResponse& response);
    // The body's bytes received so far, read or waiting in the socket or the system's buffer.
    qint64 received() const;
    // Whether fewer bytes than the least rate over `seconds` came since `since` bytes.
    bool tooLittleSince(qint64 since, double seconds) const;
    // Tells the sink of a stream that it is answered and frees it now, unless a worker is still
    // passing it bytes (which then frees it), dropping the bytes not passed yet.
    void releaseSink();
    void finish();

    QPointer<QTcpSocket> socket_;
    const HttpRouter& router_;
    WorkQueue& workers_;
    Limits limits_;
    Upgrade upgrade_;
    DrainPlace drainPlace_;
    bool draining_ = false;  // holds a drain place of its address
    QTimer timer_;
    int pacedEveryMs_ = 0;  // while its pace is checked
    int wakeBytes_ = 1;     // the least bytes the socket wakes this thread for
    QElapsedTimer sinceArrival_;  // since the body's bytes were last seen to grow
    qint64 receivedSeen_ = 0;
    qint64 receivedAtLook_ = 0;  // at the last look at its pace
    bool takeWhatCame_ = false;  // the sender went quiet: a streamed body's bytes are read as they come
    HttpRequest request_;
    qint64 bodyBytes_ = 0;
    qint64 bodyRead_ = 0;
    std::int64_t bodyStart_ = 0;     // by the limits' clock
    std::int64_t bodyDeadline_ = 0;
    std::int64_t windowEnd_ = 0;
    qint64 windowStart_ = 0;     // bytes of the body received when the current window began
    bool windowPaused_ = false;  // reading stopped for the sink during the current window
    // Over the steps of the rate span, oldest first: when each step ended, the body received by
    // then, and whether reading stopped for the sink during the step.
    struct Step {
        std::int64_t at = 0;
        qint64 received = 0;
        bool paused = false;
    };
    std::deque<Step> recent_;
    bool stepPaused_ = false;  // reading stopped for the sink during the current step
    bool headRead_ = false;
    bool requestRead_ = false;  // its head and whole body
    bool answered_ = false;
    std::shared_ptr<Stream> stream_;
};

// The bytes of `response`, head and body, closing the connection after it.
QByteArray responseBytes(const HttpResponse& response);

// Once what waits to be sent on `socket` is out, ends this side's sending (not over TLS), so that
// the client sees the end while what it still sends is read and dropped: closing outright with
// its bytes unread would reset the connection and could lose what was sent last. The watch ends
// with `context`.
void endSendingOnceWritten(QTcpSocket* socket, QObject* context);

}  // namespace qv::hub
