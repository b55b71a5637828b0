/*
 * Works out where a speaker range's header row draws its band, its tab, the tab's pop-up arrows
 * and the coloured rule, all placed from the text column's left edge. The two path builders turn
 * those rectangles into outlines with rounded corners.
 */
#include "speakers/SpeakerRowGeometry.h"

#include <algorithm>
#include <cmath>

namespace qv::speakers {

namespace {
constexpr double kRadius = 10;

// Halves in single precision, then floors: a width of 1001 gives 500.5, then 500.
double halfWidthFloored(double width)
{
    return static_cast<double>(std::floor(static_cast<float>(width) * 0.5f));
}
}  // namespace

double transcriptColumnLeft(double width)
{
    // A width of 1000 gives 500 - 240 = 260, and 556 gives 38. A width of 554 gives 277 - 240 =
    // 37, which equals the margin, so every narrower row also starts at 37.
    return std::max(kTranscriptColumnLeftMargin, halfWidthFloored(width) - kTranscriptColumnWidth / 2);
}

QRectF speakerRangeBandRect(const QRectF& bounds)
{
    return QRectF(transcriptColumnLeft(bounds.width()), bounds.y(), kTranscriptColumnWidth, bounds.height());
}

SpeakerTabGeometry speakerTabGeometry(double cellWidth, double nameWidth, double textSize, double lineHeight)
{
    SpeakerTabGeometry tab;
    const double centre = halfWidthFloored(cellWidth);
    tab.left = transcriptColumnLeft(cellWidth);
    // The tab spans the name plus 23 points of padding: left 260 with a name 50 wide gives a right
    // edge of 333.
    tab.right = tab.left + nameWidth + 11 + 12;
    tab.height = lineHeight;
    // The arrows sit 18 points inside the tab's right edge. They are 4 points up at text size 14
    // and 5 points up at any other size.
    tab.arrows = QRectF(tab.right - 18, textSize == 14 ? 4 : 5, 14, 18);
    // The rule is centred on the unclamped half width, not on the column: a cell 1001 wide gives a
    // centre of 500 and x = 270.
    tab.rule = QRectF(centre - 230, 0, 470, 2);
    return tab;
}

QPainterPath speakerTabPath(const SpeakerTabGeometry& tab)
{
    const double l = tab.left, r = tab.right, h = tab.height;
    QPainterPath path(QPointF(r, 0));
    path.lineTo(l + kRadius, 0);
    // With both control points on the corner, each cubic rounds that corner with a radius of
    // kRadius.
    path.cubicTo(QPointF(l, 0), QPointF(l, 0), QPointF(l, kRadius));
    path.lineTo(l, h - kRadius);
    path.cubicTo(QPointF(l, h), QPointF(l, h), QPointF(l + kRadius, h));
    path.lineTo(r - kRadius, h);
    path.cubicTo(QPointF(r, h), QPointF(r, h), QPointF(r, h - kRadius));
    path.lineTo(r, 0);
    path.closeSubpath();
    return path;
}

QPainterPath speakerNameTagPath(const QRectF& bounds)
{
    const double minX = bounds.left(), maxX = bounds.right(), minY = bounds.top(), maxY = bounds.bottom();
    QPainterPath path(QPointF(maxX, minY));
    path.lineTo(minX + kRadius, minY);
    path.cubicTo(QPointF(minX, minY), QPointF(minX, minY), QPointF(minX, minY + kRadius));
    path.lineTo(minX, maxY - kRadius);
    path.cubicTo(QPointF(minX, maxY), QPointF(minX, maxY), QPointF(minX + kRadius, maxY));
    // Unlike the tab, this outline keeps both right corners square.
    path.lineTo(maxX, maxY);
    path.lineTo(maxX, minY);
    path.closeSubpath();
    return path;
}

}  // namespace qv::speakers
