/*
 * Implements the hand-off of decoded pictures from the decoding thread to the view, with every
 * queue change made under mutex_ and room_ waking a decoding thread that waits in roomFound()
 * whenever the view takes pictures, reset() empties the queue, setAhead() changes the limit or
 * wake() is called.
 */
#include "VideoSurface.h"

#include <algorithm>

namespace qv {

void VideoSurface::reset()
{
    {
        std::lock_guard lock(mutex_);
        queued_.clear();
        // Clearing shown_ as well makes frameAt() return nothing until a picture from the next
        // start is queued.
        shown_.reset();
    }
    room_.notify_all();
}

void VideoSurface::setAhead(std::size_t pictures)
{
    {
        std::lock_guard lock(mutex_);
        // Zero becomes one because with ahead_ at 0 roomFound() would never find room.
        ahead_ = std::max<std::size_t>(pictures, 1);
    }
    room_.notify_all();
}

bool VideoSurface::roomFound(std::unique_lock<std::mutex>& lock, const std::function<bool()>& stopping)
{
    room_.wait(lock, [&] { return stopping() || queued_.size() < ahead_; });
    return !stopping();
}

bool VideoSurface::push(VideoFrame frame, const std::function<bool()>& stopping)
{
    std::unique_lock lock(mutex_);
    if (!roomFound(lock, stopping))
        return false;
    queued_.push_back(std::make_shared<const VideoFrame>(std::move(frame)));
    return true;
}

bool VideoSurface::waitForRoom(const std::function<bool()>& stopping)
{
    std::unique_lock lock(mutex_);
    return roomFound(lock, stopping);
}

void VideoSurface::wake()
{
    // Taking the lock orders the wake after a waiter's check of its predicate.
    { std::lock_guard lock(mutex_); }
    room_.notify_all();
}

std::shared_ptr<const VideoFrame> VideoSurface::frameAt(double seconds)
{
    bool taken = false;
    std::shared_ptr<const VideoFrame> result;
    {
        std::lock_guard lock(mutex_);
        // With pictures queued at 1.00, 1.04 and 1.08 and seconds at 1.05, the first two are
        // popped, shown_ becomes the 1.04 picture, and 1.08 stays queued.
        while (!queued_.empty() && queued_.front()->time <= seconds) {
            shown_ = std::move(queued_.front());
            queued_.pop_front();
            taken = true;
        }
        // The first queued picture is shown early but stays queued, so it still counts against
        // ahead_.
        if (!shown_ && !queued_.empty())
            shown_ = queued_.front();
        result = shown_;
    }
    // Only popping frees room, so the decoding thread is woken only then.
    if (taken)
        room_.notify_all();
    return result;
}

void VideoSurface::setDisplaySize(int width, int height)
{
    displayWidth_ = std::max(width, 0);
    displayHeight_ = std::max(height, 0);
}

std::pair<int, int> VideoSurface::displaySize() const { return {displayWidth_.load(), displayHeight_.load()}; }

}  // namespace qv
