#include "VideoView.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace qv {

VideoView::VideoView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoView::~VideoView() { setPlayer(nullptr); }

void VideoView::setPlayer(Player* player)
{
    if (player_ && observer_)
        player_->removeTimeObserver(observer_);
    player_ = player;
    painted_.reset();
    image_ = QImage();
    observer_ = player_ ? player_->addPeriodicTimeObserver(kRefreshSeconds, [this](const MediaTime&) { refresh(); }) : 0;
    tellDisplaySize();
    update();
}

void VideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    tellDisplaySize();
}

void VideoView::tellDisplaySize()
{
    if (!player_ || width() <= 0 || height() <= 0)
        return;
    const double ratio = devicePixelRatioF();
    player_->videoSurface()->setDisplaySize(static_cast<int>(std::ceil(width() * ratio)),
                                            static_cast<int>(std::ceil(height() * ratio)));
}

void VideoView::refresh()
{
    // Ten times a second of a 25-a-second picture would otherwise paint the same picture again.
    if (!painted_ || player_->videoSurface()->frameAt(player_->currentTime().seconds()) != painted_)
        update();
}

void VideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!player_)
        return;
    auto picture = player_->videoSurface()->frameAt(player_->currentTime().seconds());
    if (picture != painted_) {
        painted_ = picture;
        const VideoImage* pixels = picture ? &picture->image : nullptr;
        image_ = pixels && pixels->width > 0 && pixels->height > 0
                   ? QImage(pixels->rgb.data(), pixels->width, pixels->height, pixels->width * 3, QImage::Format_RGB888)
                   : QImage();
    }
    if (image_.isNull())
        return;
    const double displayWidth = image_.width() * picture->pixelAspect;
    const double scale = std::min(width() / displayWidth, height() / static_cast<double>(image_.height()));
    const QSizeF size(displayWidth * scale, image_.height() * scale);
    // On whole pixels, so that a picture of the size it shows at is not resampled.
    const QRectF target(QPointF(std::floor((width() - size.width()) / 2), std::floor((height() - size.height()) / 2)), size);
    // A picture converted at the size it shows at is drawn pixel for pixel; one of another size
    // (the view was resized since) is scaled smoothly.
    const double ratio = devicePixelRatioF();
    const bool exact = std::abs(target.width() * ratio - image_.width()) < 1 && std::abs(target.height() * ratio - image_.height()) < 1;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
    painter.drawImage(target, image_);
}

}  // namespace qv
