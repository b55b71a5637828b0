/*
 * Exports a short three-speaker transcript to Word and checks the speaker-name colours in the
 * document XML: each known colour name gives one w:color run property, and an unknown name gives
 * none. The fixture supplies the delegate, alerts, controller and range/word helpers. This test
 * adds a dispatcher and speaker host so that a real SpeakersController answers speaker lookups
 * during export.
 */
#include "export/tests/ExportFixture.h"

#include "platform/foundation/ManualDispatcher.h"

#include "speakers/SpeakersController.h"
#include "speakers/TablelessSpeakerHost.h"

#include <QProcess>

namespace qv {
namespace {

class SpeakerColourExportTest : public test::ExportFixture {
protected:
    // Streams the single archive member to stdout through the external unzip tool. If unzip has
    // not finished within 30 seconds, the test is marked failed but carries on.
    QByteArray documentXml(const QString& docx) {
        QProcess unzip;
        unzip.start("unzip", {"-p", docx, "word/document.xml"});
        EXPECT_TRUE(unzip.waitForFinished(30000));
        return unzip.readAllStandardOutput();
    }
    ManualDispatcher main;
    speakers::TablelessSpeakerHost host;
};

TEST_F(SpeakerColourExportTest, WordExportColoursSpeakerNamesFromThePalette) {
    speakers::SpeakersController speakerController(ad, main, alerts, host);
    ad.speakerServices = &speakerController;
    addRange("Host", 0, "red");
    addWord("Hello", 1000, 2000);
    addRange("Guest", 3000, "gray");
    addWord("Hi.", 3000, 3500);
    addRange("Caller", 4000, "no such colour");
    addWord("Yes.", 4000, 4500);

    const QString path = saveTo("words.docx");
    controller.exportToWord();
    const QByteArray xml = documentXml(path);
    EXPECT_TRUE(xml.contains("<w:color w:val=\"D64C4C\"/>"));
    EXPECT_TRUE(xml.contains("<w:color w:val=\"808080\"/>"));
    EXPECT_EQ(xml.count("<w:color "), 2) << "an unknown colour name gives no colour";
    ad.speakerServices = nullptr;
}

}  // namespace
}  // namespace qv
