// Captions as a user exports them, in the program's own window against a service of the test's
// own: a transcript of calm talk, a quick aside, four seconds of silence and a new paragraph
// spoken quickly, and one of quick talk followed by calm talk, go out through File > Export as
// SubRip and as Timed Text, and each caption in the files shows with its first word: not after
// it is heard, nor more than half a second before, and not over the caption before it.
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
    std::string name;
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

constexpr const char* kCrewFile = "CAPTIONTIMING00000000000000000002";

// Speech at a steady pace from `startMs`: the words of `text`, `perSecond` of them a second,
// each heard for four fifths of its share.
std::vector<HeardWord> spokenAtPace(std::int64_t startMs, const QString& text, double perSecond)
{
    const auto share = static_cast<std::int64_t>(1000 / perSecond);
    std::vector<HeardWord> words;
    for (const QString& name : text.split(' ', Qt::SkipEmptyParts)) {
        words.push_back({name.toStdString(), startMs, startMs + share * 4 / 5});
        startMs += share;
    }
    return words;
}

// Seven short words a second, then 2.2 long ones: the calm captions, fewer words each, set the
// usual pace, and spread at the average pace of the quick caption and the calm ones after it,
// the calm captions showed more than a second after their first words.
std::vector<HeardWord> quickThenCalm()
{
    std::vector<HeardWord> words =
        spokenAtPace(200, "so the thing is we had the whole crew there by six and the light was going,", 7);
    const std::vector<HeardWord> calm = spokenAtPace(
        words.back().end + 100,
        "Afterwards everybody remembered wonderful conversations. Nevertheless, production schedules "
        "demanded extraordinary discipline. Unfortunately, nobody complained afterwards.",
        2.2);
    words.insert(words.end(), calm.begin(), calm.end());
    return words;
}

DatabaseValue transcriptOf(const std::vector<HeardWord>& heard)
{
    std::vector<DatabaseValue::Entry> words;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        words.emplace_back("word" + std::to_string(100 + i), DatabaseValue::object({{"name", heard[i].name},
                                                                                    {"start", heard[i].start},
                                                                                    {"end", heard[i].end},
                                                                                    {"status", 0},
                                                                                    {"favorite", false},
                                                                                    {"deleted", false},
                                                                                    {"new_paragraph", heard[i].newParagraph}}));
    }
    return DatabaseValue::object({
        {"words", DatabaseValue::map(std::move(words))},
        {"speakers", DatabaseValue::object({{"speaker0", DatabaseValue::object({{"name", "Ann"}, {"color", "purple"}, {"deleted", false}})}})},
        {"speaker_ranges", DatabaseValue::object({{"range0", DatabaseValue::object({{"speaker", "speaker0"}, {"start", 0}, {"deleted", false}})}})},
    });
}

struct Caption {
    std::int64_t start = 0;  // ms
    std::int64_t end = 0;    // ms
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
    static const QRegularExpression times(QStringLiteral(
        "^(\\d\\d):(\\d\\d):(\\d\\d),(\\d\\d\\d) --> (\\d\\d):(\\d\\d):(\\d\\d),(\\d\\d\\d)$"));
    std::vector<Caption> captions;
    for (const QString& block : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        QStringList lines = block.split('\n', Qt::SkipEmptyParts);
        if (lines.size() < 3)
            continue;
        const auto match = times.match(lines[1]);
        EXPECT_TRUE(match.hasMatch()) << lines[1].toStdString();
        const auto ms = [&](int first) {
            return ((match.captured(first).toLongLong() * 60 + match.captured(first + 1).toLongLong()) * 60 +
                    match.captured(first + 2).toLongLong()) * 1000 + match.captured(first + 3).toLongLong();
        };
        captions.push_back({ms(1), ms(5), withoutLabel(lines.mid(2).join(' '))});
    }
    return captions;
}

// Timed Text's captions: SMPTE times at the document's frame rate, without drop frames.
std::vector<Caption> timedTextCaptions(const QString& document)
{
    static const QRegularExpression rate(QStringLiteral("ttp:frameRate=\"(\\d+)\""));
    static const QRegularExpression paragraph(QStringLiteral(
        "<p begin=\"(\\d\\d):(\\d\\d):(\\d\\d):(\\d\\d)\" end=\"(\\d\\d):(\\d\\d):(\\d\\d):(\\d\\d)\"[^>]*>\\s*<span[^>]*>(.*)</span>"));
    const auto frames = rate.match(document);
    EXPECT_TRUE(frames.hasMatch());
    EXPECT_TRUE(document.contains("ttp:frameRateMultiplier=\"1 1\"") && document.contains("nonDrop"));
    const std::int64_t perSecond = frames.captured(1).toLongLong();
    std::vector<Caption> captions;
    for (auto it = paragraph.globalMatch(document); it.hasNext();) {
        const auto match = it.next();
        const auto ms = [&](int first) {
            const std::int64_t seconds = (match.captured(first).toLongLong() * 60 + match.captured(first + 1).toLongLong()) * 60 +
                                         match.captured(first + 2).toLongLong();
            return seconds * 1000 + match.captured(first + 3).toLongLong() * 1000 / perSecond;
        };
        captions.push_back({ms(1), ms(5),
                            withoutLabel(match.captured(9).replace("<br/>", " ").replace("&gt;", ">").replace("&amp;", "&"))});
    }
    return captions;
}

// Every caption starts no later than its first word is heard and at most half a second before
// (by a frame more for Timed Text, whose times are whole frames, cut down to the frame), ends
// after it starts and no later than the next caption starts, and the captions hold the words
// in order.
void expectCaptionsWithTheirWords(const std::vector<Caption>& captions, const std::vector<HeardWord>& words,
                                  std::int64_t frameMs)
{
    ASSERT_FALSE(captions.empty());
    std::size_t first = 0;
    for (std::size_t c = 0; c < captions.size(); ++c) {
        const Caption& caption = captions[c];
        ASSERT_LT(first, words.size()) << caption.text.toStdString();
        const std::int64_t heard = words[first].start;
        SCOPED_TRACE(caption.text.toStdString() + " shows " + std::to_string(caption.start) + "-" +
                     std::to_string(caption.end) + " ms, heard from " + std::to_string(heard));
        EXPECT_TRUE(caption.text.startsWith(QString::fromStdString(words[first].name)));
        EXPECT_LE(caption.start, heard);
        EXPECT_GE(caption.start, heard - 500 - frameMs);
        EXPECT_LT(caption.start, caption.end);
        if (c + 1 < captions.size()) {
            EXPECT_LE(caption.end, captions[c + 1].start);
        }
        first += wordCount(caption.text);
    }
    EXPECT_EQ(first, words.size());
}

class CaptionTimingEndToEnd : public ProgramOnService {
protected:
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
    openOnlyTranscript("captions@example.com", kMillFile, "Mill", transcriptOf(kMillWords), kMillWords.size());
    ASSERT_FALSE(HasFatalFailure());
    const QString subRip = exported("exportToSubRip:", "Mill.srt");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Caption> subRipCues = subRipCaptions(subRip);
    expectCaptionsWithTheirWords(subRipCues, kMillWords, 0);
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
    expectCaptionsWithTheirWords(timedTextCues, kMillWords, 1000 / 25);
}

TEST_F(CaptionTimingEndToEnd, CalmSpeechAfterQuickSpeechShowsWithItsWords)
{
    const std::vector<HeardWord> words = quickThenCalm();
    openOnlyTranscript("captions@example.com", kCrewFile, "Crew", transcriptOf(words), words.size());
    ASSERT_FALSE(HasFatalFailure());
    const QString subRip = exported("exportToSubRip:", "Crew.srt");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Caption> subRipCues = subRipCaptions(subRip);
    expectCaptionsWithTheirWords(subRipCues, words, 0);

    const QString timedText = exported("exportToiTunesTimedText:", "Crew.itt", "25");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Caption> timedTextCues = timedTextCaptions(timedText);
    ASSERT_EQ(timedTextCues.size(), subRipCues.size()) << timedText.toStdString();
    expectCaptionsWithTheirWords(timedTextCues, words, 1000 / 25);
}

}  // namespace
}  // namespace qv::shell
