/*
 * Turns SIGTERM into a call on the main loop: the signal handler writes a byte into one end of a
 * socket pair, and a QSocketNotifier on the other end drains it and calls the stored callback. The
 * destructor restores the default action and closes both ends. If the pair cannot be made, no
 * handler is installed.
 */
#include "app/shell/TerminationSignal.h"

#include "platform/foundation/Log.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::shell {

namespace {

// The pair the handler writes to and the main loop reads from.
int gSignalPair[2] = {-1, -1};

// Runs in a signal handler: only write(2), which is async-signal-safe, and errno kept.
void onTerminate(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalPair[0], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignal::TerminationSignal(std::function<void()> terminate) : terminate_(std::move(terminate))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalPair) != 0) {
        logWarning("SIGTERM keeps its default action: no socket pair for it");
        return;
    }
    notifier_ = new QSocketNotifier(gSignalPair[1], QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] {
        char bytes[16];
        // The socket is non-blocking, so this loop stops once it is empty; several signals that
        // arrive before it runs give one call.
        while (::read(gSignalPair[1], bytes, sizeof bytes) > 0) {
        }
        logInfo("SIGTERM: the program ends");
        if (terminate_)
            terminate_();
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

TerminationSignal::~TerminationSignal()
{
    ::signal(SIGTERM, SIG_DFL);
    // The default action is restored first, so the handler cannot write to an end after it is
    // closed.
    delete notifier_;
    for (int& fd : gSignalPair) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

}  // namespace qv::shell
