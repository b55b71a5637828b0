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
    // At most as high as fit() says; never so high that the window cannot be made shorter.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setMinimumHeight(0);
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

bool ViewerView::event(QEvent* event)
{
    // The column the viewer is placed in tells it when its height changes.
    if (event->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    if (event->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
        fit();
    }
    return QWidget::event(event);
}

bool ViewerView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().height() != resize->oldSize().height())
            fit();
    }
    return QWidget::eventFilter(watched, event);
}

int ViewerView::heightCap(int columnHeight)
{
    return std::max(columnHeight - kPanelKeeps, columnHeight / 2);
}

QSize ViewerView::sizeHint() const { return {QWidget::sizeHint().width(), wanted_}; }

// The viewer is as high as its top margin and the picture at its ratio, less what the panel
// below takes back, and no higher than leaves the panel its room; a collapsed viewer is no
// height at all.
void ViewerView::fit()
{
    const double pictureHeight = width() * aspectRatio_;
    int total = std::max(0, static_cast<int>(std::lround(kTopMargin + pictureHeight + topSpacer_)));
    if (parentWidget() && parentWidget()->height() > 0)
        total = std::min(total, heightCap(parentWidget()->height()));
    if (total == wanted_ && maximumHeight() == total)
        return;
    wanted_ = total;
    setMaximumHeight(total);
    updateGeometry();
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
