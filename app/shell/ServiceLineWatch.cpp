/*
 * Follows the client's .info value. Each snapshot with a connected child updates the flags that
 * lineLost combines, and update then either arms the one-shot grace timer or stops it and hides
 * the bar. The bar shows only from the timer, when the loss still holds after kGraceMilliseconds.
 * A change of sign-in forgets that the line was up and hides the bar.
 */
#include "app/shell/ServiceLineWatch.h"

namespace qv::shell {

ServiceLineWatch::ServiceLineWatch(const DatabaseReference& info, Hooks hooks) : info_(info), hooks_(std::move(hooks))
{
    grace_.setSingleShot(true);
    grace_.setInterval(kGraceMilliseconds);
    QObject::connect(&grace_, &QTimer::timeout, [this] {
        if (lineLost() && !shown_) {
            shown_ = true;
            hooks_.show();
        }
    });
    observer_ = info_.observe(DatabaseEvent::Value, [this](const DataSnapshot& snapshot) { follow(snapshot); });
}

ServiceLineWatch::~ServiceLineWatch()
{
    if (observer_)
        info_.removeObserver(observer_);
}

bool ServiceLineWatch::lineLost() const
{
    return wasUp_ && !connected_ && !full_ && !signedOff_ && hooks_.signedIn();
}

void ServiceLineWatch::follow(const DataSnapshot& info)
{
    if (!info.hasChild("connected"))
        return;
    connected_ = info.child("connected").boolValue();
    // wasUp_ only turns true here; only signInChanged clears it.
    wasUp_ = wasUp_ || (connected_ && hooks_.signedIn());
    full_ = !connected_ && info.child("service_full").boolValue();
    signedOff_ = info.child("signed_off").value().isString();
    update();
}

void ServiceLineWatch::update()
{
    if (lineLost()) {
        if (!shown_ && !grace_.isActive())
            grace_.start();
        return;
    }
    grace_.stop();
    if (shown_) {
        shown_ = false;
        hooks_.hide();
    }
}

void ServiceLineWatch::signInChanged()
{
    // The line of the sign-in before is being dropped; the new one says when it is up.
    wasUp_ = false;
    retried();
}

void ServiceLineWatch::retried()
{
    if (shown_) {
        shown_ = false;
        hooks_.hide();
    }
    update();
}

}  // namespace qv::shell
