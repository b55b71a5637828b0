/*
 * Builds and updates the transcript toolbar's playback controls. The constructor creates the
 * play/pause button, inserts it into the transport panel's row after the step buttons, and fills
 * the window's rate area with one checkable segment per entry of kRates; each click calls the
 * transport directly. showPlaying, enablePlay and showRate update the controls afterwards. The
 * play/pause icon is painted at run time, and flashNavigationButton swaps a step button's icon by
 * its position in the transcript's navigation list.
 */
#include "app/shell/PlaybackControls.h"

#include "app/shell/MainWindow.h"
#include "transcript-view/NavigationButtonImages.h"
#include "transcript-view/TranscriptTransport.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace qv::shell {

namespace {

const QColor kGlyphColor(45, 45, 45);
constexpr QSize kPlayImageSize(22, 16);
// The step buttons before the play button: previous range, sentence, word.
constexpr int kStepsBeforePlay = 3;

QPixmap playPauseImage(bool playing, qreal ratio)
{
    // The pixel size scales with the ratio while the device pixel ratio keeps the logical size at
    // 22x16, so ratio 2 gives a 44x32 image drawn with the same coordinates.
    QPixmap image(kPlayImageSize * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A dark disc, so that it stands apart from the step triangles beside it, with the sign in white.
    painter.setBrush(kGlyphColor);
    // The 16-wide disc spans x 3 to 19, centred in the 22-wide image at (11, 8); the bars (7.5 to
    // 14.5) and the triangle (8.5 to 15, tip at y 8) sit around that centre.
    painter.drawEllipse(QRectF(3, 0, 16, 16));
    painter.setBrush(Qt::white);
    if (playing) {
        painter.drawRect(QRectF(7.5, 4, 2.5, 8));
        painter.drawRect(QRectF(12, 4, 2.5, 8));
    } else {
        QPainterPath triangle;
        triangle.moveTo(8.5, 4);
        triangle.lineTo(15, 8);
        triangle.lineTo(8.5, 12);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    }
    return image;
}

QString rateTitle(std::int64_t percent)
{
    // Whole multiples print as integers and the rest as decimals: 100 gives "1x", 150 gives
    // "1.5x", 200 gives "2x".
    return percent % 100 == 0 ? QStringLiteral("%1x").arg(percent / 100) : QStringLiteral("%1x").arg(percent / 100.0);
}

}  // namespace

QIcon PlaybackControls::playPauseIcon(bool playing)
{
    QIcon icon;
    // Both 1x and 2x pixmaps are added so the icon stays sharp on high-density screens.
    icon.addPixmap(playPauseImage(playing, 1));
    icon.addPixmap(playPauseImage(playing, 2));
    return icon;
}

PlaybackControls::PlaybackControls(MainWindow& window, transcript::TranscriptTransport& transport) : window_(window)
{
    playPause_ = new QToolButton(window.transportPanel());
    playPause_->setObjectName(QStringLiteral("playPauseButton"));
    playPause_->setAutoRaise(true);
    playPause_->setIconSize(kPlayImageSize);
    playPause_->setToolTip(QStringLiteral("Play/Pause"));
    playPause_->setAccessibleName(QStringLiteral("Play/Pause"));
    // Usable once the open file's media is ready to play.
    playPause_->setEnabled(false);
    // Sets the initial play triangle and the "playing" property to false.
    showPlaying(false);
    QObject::connect(playPause_, &QToolButton::clicked, playPause_, [&transport] { transport.buttonPressedPlayPauseToggle(); });
    // Index 3 puts the button right after the three step buttons; if the panel's layout is not a
    // QHBoxLayout, the button is parented to the panel but not laid out.
    if (auto* steps = qobject_cast<QHBoxLayout*>(window.transportPanel()->layout()))
        steps->insertWidget(kStepsBeforePlay, playPause_);

    QWidget* segments = window.playbackRateButtons();
    segments->setObjectName(QStringLiteral("playbackRateButtons"));
    segments->setStyleSheet(QStringLiteral("QToolButton { padding: 1px 6px; border: 1px solid rgb(120, 120, 120); "
                                           "color: rgb(45, 45, 45); background: rgb(215, 215, 215); }"
                                           "QToolButton:checked { color: white; background: rgb(90, 90, 90); }"));
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(segments);
    // The exclusive group means a click checks only the clicked segment.
    group->setExclusive(true);
    for (std::size_t i = 0; i < kRates.size(); ++i) {
        const std::int64_t percent = kRates[i];
        auto* button = new QToolButton(segments);
        button->setObjectName(QStringLiteral("rate%1Segment").arg(percent));
        button->setText(rateTitle(percent));
        button->setCheckable(true);
        group->addButton(button);
        row->addWidget(button);
        QObject::connect(button, &QToolButton::clicked, button,
                         [&transport, percent] { transport.buttonPressedPlaybackRate(percent); });
        // rates_ keeps the same index as kRates, which showRate relies on to match buttons to
        // percentages.
        rates_[i] = button;
    }
    // The initial check comes from the transport's current rate.
    showRate(transport.ratePercent());
}

void PlaybackControls::showPlaying(bool playing)
{
    playPause_->setIcon(playPauseIcon(playing));
    playPause_->setProperty("playing", playing);
}

void PlaybackControls::enablePlay(bool enabled) { playPause_->setEnabled(enabled); }

void PlaybackControls::showRate(std::int64_t percent)
{
    for (std::size_t i = 0; i < kRates.size(); ++i)
        rates_[i]->setChecked(kRates[i] == percent);
}

void PlaybackControls::flashNavigationButton(const QString& stem, bool on)
{
    const auto& steps = transcript::navigationButtons();
    const auto& buttons = window_.navigationButtons();
    // The loop stops at the shorter of the two lists. It pairs entries by index, so the navigation
    // list and the window's buttons must be in the same order.
    for (std::size_t i = 0; i < steps.size() && i < buttons.size(); ++i)
        if (steps[i].image == stem)
            buttons[i]->setIcon(on ? QIcon(transcript::navigationButtonImage(stem + QStringLiteral("_on")))
                                   : transcript::navigationButtonIcon(stem));
}

}  // namespace qv::shell
