#include "transcript-view/TranscriptWordsCell.h"

#include "speakers/SpeakerRowGeometry.h"

#include <QApplication>
#include <QResizeEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace qv::transcript {

TranscriptWordsCell::TranscriptWordsCell(AppDelegate& ad, Dispatcher& main)
    : textView_(new QVTextView(ad, main, this)), indicator_(new QLabel(QStringLiteral(">"), this))
{
    indicator_->hide();
    applyTextSize(ad);
}

void TranscriptWordsCell::applyTextSize(const AppDelegate& ad)
{
    // A reused cell mostly gets the look it already has: setting it again would restyle the
    // indicator and lay the text out anew for nothing.
    const AppliedLook look{ad.textSizeDisplay, ad.lineHeightDisplay, ad.defaultTextColor, ad.editingTextColor, ad.brandColor};
    if (applied_ == look)
        return;
    applied_ = look;
    applyTextLook(*textView_, ad);
    textView_->setDefaultForeground(ad.defaultTextColor);
    textView_->setSelectedForeground(ad.editingTextColor);
    indicator_->setFont(textView_->defaultFont());
    indicator_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(ad.brandColor.name()));
    indicator_->resize(14, static_cast<int>(ad.lineHeightDisplay));
    placeSubviews();
}

QFont TranscriptWordsCell::wordsFont(double textSize)
{
    QFont font = QApplication::font();
    font.setPointSizeF(textSize > 0 ? textSize : 14);
    return font;
}

double TranscriptWordsCell::lineHeightForTextSize(double textSize)
{
    // Letters that reach below the line and above it, in Latin, Hebrew and Arabic: a script the
    // font lacks is drawn in a fallback font, whose line may be taller.
    static const QString kSample = QStringLiteral("Agjpqy,\u00C5 \u05E9\u05DC\u05D5\u05DD \u0644\u063A\u0629 \u064A\u064F\u0650");
    // Chinese, Thai with its marks below the letters, and emoji: their fallback fonts are far
    // taller than their letters, and a line holding them keeps its baseline where the words' font
    // puts it (the text view raises it), so what counts is how far their ink reaches below it.
    static const QString kFallbackSample = QStringLiteral(
        "\u4E2D\u6587\u5B57 \u0E0E\u0E0F\u0E24\u0E1B\u0E39\u0E48\u0E0D\u0E32\u0E15\u0E34 \U0001F600\U0001F44D\U0001F3AC");
    const QFont font = wordsFont(textSize);
    const auto layOut = [&font](QTextLayout& layout) {
        layout.setFont(font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
        layout.endLayout();
        return line;
    };
    QTextLayout layout(kSample);
    const QTextLine line = layOut(layout);
    QTextLayout fallback(kFallbackSample);
    const QTextLine fallbackLine = layOut(fallback);
    double inkBelowBaseline = 0;
    for (const QGlyphRun& run : fallback.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            inkBelowBaseline = std::max(inkBelowBaseline, positions[i].y() - fallbackLine.ascent() + raw.boundingRect(glyphs[i]).bottom());
    }
    const double base = (textSize > 0 ? textSize : 14) + 11;
    // Ink reaching less than half a pixel into a row is too faint to count.
    return std::max({base, std::ceil(kInsetY + line.ascent() + line.descent()),
                     std::round(kInsetY + QFontMetricsF(font).ascent() + inkBelowBaseline)});
}

void TranscriptWordsCell::applyTextLook(qv::TextView& view, const AppDelegate& ad)
{
    view.setDefaultFont(wordsFont(ad.textSizeDisplay));
    view.setLineSpacing(8);
    view.setLineHeight(ad.lineHeightDisplay);
}

void TranscriptWordsCell::placeSubviews()
{
    const int column = static_cast<int>(speakers::transcriptColumnLeft(width()));
    textView_->setGeometry(column + kTextPadding, kInsetY, kTextWidth, height());
    indicator_->move(column - kIndicatorOffset, 2);
}

void TranscriptWordsCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeSubviews();
}

}  // namespace qv::transcript
