#pragma once
// Completes the text layer of a document made by QPdfWriter. The writer finds the character of
// each embedded glyph by looking among the characters of the Basic Multilingual Plane only, so a
// glyph drawn for an emoji (👍, U+1F44D) or any other character beyond it shows on the page but is
// missing from the text a reader searches, copies or reads aloud. Here every glyph painted on the
// writer is noted, in painting order, with the characters it stands for; afterwards the glyphs the
// document shows are paired, in the same order, with the notes, and each font's character map is
// given the characters it lacks, in an update appended to the document.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

class QGlyphRun;
class QPainter;
class QPointF;
class QTextLayout;

namespace qv {

class PdfTextLayer {
public:
    // Paints the glyphs of `layout` (laid out already) with its origin at `position`. With a text
    // layer, the glyphs are noted with the characters they stand for, as they are painted.
    static void drawLayout(QPainter& painter, const QTextLayout& layout, const QPointF& position,
                           PdfTextLayer* textLayer);

    // `pdf` with the characters noted beyond the Basic Multilingual Plane added to the character
    // maps of the fonts that show them. Unchanged when nothing is missing, and also when the
    // document's glyphs cannot be paired one for one with the notes (then nothing is guessed).
    QByteArray completed(const QByteArray& pdf) const;

private:
    struct Note {
        uint32_t glyph = 0;
        QString text;  // empty where the writer's own map already holds the character
    };

    void note(const QTextLayout& layout, const QList<QGlyphRun>& runs);

    std::vector<Note> notes_;
};

}  // namespace qv
