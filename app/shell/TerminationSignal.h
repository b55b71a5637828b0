// Ends the program cleanly on SIGTERM (a log-out of the desktop, a shutdown, `kill`): the signal
// becomes a call on the main loop, which quits through the usual end of the program (whose last
// steps finish a word edit still open) without the questions a quit from the menu asks; what they
// guard (transcript changes the service could not store yet) is on this computer's disk already.
// Main thread only, one at a time.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace qv::shell {

class TerminationSignal {
public:
    explicit TerminationSignal(std::function<void()> terminate);
    // Gives SIGTERM back its default action.
    ~TerminationSignal();
    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

private:
    std::function<void()> terminate_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace qv::shell
