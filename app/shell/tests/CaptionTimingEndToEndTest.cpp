// Captions as a user exports them, in the program's own window against a service of the test's
// own: a transcript of calm talk, a quick aside, four seconds of silence and a new paragraph
// spoken quickly goes out through File > Export as SubRip and as Timed Text, and each caption
// in the files shows no more than half a second before its first word is heard.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

constexpr const char* kMillFile = "CAPTIONTIMING00000000000000000001";

struct HeardWord {
    const char* name;
    std::int64_t start;
    std::int64_t end;
    bool newParagraph = false;
};

// After the silence, "ah where the entire" is heard from 7.84 s; spread evenly with the quick
// aside before the silence it showed from 4.935 s.
const std::vector<HeardWord> kMillWords = {
    {"We", 20, 300},      {"drove", 320, 600},   {"out", 620, 900},     {"to", 920, 1200},
    {"the", 1220, 1500},  {"mill", 1520, 1800},  {"on", 1820, 2100},    {"Sunday.", 2120, 2400},
    {"It", 2420, 2700},   {"was", 2720, 3000},   {"quiet", 3020, 3300}, {"there.", 3320, 3600},
    {"and", 3600, 3660},  {"well", 3660, 3720},  {"you", 3720, 3780},   {"know", 3780, 3840},
    {"ah", 7840, 7990, true}, {"where", 7990, 8140}, {"the", 8140, 8290}, {"entire", 8290, 8440},
    {"thing", 8440, 8590}, {"stood", 8610, 8890}, {"still.", 8910, 9190}};

DatabaseValue talkWithASilence()
{
    std::vector<DatabaseValue::Entry> words;
    for (std::size_t i = 0; i < kMillWords.size(); ++i) {
        words.emplace_back("word" + std::to_string(100 + i), DatabaseValue::object({{"name", kMillWords[i].name},
                                                                                    {"start", kMillWords[i].start},
                                                                                    {"end", kMillWords[i].end},
                                                                                    {"status", 0},
                                                                                    {"favorite", false},
                                                                                    {"deleted", false},
                                                                                    {"new_paragraph", kMillWords[i].newParagraph}}));
    }
    return DatabaseValue::object({
        {"words", DatabaseValue::map(std::move(words))},
        {"speakers", DatabaseValue::object({{"speaker0", DatabaseValue::object({{"name", "Ann"}, {"color", "purple"}, {"deleted", false}})}})},
        {"speaker_ranges", DatabaseValue::object({{"range0", DatabaseValue::object({{"speaker", "speaker0"}, {"start", 0}, {"deleted", false}})}})},
    });
}

struct Caption {
    std::int64_t start = 0;  // ms
    QString text;            // the lines joined by a space, speaker label removed
};

// The number of transcript words of a caption's text.
std::size_t wordCount(const QString& text)
{
    return static_cast<std::size_t>(text.split(' ', Qt::SkipEmptyParts).size());
}

QString withoutLabel(QString text)
{
    static const QRegularExpression label(QStringLiteral("^(>> )?[^ :]+: "));
    return text.remove(label);
}

std::vector<Caption> subRipCaptions(const QString& text)
{
    static const QRegularExpression times(QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d),(\\d\\d\\d) --> "));
    std::vector<Caption> captions;
    for (const QString& block : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        QStringList lines = block.split('\n', Qt::SkipEmptyParts);
        if (lines.size() < 3)
            continue;
        const auto match = times.match(lines[1]);
        EXPECT_TRUE(match.hasMatch()) << lines[1].toStdString();
        const std::int64_t ms = ((match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60 +
                                 match.captured(3).toLongLong()) * 1000 + match.captured(4).toLongLong();
        captions.push_back({ms, withoutLabel(lines.mid(2).join(' '))});
    }
    return captions;
}

// Timed Text's captions: SMPTE times at the document's frame rate, without drop frames.
std::vector<Caption> timedTextCaptions(const QString& document)
{
    static const QRegularExpression rate(QStringLiteral("ttp:frameRate=\"(\\d+)\""));
    static const QRegularExpression paragraph(QStringLiteral(
        "<p begin=\"(\\d\\d):(\\d\\d):(\\d\\d):(\\d\\d)\"[^>]*>\\s*<span[^>]*>(.*)</span>"));
    const auto frames = rate.match(document);
    EXPECT_TRUE(frames.hasMatch());
    EXPECT_TRUE(document.contains("ttp:frameRateMultiplier=\"1 1\"") && document.contains("nonDrop"));
    const std::int64_t perSecond = frames.captured(1).toLongLong();
    std::vector<Caption> captions;
    for (auto it = paragraph.globalMatch(document); it.hasNext();) {
        const auto match = it.next();
        const std::int64_t seconds =
            (match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60 + match.captured(3).toLongLong();
        captions.push_back({seconds * 1000 + match.captured(4).toLongLong() * 1000 / perSecond,
                            withoutLabel(match.captured(5).replace("<br/>", " ").replace("&gt;", ">").replace("&amp;", "&"))});
    }
    return captions;
}

// Every caption starts at most half a second before its first word is heard (by a frame more
// for Timed Text, whose times are whole frames), and the captions hold the words in order.
void expectEveryCaptionWaitsLittle(const std::vector<Caption>& captions, std::int64_t frameMs)
{
    ASSERT_FALSE(captions.empty());
    std::size_t first = 0;
    for (const Caption& caption : captions) {
        ASSERT_LT(first, kMillWords.size()) << caption.text.toStdString();
        EXPECT_TRUE(caption.text.startsWith(QString::fromUtf8(kMillWords[first].name))) << caption.text.toStdString();
        EXPECT_GE(caption.start, kMillWords[first].start - 500 - frameMs)
            << caption.text.toStdString() << " shows from " << caption.start << " ms, heard from " << kMillWords[first].start;
        first += wordCount(caption.text);
    }
    EXPECT_EQ(first, kMillWords.size());
}

class CaptionTimingEndToEnd : public ProgramOnService {
protected:
    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        openOnlyTranscript("captions@example.com", kMillFile, "Mill", talkWithASilence(), kMillWords.size());
    }

    // Exports through the File menu's `action` into `name` in the test's folder, choosing the
    // dialog's timecode `rate` first when one is given, and returns what was written.
    QString exported(const char* action, const QString& name, const QString& rate = {})
    {
        const QString path = home.filePath(name);
        QAction* item = shell->window().action(action);
        shell->window().validateAllMenus();
        EXPECT_TRUE(item && item->isEnabled());
        if (!item)
            return {};
        item->trigger();
        QFileDialog* dialog = shell->savePanels().currentDialog();
        EXPECT_TRUE(dialog && waitFor([&] { return dialog->isVisible(); }));
        if (!dialog)
            return {};
        if (!rate.isEmpty()) {
            QComboBox* rates = nullptr;
            for (QComboBox* combo : dialog->findChildren<QComboBox*>())
                if (combo->findText(rate) >= 0)
                    rates = combo;
            EXPECT_NE(rates, nullptr);
            if (!rates)
                return {};
            const int index = rates->findText(rate);
            rates->setCurrentIndex(index);
            emit rates->activated(index);
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
        EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(path); }));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    }
};

TEST_F(CaptionTimingEndToEnd, CaptionsAfterASilenceShowWithTheirWords)
{
    const QString subRip = exported("exportToSubRip:", "Mill.srt");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Caption> subRipCues = subRipCaptions(subRip);
    expectEveryCaptionWaitsLittle(subRipCues, 0);
    // The caption after the silence shows half a second before "ah", as a caption after any
    // silence does, and not during the silence.
    const auto afterSilence = std::find_if(subRipCues.begin(), subRipCues.end(),
                                           [](const Caption& caption) { return caption.text.startsWith("ah where"); });
    ASSERT_NE(afterSilence, subRipCues.end()) << subRip.toStdString();
    EXPECT_EQ(afterSilence->start, 7340) << subRip.toStdString();

    const QString timedText = exported("exportToiTunesTimedText:", "Mill.itt", "25");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Caption> timedTextCues = timedTextCaptions(timedText);
    ASSERT_EQ(timedTextCues.size(), subRipCues.size()) << timedText.toStdString();
    expectEveryCaptionWaitsLittle(timedTextCues, 1000 / 25);
}

}  // namespace
}  // namespace qv::shell
