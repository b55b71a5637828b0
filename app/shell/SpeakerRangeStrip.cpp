/*
 * Places the speaker-range controls in the table's viewport, beside the current word's speaker
 * range. It fades them out during playback and back in afterwards, and paints a band behind the
 * rows. place runs again on viewport resize, vertical scroll and each refresh of the controls. The
 * viewport's paint events draw the band through this object's event filter. The controls hide
 * whenever the transcript is not the current mode or the word's row cannot be found.
 */
#include "app/shell/SpeakerRangeStrip.h"

#include "model/AppDelegate.h"
#include "model/QVSpeakerRange.h"
#include "model/QVWord.h"
#include "platform/ui/ViewTable.h"
#include "speakers/SpeakerRangeControlsView.h"
#include "speakers/SpeakerRangeRowView.h"
#include "speakers/SpeakerRowGeometry.h"
#include "transcript-view/QVTextView.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>

#include <cmath>

namespace qv::shell {

namespace {

// Its vertical centre lies this far below the top of the current word's glyphs.
constexpr double kStripCentreBelowWordTop = 9;
// How long the strip takes to fade out or in, milliseconds.
constexpr int kFadeDuration = 200;

}  // namespace

// Qt parenting ties the controls to the viewport and the opacity effect to the controls; the fade
// animation belongs to this object.
SpeakerRangeStrip::SpeakerRangeStrip(AppDelegate& ad, ViewTable& table, speakers::SpeakersController& speakers)
    : ad_(ad), table_(table), viewport_(table.viewport()),
      controls_(new speakers::SpeakerRangeControlsView(speakers, table.viewport())),
      opacity_(new QGraphicsOpacityEffect(controls_)), fade_(new QPropertyAnimation(opacity_, "opacity", this))
{
    controls_->setObjectName(QStringLiteral("speakerRangeControls"));
    controls_->hide();
    opacity_->setOpacity(1);
    controls_->setGraphicsEffect(opacity_);
    fade_->setDuration(kFadeDuration);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    controls_->setRefreshed([this] { place(); });
    viewport_->installEventFilter(this);
    connect(table_.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

bool SpeakerRangeStrip::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport is compared by the pointer kept: while the table is destroyed, its last events
    // come after it stopped being a table.
    if (watched == viewport_ && viewport_) {
        if (event->type() == QEvent::Paint)
            paintBand();
        else if (event->type() == QEvent::Resize)
            place();
    }
    return QObject::eventFilter(watched, event);
}

void SpeakerRangeStrip::place()
{
    const std::shared_ptr<QVWord> word = ad_.currentWord;
    const std::shared_ptr<QVSpeakerRange> range = word ? word->speakerRange : nullptr;
    QVTextView* view = range ? range->textView : nullptr;
    const auto index = range ? ad_.speakerRanges.indexOf(range) : std::nullopt;
    // A row's text view is handed to another range once the row leaves view.
    if (ad_.currentMode != 2 || !view || !index || !view->isVisible() ||
        table_.rowForView(view) != static_cast<qsizetype>(2 * *index + 1)) {
        controls_->hide();
        return;
    }
    const QRectF glyphs =
        view->boundingRectForRange({static_cast<qsizetype>(word->characterStart), word->name().size()});
    // An empty glyph rectangle gives no place for the controls, so they hide.
    if (glyphs.isEmpty()) {
        controls_->hide();
        return;
    }
    const QPointF wordTop = view->mapTo(table_.viewport(), glyphs.topLeft());
    const double left = speakers::transcriptColumnLeft(table_.viewport()->width()) - speakers::kSpeakerRangeControlsGap -
                        controls_->width();
    // For a word top at y 100 and controls 20 high, the top is 100 + 9 - 10 = 99. The left edge
    // sits the gap plus the controls' width to the left of the transcript column.
    const double top = wordTop.y() + kStripCentreBelowWordTop - controls_->height() / 2.0;
    controls_->move(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)));
    controls_->show();
    controls_->raise();
}

void SpeakerRangeStrip::showPlaying(bool playing)
{
    const double target = playing ? 0 : 1;
    // A fade already heading to the same opacity keeps running. Otherwise the fade restarts from
    // the current opacity, so reversing midway does not jump.
    if (fade_->state() == QAbstractAnimation::Running && fade_->endValue().toDouble() == target)
        return;
    fade_->stop();
    fade_->setStartValue(opacity_->opacity());
    fade_->setEndValue(target);
    fade_->start();
}

void SpeakerRangeStrip::paintBand()
{
    if (table_.numberOfRows() == 0)
        return;
    const double scrolled = table_.visibleRect().top();
    // The band spans the whole document height, shifted up by the scroll offset, so it moves with
    // the rows.
    const QRectF rows(0, -scrolled, table_.viewport()->width(), table_.documentHeight());
    QPainter painter(table_.viewport());
    speakers::SpeakerRangeRowView::drawBand(painter, rows);
}

}  // namespace qv::shell
