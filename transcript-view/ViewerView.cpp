#include "transcript-view/ViewerView.h"

#include "platform/foundation/FileUtilities.h"
#include "platform/media/ImageGenerator.h"

#include <QPixmap>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace qv::transcript {

ViewerView::ViewerView(Player& mainPlayer, QImage unsupportedCodec, QWidget* parent)
    : QWidget(parent), picture_(new VideoView(this)), selectionPicture_(new VideoView(this)), unsupportedCodec_(new QLabel(this))
{
    setObjectName(QStringLiteral("viewerView"));
    picture_->setObjectName(QStringLiteral("viewerPicture"));
    selectionPicture_->setObjectName(QStringLiteral("selectionPicture"));
    unsupportedCodec_->setObjectName(QStringLiteral("unsupportedCodecPicture"));
    picture_->setPlayer(&mainPlayer);
    selectionPicture_->hide();
    unsupportedCodec_->setPixmap(QPixmap::fromImage(unsupportedCodec));
    unsupportedCodec_->setScaledContents(true);
    unsupportedCodec_->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    fit();
}

void ViewerView::applyLayout(const ViewerLayout& layout)
{
    aspectRatio_ = layout.aspectRatio;
    topSpacer_ = layout.wordsSearchMediaTopSpacer;
    // A file without video leaves the codec picture as it was: the viewer is collapsed then.
    if (layout.showsUnsupportedCodec)
        unsupportedCodec_->setVisible(*layout.showsUnsupportedCodec);
    fit();
}

void ViewerView::showSelectionPicture(Player* selection, bool shown)
{
    if (shown && selection) {
        selectionPicture_->setPlayer(selection);
        selectionPicture_->show();
        // The codec picture stays on top of whatever plays.
        unsupportedCodec_->raise();
    } else {
        selectionPicture_->hide();
    }
}

void ViewerView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        fit();
    const int top = std::min(kTopMargin, height());
    const QRect picture(0, top, width(), height() - top);
    picture_->setGeometry(picture);
    selectionPicture_->setGeometry(picture);
    unsupportedCodec_->setGeometry(picture);
}

// The viewer is as high as its top margin and the picture at its ratio, less what the panel
// below takes back; a collapsed viewer is no height at all.
void ViewerView::fit()
{
    const double pictureHeight = width() * aspectRatio_;
    const int total = std::max(0, static_cast<int>(std::lround(kTopMargin + pictureHeight + topSpacer_)));
    setFixedHeight(total);
}

QImage ViewerView::unsupportedCodecImage()
{
    if (const auto movie = pathForResource("unsupported codec", "mov")) {
        if (MediaResult<Asset> asset = Asset::inspect(movie->string())) {
            ImageGenerator generator(std::move(asset.value()));
            generator.setMaximumSize(640, 360);
            if (MediaResult<VideoImage> image = generator.copyImage(MediaTime::zero())) {
                const VideoImage& picture = image.value();
                return QImage(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888)
                    .copy();
            }
        }
    }
    QImage fallback(640, 360, QImage::Format_RGB32);
    fallback.fill(QColor(38, 38, 38));
    return fallback;
}

}  // namespace qv::transcript
