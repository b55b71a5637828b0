/*
 * Paints a speaker range's background: the widget is translucent, and its paint event fills only
 * the rect from speakerRangeBandRect with opaque light grey (240, 240, 240).
 */
#include "speakers/SpeakerRangeRowView.h"

#include "model/TextUtilities.h"
#include "speakers/SpeakerRowGeometry.h"

#include <QPainter>

namespace qv::speakers {

SpeakerRangeRowView::SpeakerRangeRowView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void SpeakerRangeRowView::drawBand(QPainter& painter, const QRectF& bounds)
{
    painter.fillRect(speakerRangeBandRect(bounds), colorWith255sRGBRed(240, 240, 240, 1.0));
}

void SpeakerRangeRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawBand(painter, QRectF(rect()));
}

}  // namespace qv::speakers
