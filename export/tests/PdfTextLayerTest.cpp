/*
 * Tests PdfTextLayer, which notes the glyphs drawn into a PDF; its completed() appends, after the
 * writer's bytes, an update that lets text readers find characters the writer alone leaves out.
 * pdfOf paints lines into an in-memory PDF, and the fixture runs pdftotext on the result.
 */
#include "export/PdfTextLayer.h"
#include "export/tests/TestFiles.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontDatabase>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextLayout>

namespace qv {
namespace {

// A page of `lines`, one under another, painted as the exporter paints, its glyphs noted in
// `textLayer` where one is given.
QByteArray pdfOf(const QStringList& lines, PdfTextLayer* textLayer) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch a pixel is a point, so the 12 pixel font and the positions are in PDF
    // points.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(12);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferNoShaping);
    double y = 50;
    for (const QString& text : lines) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine().setLineWidth(400);
        layout.endLayout();
        // A null textLayer draws without noting; the mismatch test uses one to make a drawing the
        // layer has no notes for.
        PdfTextLayer::drawLayout(painter, layout, QPointF(50, y), textLayer);
        y += 20;
    }
    painter.end();
    return data;
}

class PdfTextLayerTest : public ::testing::Test {
protected:
    // What pdftotext reads in `pdf` in the order the document gives its text.
    test::ToolOutput textOf(const QByteArray& pdf) {
        // Each call writes a newly numbered file, so several PDFs in one test do not overwrite
        // each other.
        const QString path = folder.filePath(QStringLiteral("%1.pdf").arg(++written));
        EXPECT_TRUE(test::writeFile(path, pdf));
        return test::runTool("pdftotext", {"-raw", path, "-"});
    }

    QTemporaryDir folder;
    int written = 0;
};

TEST_F(PdfTextLayerTest, AddsTheMissingCharactersInAnUpdateAfterTheWritersOwnBytes) {
    const QStringList lines = {QString::fromUtf8("a 👍 b"), QString::fromUtf8("😀 c 👍 é")};
    PdfTextLayer layer;
    const QByteArray written = pdfOf(lines, &layer);
    EXPECT_FALSE(textOf(written).out.contains(QString::fromUtf8("👍")));

    const QByteArray completed = layer.completed(written);
    // The writer's bytes stay as a prefix; the added characters come after them.
    EXPECT_TRUE(completed.startsWith(written));
    const test::ToolOutput text = textOf(completed);
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
    // -raw gives text in content order, so the first two non-empty lines must be the painted
    // lines, emoji included.
    EXPECT_EQ(text.out.split('\n', Qt::SkipEmptyParts).mid(0, 2), lines) << text.out.toStdString();
}

TEST_F(PdfTextLayerTest, LeavesADocumentWithoutSuchCharactersAsWritten) {
    PdfTextLayer layer;
    // All three characters lie in the Basic Multilingual Plane, so nothing is added and the bytes
    // come back equal.
    const QByteArray written = pdfOf({QString::fromUtf8("café naïve ☺")}, &layer);
    EXPECT_EQ(layer.completed(written), written);
}

// Nothing is guessed: a document whose glyphs do not pair one for one with the notes, or one
// that cannot be read, comes back as it was given.
TEST_F(PdfTextLayerTest, ChangesNothingWhereTheGlyphsCannotBePairedWithTheNotes) {
    PdfTextLayer layer;
    const QByteArray noted = pdfOf({QString::fromUtf8("a 👍 b")}, &layer);
    QByteArray movedTable = noted;
    // "startxref\n" is 10 bytes; the replacement puts an extra digit in front of the offset.
    movedTable.replace(noted.lastIndexOf("startxref"), 10, "startxref\n1");
    QByteArray damagedStream = noted;
    const qsizetype stream = noted.indexOf("stream\n", noted.indexOf("FlateDecode")) + 7;
    damagedStream.replace(stream, 8, "\xff\xff\xff\xff\xff\xff\xff\xff");
    const std::vector<std::pair<const char*, QByteArray>> documents = {
        {"another drawing", pdfOf({QString::fromUtf8("a 👍 b c")}, nullptr)},
        {"cut short", noted.left(noted.size() / 2)},
        {"cross-reference table moved", movedTable},
        {"damaged page stream", damagedStream},
        {"not a PDF", QByteArray("startxref\n0\n%%EOF\n")},
        {"empty", QByteArray()},
    };
    for (const auto& [name, document] : documents)
        EXPECT_EQ(layer.completed(document), document) << name;
    // The intact document still changes after all the refused calls, so a refusal leaves the
    // layer's notes usable.
    EXPECT_NE(layer.completed(noted), noted);
}

}  // namespace
}  // namespace qv
