/*
 * Tests how QVCaptionPagesCreate splits an ExportTranscript into two-line caption pages. It covers
 * which words share a line or page, where speaker labels go, and what times and word counts each
 * page gets. Transcripts come from TranscriptBuilder, and most tests go through build(), which
 * runs the creator with the stock line length and lines per page, then compare pages as text
 * through linesOf. Table-driven cases fix exact layouts. Seeded random transcripts check
 * properties that must hold for any input: every word is placed once and in order, and every page
 * shows with its first word.
 */
#include "export/CaptionPageTiming.h"
#include "export/QVCaptionPagesCreate.h"

#include "export/CaptionPageTiming.h"
#include "export/tests/QStringPrinting.h"
#include "export/tests/TranscriptBuilder.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <functional>

namespace qv {
namespace {

using test::TranscriptBuilder;
using Lines = std::vector<std::pair<QString, QString>>;

// Both modes are passed through as given; the "unset speaker mode gives arrows" row shows that an
// empty speaker mode labels ranges as "arrowsName" does.
std::vector<QVCaptionPage> build(const ExportTranscript& transcript, const QString& pageMode = "auto",
                                 const QString& speakerMode = "none") {
    QVCaptionPagesCreate creator(transcript);
    return creator.createCaptionPagesWithOptions({pageMode, speakerMode}, kCaptionMaxCharsPerLine,
                                                 kCaptionMaxLinesPerPage);
}

// Drops times and counts and keeps only each page's two lines, so layouts compare as plain string
// pairs; no pages gives an empty Lines.
Lines linesOf(const std::vector<QVCaptionPage>& pages) {
    Lines lines;
    for (const auto& page : pages) lines.emplace_back(page.line1, page.line2);
    return lines;
}

TEST(CaptionPageTest, WordCountCountsSpacePiecesOfBothLines) {
    QVCaptionPage page;
    page.line1 = "Hello there.";
    EXPECT_EQ(page.wordCount(), 3);  // the empty second line counts one
    page.line1 = ">> HOST: Yes.";
    page.line2 = "Come in.";
    // ">> HOST: Yes." splits at spaces into three pieces and "Come in." into two, giving 5; the
    // arrow label counts as a piece like any word.
    EXPECT_EQ(page.wordCount(), 5);
}

// One table row: a transcript, the page and speaker modes to lay it out with, and the expected
// pages, with the name shown through SCOPED_TRACE when the row fails.
struct LayoutCase {
    const char* name;
    ExportTranscript transcript;
    QString pageMode;
    QString speakerMode;
    Lines expected;
};

std::vector<LayoutCase> layoutCases() {
    return {
        {"two fragments share one line",
         TranscriptBuilder().words("Hello there. How are you?").build(), "auto", "none",
         {{"Hello there. How are you?", ""}}},
        {"single-line sentence longer than a line stays whole",
         TranscriptBuilder().words("This sentence is a good deal longer than thirty-two characters. Short.").build(),
         "singleLineSentences", "none",
         {{"This sentence is a good deal longer than thirty-two characters.", ""}, {"Short.", ""}}},
        {"arrows label", TranscriptBuilder().range("Host", 0).words("Yes.").build(), "auto", "arrowsName",
         {{">> HOST: Yes.", ""}}},
        {"name label", TranscriptBuilder().range("Host", 0).words("Yes.").build(), "auto", "name",
         {{"Host: Yes.", ""}}},
        {"no label", TranscriptBuilder().range("Host", 0).words("Yes.").build(), "auto", "none", {{"Yes.", ""}}},
        {"unset speaker mode gives arrows", TranscriptBuilder().range("Host", 0).words("Yes.").build(), "auto", "",
         {{">> HOST: Yes.", ""}}},
        {"label only on the first fragment of a range",
         TranscriptBuilder().range("Ann", 0).words("Yes. No.").range("Bob").words("Maybe.").build(), "auto",
         "name", {{"Ann: Yes. No.", ""}, {"Bob: Maybe.", ""}}},
        {"label in single-line mode",
         TranscriptBuilder().range("Ann", 0).words("Yes. No.").build(), "singleLineSentences", "arrowsName",
         {{">> ANN: Yes.", ""}, {"No.", ""}}},
        {"a pause between fragments starts a page",
         TranscriptBuilder().words("Hello.").pause(2500).words("There.").build(), "auto", "none",
         {{"Hello.", ""}, {"There.", ""}}},
        {"a fragment that must start a page puts each of its lines on a page of its own",
         TranscriptBuilder().words("Hello.").pause(2500).words("we could go down to the river and swim there.").build(),
         "auto", "none", {{"Hello.", ""}, {"we could go down to", ""}, {"the river and swim there.", ""}}},
        {"a pause inside a fragment does not start a page",
         TranscriptBuilder().words("Hello").pause(2500).words("there.").build(), "auto", "none",
         {{"Hello there.", ""}}},
        {"a pause just under two seconds starts nothing",
         TranscriptBuilder().words("Hello.").pause(1999).words("There.").build(), "auto", "none",
         {{"Hello. There.", ""}}},
        {"a paragraph inside a fragment starts a page",
         TranscriptBuilder().words("Hello there").words("again").paragraph().build(), "auto", "none",
         {{"Hello there", ""}, {"again", ""}}},
        {"a paragraph after a full stop does not start a page",
         TranscriptBuilder().words("Hello there.").words("Again").paragraph().build(), "auto", "none",
         {{"Hello there. Again", ""}}},
        {"single-line mode ignores pauses and paragraphs",
         TranscriptBuilder().words("Hello").pause(3000).words("there").paragraph().words("friend.").build(),
         "singleLineSentences", "none", {{"Hello there friend.", ""}}},
        {"a fragment that does not fit goes to line 2",
         TranscriptBuilder().words("Well, we could go down to the river.").build(), "auto", "none",
         {{"Well, we could go down to", "the river."}}},
        {"a start word keeps the balance from moving it alone",
         TranscriptBuilder().words("Well, we could go down to the river.").startWords({"to"}).build(), "auto",
         "none", {{"Well, we could go down", "to the river."}}},
        {"a lone short first line takes a word even when only one would stay below",
         TranscriptBuilder().words("Okay. extraordinarily wonderfulness.").build(), "auto", "none",
         {{"Okay. extraordinarily", "wonderfulness."}}},
        {"balanced split of a long fragment",
         TranscriptBuilder().words("aaaa bbbb cccc dddd eeee ffff gggg hhhh").build(), "auto", "none",
         {{"aaaa bbbb cccc dddd", "eeee ffff gggg hhhh"}}},
        {"a start word stays with the word after it",
         TranscriptBuilder().words("aaaa bbbb cccc the dddddd eeeeee ffff").startWords({"THE"}).build(), "auto",
         "none", {{"aaaa bbbb cccc the dddddd", "eeeeee ffff"}}},
        {"without start words the line breaks after it",
         TranscriptBuilder().words("aaaa bbbb cccc the dddddd eeeeee ffff").build(), "auto", "none",
         {{"aaaa bbbb cccc the", "dddddd eeeeee ffff"}}},
        {"a name group is not broken by the line split",
         TranscriptBuilder().words("one went up there to see Jo Al Bo and then we all left").build(), "auto", "none",
         {{"one went up there to see", "Jo Al Bo and then we all left"}}},
        {"the same words without capitals break before the group",
         TranscriptBuilder().words("one went up there to see jo al bo and then we all left").build(), "auto", "none",
         {{"one went up there to see jo", "al bo and then we all left"}}},
        {"a lone last word makes the fragment fill its lines",
         TranscriptBuilder().words("So oh my what incomprehensibilities.").build(), "auto", "none",
         {{"So oh my", "what incomprehensibilities."}}},
        {"the fill-mode restart keeps the words placed before the fragment",
         TranscriptBuilder().words("Yes. So oh my what incomprehensibilities.").build(), "auto", "none",
         {{"Yes. So oh my", "what incomprehensibilities."}}},
        {"a word longer than a line takes a line of its own",
         TranscriptBuilder().words("Hi there friend, pneumonoultramicroscopicsilicovolcanoconiosis is long.")
             .build(),
         "auto", "none",
         {{"Hi there friend,", ""}, {"pneumonoultramicroscopicsilicovolcanoconiosis", "is long."}}},
        {"every range starts on a fresh line",
         TranscriptBuilder().range("A", 0).words("One.").range("B").words("Two.").build(), "auto", "none",
         {{"One.", ""}, {"Two.", ""}}},
        {"empty transcript", TranscriptBuilder().build(), "auto", "arrowsName", {}},
    };
}

// EXPECT_EQ rather than ASSERT lets later rows still run after one row mismatches.
TEST(CaptionPagesCreateTest, LaysOutPages) {
    for (const auto& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesOf(build(c.transcript, c.pageMode, c.speakerMode)), c.expected);
    }
}

// Only whole words match, so "theory" fails though it begins with "the"; with no list given,
// nothing is a start word.
TEST(CaptionPagesCreateTest, StartWordsCompareIgnoringCase) {
    const auto withList = TranscriptBuilder().startWords({"the", "and"}).build();
    QVCaptionPagesCreate creator(withList);
    EXPECT_TRUE(creator.stringIsStartWord("The"));
    EXPECT_TRUE(creator.stringIsStartWord("AND"));
    EXPECT_FALSE(creator.stringIsStartWord("theory"));

    const auto withoutList = TranscriptBuilder().build();
    QVCaptionPagesCreate plain(withoutList);
    EXPECT_FALSE(plain.stringIsStartWord("the"));
}

// Each word of a words() call lasts the given time, back to back: "Hello." runs 0–1500, the 2500
// ms pause puts "There" at 4000, and three words of 600 ms end at 5800.
TEST(CaptionPagesCreateTest, PagesTakeTheirWordsTimes) {
    const auto transcript = TranscriptBuilder().words("Hello.", 1500).pause(2500).words("There you go.", 600).build();
    const auto pages = build(transcript);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].start, 0);
    EXPECT_EQ(pages[0].end, 1500);
    EXPECT_EQ(pages[1].start, 4000);
    EXPECT_EQ(pages[1].end, 5800);
    EXPECT_EQ(pages[0].transcriptWordsCount, 1);
    EXPECT_EQ(pages[1].transcriptWordsCount, 3);
    // The 4 equals this page's wordCount(): three pieces plus one for the empty second line.
    // 60000/1800 is integer division, 33, so the expected rate is 132.
    EXPECT_EQ(pages[1].wpm, 4 * (60000 / 1800));
}

// A line length of zero or below fits no word, so only loss is checked: the transcriptWordsCount
// of all pages must add up to the sentence's six words.
TEST(CaptionPagesCreateTest, LineLengthBelowOneCharacterStillPlacesEveryWord) {
    const auto transcript = TranscriptBuilder().words("We went down to the river.").build();
    for (const int64_t length : {int64_t(0), int64_t(-5)}) {
        QVCaptionPagesCreate creator(transcript);
        const auto pages = creator.createCaptionPagesWithOptions({"auto", "none"}, length, 2);
        int64_t words = 0;
        for (const auto& page : pages) words += page.transcriptWordsCount;
        EXPECT_EQ(words, 6) << length;
    }
}

TEST(CaptionPagesCreateTest, EmptyWordsTakeNoPlace) {
    const QString nothing;
    const QString control = QString(QChar(0x01));
    struct Case {
        const char* name;
        ExportTranscript transcript;
    };
    const Case cases[] = {
        {"first word empty, the rest longer than a line",
         TranscriptBuilder().word(nothing).words("We went down to the river and then all the way back home").build()},
        {"an empty word between fragments",
         TranscriptBuilder().words("Yes.").word(nothing).words("We went down to the river and all the way home.").build()},
        {"a word of a control character only",
         TranscriptBuilder().word(control).words("We went down to the river and then all the way back home").build()},
        {"empty words only", TranscriptBuilder().word(nothing).word(" ").build()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString mode : {"auto", "singleLineSentences"}) {
            for (const auto& page : build(c.transcript, mode, "none")) {
                EXPECT_FALSE(page.line1.trimmed().isEmpty()) << (page.line1 + " / " + page.line2).toStdString();
                EXPECT_EQ(page.line1, page.line1.trimmed());
                EXPECT_FALSE(page.line1.contains("  ") || page.line2.contains("  "));
            }
        }
    }
    // A paragraph that an empty word starts still starts, at the next word.
    const auto withEmpty = TranscriptBuilder().words("One").word(nothing).paragraph().words("two").build();
    // Here "two" carries the paragraph mark itself, so it opens the second page; the layout with
    // the empty word must match this.
    const auto without = TranscriptBuilder().words("One").word("two").paragraph().build();
    EXPECT_EQ(linesOf(build(withEmpty)), linesOf(build(without)));
    EXPECT_EQ(linesOf(build(without)).size(), 2u);
}

// Words of the pages in order, speaker labels removed.
QStringList wordsOnPages(const std::vector<QVCaptionPage>& pages, const QStringList& labels) {
    QStringList words;
    for (const auto& page : pages) {
        for (QString line : {page.line1, page.line2}) {
            for (const auto& label : labels) {
                if (line.startsWith(label)) line.remove(0, label.size());
            }
            words += line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
    }
    return words;
}

// Random transcripts: every word lands on exactly one page, in order, and no line but a lone
// overlong word exceeds the line length.
TEST(CaptionPagesCreateTest, EveryWordIsPlacedExactlyOnce) {
    // "incomprehensibilities" is the only entry the check below lets stand past the line length.
    // Capitalised pairs such as "New York" and "Mary Ann", plus the four start words, exercise the
    // grouping rules.
    const QStringList vocabulary = {"a", "I", "to", "the", "and", "New", "York", "Mary", "Ann", "river,",
                                    "extraordinary", "went.", "why?", "yes!", "so", "incomprehensibilities",
                                    "we", "could", "go", "down", "really", "there;", "Smith", "over"};
    // A fixed seed makes all 300 rounds the same on every run, so a round number in the trace can
    // be replayed.
    QRandomGenerator random(12345);
    for (int round = 0; round < 300; ++round) {
        TranscriptBuilder builder;
        builder.startWords({"the", "and", "to", "a"});
        // There are 1 to 3 ranges, alternating Ann and Bob, each of 1 to 25 words lasting 100–499
        // ms. One word in ten is preceded by a 2500 ms gap and the rest by under 200 ms; about one
        // in twelve gets a paragraph mark.
        const int ranges = 1 + random.bounded(3);
        for (int r = 0; r < ranges; ++r) {
            builder.range(r % 2 ? "Bob" : "Ann");
            const int count = 1 + random.bounded(25);
            for (int w = 0; w < count; ++w) {
                builder.word(vocabulary[random.bounded(vocabulary.size())], 100 + random.bounded(400),
                             random.bounded(10) == 0 ? 2500 : random.bounded(200));
                if (random.bounded(12) == 0) builder.paragraph();
            }
        }
        const auto transcript = builder.build();
        // The expected order is the transcript's own, range by range, so a word moved out of order
        // fails as surely as a lost one.
        QStringList expected;
        for (const auto& range : transcript.ranges) {
            for (const auto& word : range.words) expected += word.name;
        }
        for (const QString mode : {"auto", "singleLineSentences"}) {
            SCOPED_TRACE(QString("round %1 mode %2").arg(round).arg(mode).toStdString());
            // "arrowsName" adds ">> ANN: " or ">> BOB: " in front of a range's words; wordsOnPages
            // strips these, so only transcript words are compared.
            const auto pages = build(transcript, mode, "arrowsName");
            EXPECT_EQ(wordsOnPages(pages, {">> ANN: ", ">> BOB: "}), expected);
            // Only auto mode keeps to the line length; singleLineSentences keeps a sentence on one
            // line however long, as the layout table shows.
            if (mode != "auto") continue;
            for (const auto& page : pages) {
                for (const auto& line : {page.line1, page.line2}) {
                    if (line.size() > kCaptionMaxCharsPerLine) {
                        EXPECT_TRUE(line.contains("incomprehensibilities")) << line.toStdString();
                    }
                }
            }
        }
    }
}

// Every page starts with its first word: not after it is heard, nor more than half a second
// before; it is on screen for some time, and not after the next page has started.
void expectPagesWithTheirWords(const std::vector<QVCaptionPage>& pages, const std::vector<ExportWord>& words) {
    // first indexes the word that should open page p, and adding each page's transcriptWordsCount
    // moves it to the next page's opening word. ASSERT_LT returns from this function on failure,
    // so words[first] is never read past the end. The final check demands that the counts cover
    // the whole list.
    size_t first = 0;
    for (size_t p = 0; p < pages.size(); ++p) {
        const auto& page = pages[p];
        ASSERT_LT(first, words.size());
        const int64_t heard = words[first].start;
        SCOPED_TRACE(QString("page %1 \"%2 / %3\" shown %4-%5, heard from %6")
                         .arg(p).arg(page.line1, page.line2).arg(page.start).arg(page.end).arg(heard)
                         .toStdString());
        EXPECT_LE(page.start, heard);
        EXPECT_GE(page.start, heard - kCaptionGapMs);
        // A page must stay on screen for a positive span and may not overlap the next page.
        EXPECT_LT(page.start, page.end);
        if (p + 1 < pages.size()) {
            EXPECT_LE(page.end, pages[p + 1].start);
        }
        first += page.transcriptWordsCount;
    }
    EXPECT_EQ(first, words.size());
}

// Random talk of quick and slow stretches, silences and paragraphs: however the fast pages are
// spread, every caption shows with its first word.
TEST(CaptionPagesCreateTest, EveryCaptionShowsWithItsFirstWord) {
    const QStringList vocabulary = {"ah", "where", "the", "entire", "thing", "went.", "so,", "we", "could", "go",
                                    "down", "really", "there", "Smith", "over", "yes!"};
    // The seed is fixed for replay. Each round has 10–69 words: about a third last 30–89 ms and
    // the rest 250–649 ms. About one gap in eight is a silence of 1–5 s, the others under 300 ms.
    QRandomGenerator random(2026);
    for (int round = 0; round < 200; ++round) {
        TranscriptBuilder builder;
        const int count = 10 + random.bounded(60);
        for (int w = 0; w < count; ++w) {
            const bool quick = random.bounded(3) == 0;
            const int64_t gap = random.bounded(8) == 0 ? 1000 + random.bounded(4000) : random.bounded(300);
            builder.word(vocabulary[random.bounded(vocabulary.size())], quick ? 30 + random.bounded(60) : 250 + random.bounded(400),
                         gap);
            if (random.bounded(10) == 0) builder.paragraph();
        }
        const auto transcript = builder.build();
        for (const QString mode : {"auto", "singleLineSentences"}) {
            SCOPED_TRACE(QString("round %1 mode %2").arg(round).arg(mode).toStdString());
            // With no range() call, the words are read from ranges[0], the list the page counts
            // are walked against.
            expectPagesWithTheirWords(build(transcript, mode), transcript.ranges[0].words);
        }
    }
}

// Speech at a steady pace: the words of `text`, `perSecond` of them a second, each heard for
// four fifths of its share, after `silenceMs` of silence.
void speak(TranscriptBuilder& builder, const QString& text, double perSecond, int64_t silenceMs = 0) {
    // share is the whole milliseconds per word, truncated. At 7 words a second it is 142, heard is
    // 113, and the 29 ms left comes as a gap before each following word. At 2.2 a second these are
    // 454, 363 and 91. The first word waits silenceMs instead.
    const auto share = static_cast<int64_t>(1000 / perSecond);
    const int64_t heard = share * 4 / 5;
    bool first = true;
    for (const auto& name : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        builder.word(name, heard, first ? silenceMs : share - heard);
        first = false;
    }
}

// One long sentence broken only by commas, against the short sentences of kCalmTalk, so quick talk
// fills pages with no sentence end to break at.
const QString kQuickTalk =
    "so the thing is we had the whole crew there by six and the light was going, so we shot the "
    "wide first and then the close ups, and by the time we got to the end of it everyone was tired "
    "but happy with what we had in the can.";
const QString kCalmTalk =
    "Then we went home. The next morning we looked at the rushes together, and I think that was "
    "when we knew we had something. It was quiet in the room. Nobody said much, but everyone "
    "stayed to the end.";

TEST(CaptionPagesCreateTest, CaptionsShowWithTheirWordsAtEveryPace) {
    struct PaceCase {
        const char* name;
        ExportTranscript transcript;
    };
    // Runs a script of speak calls on a fresh builder and returns its transcript, so each case
    // lists its stretches of speech in order.
    const auto talk = [](const std::function<void(TranscriptBuilder&)>& say) {
        TranscriptBuilder builder;
        say(builder);
        return builder.build();
    };
    // Paces of 6–7 words a second against 2.2–2.7, with silences from 300 ms to 20 s between
    // stretches. Pages of fast speech must never show after, or more than kCaptionGapMs before,
    // their first word, whatever follows them.
    const PaceCase cases[] = {
        {"quick speech followed by calm speech", talk([](TranscriptBuilder& b) {
             speak(b, kQuickTalk, 7);
             speak(b, kCalmTalk, 2.2);
         })},
        {"calm, quick, calm again", talk([](TranscriptBuilder& b) {
             speak(b, kCalmTalk, 2.2);
             speak(b, kQuickTalk, 7);
             speak(b, kCalmTalk, 2.2);
         })},
        {"a silence of a second and a half inside a page", talk([](TranscriptBuilder& b) {
             speak(b, kQuickTalk, 7);
             speak(b, "and then we went to the", 7);
             // The 1500 ms silence falls mid-sentence, where a pause starts no page, so it can
             // fall inside one page. That page must still start with its own first word.
             speak(b, "old mill to see it again.", 2.2, 1500);
             speak(b, kCalmTalk, 2.2);
         })},
        {"a break for music between stretches of speech", talk([](TranscriptBuilder& b) {
             speak(b, kCalmTalk, 2.5);
             speak(b, kQuickTalk, 6, 20000);
             speak(b, kCalmTalk, 2.5, 300);
         })},
        {"ordinary speech", talk([](TranscriptBuilder& b) {
             speak(b, kCalmTalk, 2.4);
             speak(b, kQuickTalk, 3.1, 400);
             speak(b, kCalmTalk, 2.7, 900);
         })},
    };
    for (const auto& c : cases) {
        for (const QString mode : {"auto", "singleLineSentences"}) {
            SCOPED_TRACE(QString("%1, mode %2").arg(c.name, mode).toStdString());
            expectPagesWithTheirWords(build(c.transcript, mode), c.transcript.ranges[0].words);
        }
    }
}

TEST(CaptionPagesCreateTest, APageKnowsItBeginsAParagraph) {
    // "Then" follows the first sentence's full stop and carries the paragraph mark. In both modes
    // it must open the second page, and only that page reports startsParagraph.
    const auto transcript = TranscriptBuilder()
                                .words("We went down to the river.")
                                .word("Then", 300, 200)
                                .paragraph()
                                .words("it rained all day long and we stayed in.")
                                .build();
    for (const QString mode : {"auto", "singleLineSentences"}) {
        SCOPED_TRACE(mode.toStdString());
        const auto pages = build(transcript, mode);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_FALSE(pages[0].startsParagraph);
        EXPECT_TRUE(pages[1].startsParagraph);
        EXPECT_TRUE(pages[1].line1.startsWith("Then"));
    }
}

}  // namespace
}  // namespace qv
