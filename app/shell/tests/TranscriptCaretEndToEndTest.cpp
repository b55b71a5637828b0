// Clicks and typing in transcript lines that open with an emoji and its skin tone and go on in
// Arabic or Hebrew, in the program's window against a service of the test's own: wherever on
// the emoji a click falls in an open edit, the caret lands before it or after it, and a letter
// typed there leaves the emoji whole on screen and in the words the service stores. Screenshots
// go to QV_SCREENSHOT_DIR.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "model/QVSpeakerRange.h"
#include "model/QVWord.h"
#include "transcript-view/QVTextView.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qv::shell {
namespace {

constexpr const char* kFile = "CARETEMOJI000000000000000000001";
const QString kThumbs = QStringLiteral("👍🏽");

// Two speaker ranges, each opening with the emoji: one in Arabic, one in Hebrew, long enough to
// run over several lines.
DatabaseValue emojiBeforeRightToLeftWords()
{
    const std::vector<std::vector<std::string>> ranges = {
        {"مرحبا", "بالعالم", "هذا", "نص", "طويل", "في", "المقابلة", "كلها"},
        {"שלום", "עולם", "זה", "טקסט", "ארוך", "בראיון", "הזה", "כולו"},
    };
    std::vector<DatabaseValue::Entry> words;
    std::vector<DatabaseValue::Entry> speakerRanges;
    std::int64_t start = 0;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        speakerRanges.emplace_back("range" + std::to_string(r),
                                   DatabaseValue::object({{"speaker", "speaker0"}, {"start", start}, {"deleted", false}}));
        std::vector<std::string> names = {kThumbs.toStdString()};
        for (int repeat = 0; repeat < 4; ++repeat)
            names.insert(names.end(), ranges[r].begin(), ranges[r].end());
        for (const std::string& name : names) {
            words.emplace_back("word" + std::to_string(1000 + words.size()), DatabaseValue::object({{"name", name},
                                                                                                     {"start", start},
                                                                                                     {"end", start + 80},
                                                                                                     {"status", 0},
                                                                                                     {"favorite", false},
                                                                                                     {"deleted", false},
                                                                                                     {"new_paragraph", false}}));
            start += 100;
        }
    }
    return DatabaseValue::object({
        {"words", DatabaseValue::map(std::move(words))},
        {"speakers", DatabaseValue::object({{"speaker0", DatabaseValue::object({{"name", "Speaker 1"}, {"color", "purple"}, {"deleted", false}})}})},
        {"speaker_ranges", DatabaseValue::map(std::move(speakerRanges))},
    });
}

class TranscriptCaret : public ProgramOnService {
protected:
    AppDelegate& ad() { return shell->ad(); }

    // A double click as the window system delivers one: press, release, press, double click,
    // release.
    static void doubleClick(QWidget* view, const QPoint& at)
    {
        QTest::mouseClick(view, Qt::LeftButton, {}, at);
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        QTest::mouseDClick(view, Qt::LeftButton, {}, at);
        QTest::mouseRelease(view, Qt::LeftButton, {}, at);
    }

    void screenshot(const QString& name)
    {
        QApplication::processEvents();
        QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/" + name + ".png");
    }
};

TEST_F(TranscriptCaret, AClickOnAnEmojiBeforeRightToLeftWordsLandsBesideItAndALetterTypedLeavesItWhole)
{
    openOnlyTranscript("caret@example.com", kFile, "Emoji and right to left", emojiBeforeRightToLeftWords(), 66);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForIdle());
    const struct {
        const char* script;
        std::size_t word;
    } lines[] = {{"arabic", 0}, {"hebrew", 33}};
    QString typedWord;
    for (const auto& line : lines) {
        SCOPED_TRACE(line.script);
        const auto word = ad().words.at(line.word);
        ASSERT_EQ(word->name(), kThumbs);
        ASSERT_TRUE(word->speakerRange && word->speakerRange->textView);
        const qsizetype at = word->characterStart;
        QVTextView* row = word->speakerRange->textView;
        doubleClick(row, row->boundingRectForRange({at, kThumbs.size()}).center().toPoint());
        ASSERT_TRUE(waitFor([&] { return ad().isEditing && shell->window().focusWidget() == ad().currentTextView; }));
        // The row's view as the edit placed it.
        QVTextView* view = ad().currentTextView;
        ASSERT_EQ(view->model().string().mid(at, kThumbs.size()), kThumbs);
        const QRectF emoji = view->boundingRectForRange({at, kThumbs.size()});
        ASSERT_GT(emoji.width(), 4);

        // Every pixel across the emoji (those at its edges may show the blank beside it, outside
        // the edit): the caret before it or after it, never between it and its skin tone, and the
        // edit still open.
        for (int x = static_cast<int>(std::ceil(emoji.left())) + 1; x < std::floor(emoji.right()) - 1; ++x) {
            QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(x, static_cast<int>(emoji.center().y())));
            const TextRange caret = view->model().selectedRange();
            EXPECT_EQ(caret.length, 0) << "a click at " << x;
            EXPECT_TRUE(caret.location == at || caret.location == at + kThumbs.size())
                << "a click at " << x << " puts the caret at " << caret.location << " of the emoji at " << at;
            ASSERT_TRUE(ad().isEditing) << "a click at " << x;
        }
        // The right half of the emoji, where the line reads on to the left: the caret was put
        // between the emoji and its skin tone there.
        QTest::mouseClick(view, Qt::LeftButton, {}, QPointF(emoji.right() - emoji.width() / 4, emoji.center().y()).toPoint());
        const qsizetype caret = view->model().selectedRange().location;
        ASSERT_TRUE(caret == at || caret == at + kThumbs.size()) << caret;
        screenshot(QStringLiteral("caret-after-a-click-on-an-emoji-before-") + line.script);
        QTest::keyClick(shell->window().focusWidget(), Qt::Key_X);
        typedWord = caret == at ? QStringLiteral("x") + kThumbs : kThumbs + QStringLiteral("x");
        EXPECT_EQ(view->model().string().mid(at, typedWord.size()), typedWord);
        screenshot(QStringLiteral("a-letter-typed-beside-an-emoji-before-") + line.script);

        // Return saves the edit; one pressed soon after the last is held back, as a key bouncing.
        ASSERT_TRUE(waitFor([&] { return !ad().isBlockingReturnEnterKeyPress; }));
        QTest::keyClick(shell->window().focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return !ad().isEditing; }));
        EXPECT_TRUE(waitFor([&] { return QString::fromStdString(storedTranscript(*service, kFile)).contains(typedWord); }))
            << storedTranscript(*service, kFile);
        EXPECT_EQ(ad().words.at(line.word)->name(), typedWord);
    }
}

}  // namespace
}  // namespace qv::shell
