// Says on the window when the signed-in account's database line is lost: the line down for a
// moment (longer than a reconnection takes) after it was up under the account's sign-in shows the
// bar that the service cannot be reached, and the line back takes it away. A first connection
// that takes its time (a far service) is not a loss. A service that is full says
// so in its own place, and a sign-in the service ended signs out; neither shows the bar. Main
// thread only.
#pragma once

#include "platform/rtdb/DatabaseReference.h"

#include <QTimer>

#include <functional>

namespace qv::shell {

class ServiceLineWatch {
public:
    struct Hooks {
        // Whether an account is signed in, so that the line ought to be up.
        std::function<bool()> signedIn;
        // Shows the bar; takes it away.
        std::function<void()> show;
        std::function<void()> hide;
    };

    // How long the line may be down before the bar shows, in milliseconds: a line made again
    // at once (a new sign-in, a blip) shows nothing.
    static constexpr int kGraceMilliseconds = 1500;

    // `info` is the database client's ".info".
    ServiceLineWatch(const DatabaseReference& info, Hooks hooks);
    ~ServiceLineWatch();
    ServiceLineWatch(const ServiceLineWatch&) = delete;
    ServiceLineWatch& operator=(const ServiceLineWatch&) = delete;

    // The user asked to try again: the bar goes, and shows again when the line is still down
    // after the grace.
    void retried();
    // Another account signed in, or none: its line has not been up yet.
    void signInChanged();

private:
    void follow(const DataSnapshot& info);
    // Starts the grace while the line is lost and the bar not shown; takes the bar away once
    // the line is back.
    void update();
    bool lineLost() const;

    DatabaseReference info_;
    Hooks hooks_;
    ObserverHandle observer_ = 0;
    bool connected_ = false;
    // The line has been up under the current sign-in.
    bool wasUp_ = false;
    bool full_ = false;
    bool signedOff_ = false;
    bool shown_ = false;
    QTimer grace_;
};

}  // namespace qv::shell
