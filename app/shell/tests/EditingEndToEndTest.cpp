// Editing as a user reaches it, in the program's own window on an X display against a service of
// the test's own holding one short transcript of two speaker ranges: the Edit menu's Copy, Copy
// with Metadata, Paste, Cut and Select All on the words and in an inline edit, with the paste
// rules and their refusals; the three clean-ups; a double click that opens an edit; the toolbar's
// favourite button; the speaker-range controls strip and the grey band behind the ranges; the
// keys matched by the key rather than the character (Shift+]), and the files screen's keys.
// Each step is seen on screen or in the transcript as the service stores it.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "editing/QVEditingViewController.h"
#include "editing/QVKeyHandler.h"
#include "intake/QVFilesPendingTableView.h"
#include "intake/QVFilesPendingViewController.h"
#include "model/QVFile.h"
#include "model/QVSpeakerRange.h"
#include "model/QVWord.h"
#include "platform/media/tests/TestMedia.h"
#include "platform/rtdb/PushIdGenerator.h"
#include "platform/ui/ViewTable.h"
#include "speakers/SpeakerColorButton.h"
#include "speakers/SpeakerColorPopover.h"
#include "speakers/SpeakerPanelRow.h"
#include "speakers/SpeakerRangeControlsView.h"
#include "speakers/SpeakersPanelView.h"
#include "transcript-view/QVTextView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

constexpr const char* kFile = "EDITING0000000000000000000000001";
constexpr std::int64_t kSpacing = 600;

// "Every. Might the storm pass tonight." by Speaker 1, then "The river rose fast." by Speaker 2.
DatabaseValue shortTranscript()
{
    PushIdGenerator ids;
    const std::int64_t now = 1'765'000'100'000;
    const std::vector<const char*> names = {"Every.", "Might", "the", "storm", "pass", "tonight.",
                                            "The",    "river", "rose", "fast."};
    std::vector<DatabaseValue::Entry> words;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto start = static_cast<std::int64_t>(i) * kSpacing;
        words.emplace_back(ids.next(now), DatabaseValue::object({{"name", names[i]},
                                                                 {"start", start},
                                                                 {"end", start + kSpacing - 20},
                                                                 {"status", 0},
                                                                 {"favorite", false},
                                                                 {"deleted", false},
                                                                 {"new_paragraph", false}}));
    }
    const std::string ann = ids.next(now), bob = ids.next(now);
    std::vector<DatabaseValue::Entry> ranges;
    ranges.emplace_back(ids.next(now), DatabaseValue::object({{"speaker", ann}, {"start", 0}, {"deleted", false}}));
    ranges.emplace_back(ids.next(now),
                        DatabaseValue::object({{"speaker", bob}, {"start", 6 * kSpacing}, {"deleted", false}}));
    return DatabaseValue::object({
        {"words", DatabaseValue::map(std::move(words))},
        {"speakers", DatabaseValue::object({{ann, DatabaseValue::object({{"name", "Ann"}, {"color", "purple"}, {"deleted", false}})},
                                            {bob, DatabaseValue::object({{"name", "Bob"}, {"color", "blue"}, {"deleted", false}})}})},
        {"speaker_ranges", DatabaseValue::map(std::move(ranges))},
    });
}

class EditingEndToEnd : public ProgramOnService {
protected:
    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        std::string uid;
        service->signUp("editor@example.com", &uid);
        const QString media = QString::fromStdString(test::testMedia("sine10.mp3"));
        storeTranscribedFile(*service, uid, kFile, "Storm", media, shortTranscript());

        shell->window().resize(1400, 860);
        launchAndSignIn("editor@example.com", 1);
        if (HasFatalFailure())
            return;
        locateMedia(kFile, media);
    }

    AppDelegate& ad() { return shell->ad(); }
    std::string stored() { return storedTranscript(*service, kFile); }
    QWidget* keyHandler() { return shell->editingControls().keyHandler(); }

    void open()
    {
        openFromFilesList(kFile);
        ASSERT_TRUE(waitFor([&] {
            return ad().currentMode == 2 && !shell->window().isCoverShown() && ad().words.size() == 10 &&
                   ad().words.first()->speakerRange && ad().words.first()->speakerRange->textView;
        }));
        ASSERT_TRUE(waitForIdle());
    }

    std::shared_ptr<QVWord> word(const QString& name)
    {
        for (const auto& each : ad().words)
            if (each->name() == name)
                return each;
        return nullptr;
    }

    // Where `w` is drawn, in its row's text view.
    QPoint wordPoint(const std::shared_ptr<QVWord>& w)
    {
        return w->speakerRange->textView->boundingRectForRange({w->characterStart, w->name().size()}).center().toPoint();
    }

    // A click on the word `name`, which makes it current.
    void clickWord(const QString& name)
    {
        const auto w = word(name);
        ASSERT_TRUE(w && w->speakerRange && w->speakerRange->textView) << name.toStdString();
        QTest::mouseClick(w->speakerRange->textView, Qt::LeftButton, {}, wordPoint(w));
        ASSERT_TRUE(waitFor([&] { return ad().currentWord == w && !ad().selectionWordStart; })) << name.toStdString();
    }

    // A double click on the word `name`: an inline edit of it opens.
    void doubleClickWord(const QString& name)
    {
        const auto w = word(name);
        ASSERT_TRUE(w && w->speakerRange && w->speakerRange->textView) << name.toStdString();
        QVTextView* view = w->speakerRange->textView;
        doubleClick(view, wordPoint(w));
        ASSERT_TRUE(waitFor([&] { return ad().isEditing && shell->window().focusWidget() == ad().currentTextView; }))
            << name.toStdString();
    }

    // A double click as the window system delivers one: press, release, press, double click,
    // release.
    static void doubleClick(QWidget* view, const QPoint& at)
    {
        QTest::mouseClick(view, Qt::LeftButton, {}, at);
        QTest::mousePress(view, Qt::LeftButton, {}, at);
        QTest::mouseDClick(view, Qt::LeftButton, {}, at);
        QTest::mouseRelease(view, Qt::LeftButton, {}, at);
    }

    // A key with Ctrl, which a menu item of the same shortcut takes first.
    void shortcut(QWidget* to, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // The window's shortcuts answer only while it is the active window.
        shell->window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shell->window()));
        QTest::keyClick(to, key, modifiers);
    }

    // Presses `button` of the sheet that shows `message`.
    void answerSheet(const QString& message, const QString& button)
    {
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] { return (box = openMessageBox(&shell->window())) && box->text() == message; }))
            << message.toStdString();
        pressButton(box, button);
        ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) == nullptr; }));
    }

    // The text of the open edit's window.
    QString editedText()
    {
        QVTextView* view = ad().currentTextView;
        const TextRange window = view->model().editWindow();
        return view->model().string().mid(window.location, window.length);
    }

    void screenshot(const QString& name)
    {
        QApplication::processEvents();
        QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/" + name + ".png");
    }
};

TEST_F(EditingEndToEnd, EditMenuCopiesAndPastesWordsWithThePasteRules)
{
    open();
    clickWord("storm");
    choose("copy:");
    EXPECT_EQ(QApplication::clipboard()->text(), "storm");
    choose("copyWithMetadata:");
    EXPECT_EQ(QApplication::clipboard()->text(), "Ann [00:00:01]\nstorm");

    // Plain text replaces the current word as an edit of it, whitespace and line ends folded.
    QApplication::clipboard()->setText("  gale\n\tforce ");
    choose("paste:");
    ASSERT_TRUE(waitFor([&] { return stored() == "Every. Might the gale force pass tonight. The river rose fast."; }));

    // The edit resumes playback, as edits do; Space stops it.
    auto& player = shell->transcriptScreen().mainPlayer();
    ASSERT_TRUE(waitFor([&] { return player.rate() > 0; }));
    QTest::keyClick(keyHandler(), Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return player.rate() == 0; }));

    // Six words are refused with the sound and the sheet; nothing, and nothing but blanks, change
    // nothing; none of them starts playback.
    clickWord("river");
    const int beeps = shell->alerts().beepCount();
    QApplication::clipboard()->setText("one two three four five six");
    choose("paste:");
    answerSheet("Paste limit exceeded", "OK");
    EXPECT_EQ(shell->alerts().beepCount(), beeps + 1);
    QApplication::clipboard()->setText(QStringLiteral("many words\n").repeated(100'000));
    choose("paste:");
    answerSheet("Paste limit exceeded", "OK");
    EXPECT_EQ(shell->alerts().beepCount(), beeps + 2);
    for (const QString& nothing : {QString(), QStringLiteral(" \n\t ")}) {
        QApplication::clipboard()->setText(nothing);
        choose("paste:");
    }
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(stored(), "Every. Might the gale force pass tonight. The river rose fast.");
    EXPECT_EQ(player.rate(), 0);
    EXPECT_EQ(word("river"), ad().currentWord);

    // Five words on several lines are taken.
    QApplication::clipboard()->setText("the\nwater\nrose\nvery\nhigh");
    choose("paste:");
    ASSERT_TRUE(waitFor([&] {
        return stored() == "Every. Might the gale force pass tonight. The the water rose very high rose fast.";
    }));
}

TEST_F(EditingEndToEnd, DoubleClickOpensAnEditWhereSelectAllCutAndPasteKeepTheRules)
{
    open();
    // A double click on a word opens an edit of it, the caret after it.
    doubleClickWord("Might");
    EXPECT_EQ(editedText(), "Might");
    QVTextView* view = ad().currentTextView;
    const TextRange window = view->model().editWindow();
    EXPECT_EQ(view->model().selectedRange(), (TextRange{window.location + window.length, 0}));

    // Ctrl+A selects the edited words only; Ctrl+X takes them out to the clipboard.
    view->model().setSelectedRange({view->model().editWindow().location, 0});
    shortcut(shell->window().focusWidget(), Qt::Key_A);
    EXPECT_EQ(view->model().selectedRange(), view->model().editWindow());
    shortcut(shell->window().focusWidget(), Qt::Key_X);
    EXPECT_EQ(QApplication::clipboard()->text(), "Might");

    // Six words are refused with the sound and the sheet, nothing at all with the sound alone;
    // two lines come in as two words.
    const int beeps = shell->alerts().beepCount();
    QApplication::clipboard()->setText("one two three four five six");
    shortcut(shell->window().focusWidget(), Qt::Key_V);
    answerSheet("Paste limit exceeded", "OK");
    EXPECT_EQ(shell->alerts().beepCount(), beeps + 1);
    QApplication::clipboard()->setText("");
    choose("paste:");
    EXPECT_EQ(shell->alerts().beepCount(), beeps + 2);
    ASSERT_TRUE(ad().isEditing);
    QApplication::clipboard()->setText("Could\nthe");
    shortcut(ad().currentTextView, Qt::Key_V);
    EXPECT_EQ(editedText(), "Could the");
    // A blank may not open the edit: refused with the sound.
    ad().currentTextView->model().setSelectedRange({ad().currentTextView->model().editWindow().location, 0});
    QTest::keyClick(ad().currentTextView, Qt::Key_Space);
    EXPECT_EQ(shell->alerts().beepCount(), beeps + 3);
    screenshot("editing-pasted-into-an-edit");
    QTest::keyClick(ad().currentTextView, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !ad().isEditing; }));
    EXPECT_TRUE(waitFor([&] { return stored() == "Every. Could the the storm pass tonight. The river rose fast."; }))
        << stored();

    // A double click during an edit selects within it; it opens no second edit.
    doubleClickWord("river");
    doubleClick(ad().currentTextView, wordPoint(word("river")));
    EXPECT_TRUE(ad().isEditing);
    QTest::keyClick(ad().currentTextView, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !ad().isEditing; }));
    EXPECT_EQ(stored(), "Every. Could the the storm pass tonight. The river rose fast.");
}

TEST_F(EditingEndToEnd, FavouriteButtonAndTheThreeCleanUps)
{
    open();
    // The toolbar's star marks the current word a favourite, and Edit > Remove Favorite Ranges
    // takes every mark off after its sheet.
    clickWord("storm");
    shell->window().favoriteButton()->click();
    ASSERT_TRUE(waitFor([&] { return service->value(std::string("transcripts/") + kFile + "/words/" +
                                                    word("storm")->uuid.toStdString() + "/favorite").toBool(); }));
    choose("removeFavoriteRanges:");
    answerSheet("Are you sure you want to remove all favorite ranges on this file?", "Remove");
    ASSERT_TRUE(waitFor([&] { return !service->value(std::string("transcripts/") + kFile + "/words/" +
                                                     word("storm")->uuid.toStdString() + "/favorite").toBool(); }));

    // Remove Punctuation: Cancel leaves the words; Remove drops final full stops and lowers the
    // word after one.
    choose("removePunctuation:");
    answerSheet("Are you sure you want to remove all punctuation on this file?", "Cancel");
    EXPECT_EQ(stored(), "Every. Might the storm pass tonight. The river rose fast.");
    choose("removePunctuation:");
    answerSheet("Are you sure you want to remove all punctuation on this file?", "Remove");
    ASSERT_TRUE(waitFor([&] { return stored() == "Every might the storm pass tonight the river rose fast"; })) << stored();

    // Remove Speaker Ranges leaves one range, of the first speaker.
    ASSERT_EQ(ad().speakerRanges.size(), 2u);
    choose("removeSpeakerRanges:");
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = openMessageBox(&shell->window())) != nullptr; }));
    pressButton(box, box->buttons().front()->text());
    ASSERT_TRUE(waitFor([&] { return ad().speakerRanges.size() == 1; }));
    EXPECT_TRUE(waitFor([&] {
        int live = 0;
        const DatabaseValue ranges = service->value(std::string("transcripts/") + kFile + "/speaker_ranges");
        for (const auto entry : ranges.children())
            live += !entry.value.child("deleted").toBool();
        return live == 1;
    }));
}

TEST_F(EditingEndToEnd, SpeakerRangeControlsFollowTheCurrentWordOverTheGreyBand)
{
    open();
    auto& strip = shell->editingControls().speakerRangeStrip().controls();
    // In the middle of the first range: add and change-next, not change-current.
    clickWord("storm");
    ASSERT_TRUE(waitFor([&] { return strip.isVisible(); }));
    EXPECT_FALSE(strip.currentButton()->isVisible());
    EXPECT_TRUE(strip.addButton()->isVisible());
    EXPECT_TRUE(strip.nextButton()->isVisible());
    // Beside the word's line, left of the text column.
    const auto storm = word("storm");
    const QPoint wordAt = storm->speakerRange->textView->mapTo(&shell->window(), wordPoint(storm));
    const QRect stripAt(strip.mapTo(&shell->window(), QPoint(0, 0)), strip.size());
    EXPECT_LT(std::abs(stripAt.center().y() - wordAt.y()), 20) << stripAt.center().y() << " " << wordAt.y();
    EXPECT_LT(stripAt.right(), storm->speakerRange->textView->mapTo(&shell->window(), QPoint(0, 0)).x());
    screenshot("editing-speaker-range-controls");

    // The band: light grey behind the words, white beside it.
    auto& table = static_cast<ViewTable&>(*shell->transcriptScreen().tableWidget());
    const QImage window = QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).toImage();
    const QPoint viewport = table.viewport()->mapTo(&shell->window(), QPoint(0, 0));
    const int centre = viewport.x() + table.viewport()->width() / 2;
    const int y = storm->speakerRange->textView->mapTo(&shell->window(), QPoint(0, 0)).y() - 2;
    EXPECT_EQ(QColor(window.pixel(centre - 238, y)), QColor(240, 240, 240));
    EXPECT_EQ(QColor(window.pixel(centre + 238, y)), QColor(240, 240, 240));
    EXPECT_NE(QColor(window.pixel(centre - 250, y)), QColor(240, 240, 240));

    // The first word of the second range offers nothing; the strip's add button starts a range.
    clickWord("The");
    ASSERT_TRUE(waitFor([&] { return !strip.addButton()->isVisible(); }));
    clickWord("river");
    ASSERT_TRUE(waitFor([&] { return strip.addButton()->isVisible() && strip.currentButton()->isVisible(); }));
    EXPECT_FALSE(strip.nextButton()->isVisible());
    strip.addButton()->click();
    EXPECT_TRUE(waitFor([&] { return ad().speakerRanges.size() == 3; }));

    // The button's tooltip names the key that does the same, as it is pressed here.
    EXPECT_EQ(strip.addButton()->toolTip(), QString::fromUtf8("\u00C5dd speaker range\n(Ctrl+Return/Enter)"));
    clickWord("rose");
    shortcut(keyHandler(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return ad().speakerRanges.size() == 4; }));
}

TEST_F(EditingEndToEnd, KeysAreKnownByTheKeyOnTheTranscriptAndTheFilesScreen)
{
    // The files screen: Alt makes the remove button remove every pending file; Space plays the
    // pending file in the audio panel.
    const QString media = QString::fromStdString(test::testMedia("sine10.mp3"));
    shell->addPendingFilesFromURLs({QUrl::fromLocalFile(media)});
    QVFilesPendingViewController& pending = shell->pendingList();
    ASSERT_TRUE(waitFor([&] { return ad().filesPending.size() == 1 && pending.tableView()->count() == 1; }));
    pending.tableView()->clearSelection();
    ASSERT_TRUE(waitFor([&] { return !pending.removeFilesButton()->isEnabled(); }));
    pending.tableView()->setFocus();
    QWidget* focus = pending.tableView();
    QTest::keyPress(focus, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_TRUE(pending.removeFilesButton()->isEnabled());
    QTest::keyRelease(focus, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_FALSE(pending.removeFilesButton()->isEnabled());
    pending.tableView()->setCurrentRow(0);
    ASSERT_TRUE(waitFor([&] { return pending.audioPanelHeight() > 40.0; }));
    QTest::keyClick(pending.tableView(), Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return pending.audioConfigurationVC().player().rate() > 0; }));
    QTest::keyClick(pending.tableView(), Qt::Key_Space);
    EXPECT_TRUE(waitFor([&] { return pending.audioConfigurationVC().player().rate() == 0; }));

    // The transcript: Shift and the ] key, which types "}", wraps the word in square brackets.
    pending.tableView()->clearSelection();
    open();
    clickWord("storm");
    QKeyEvent shiftBracket(QEvent::KeyPress, Qt::Key_BraceRight, Qt::ShiftModifier, 35, 0x7d, 0, "}");
    QApplication::sendEvent(keyHandler(), &shiftBracket);
    ASSERT_TRUE(waitFor([&] { return stored() == "Every. Might the [storm] pass tonight. The river rose fast."; }))
        << stored();
    EXPECT_FALSE(ad().isEditing);
    // Alt and the F key favourite the word, whatever the key types: here a Russian layout's "а".
    clickWord("river");
    QKeyEvent altF(QEvent::KeyPress, 0x0410, Qt::AltModifier, 41, 0x6c1, 0, QString::fromUtf8("\u0430"));
    QApplication::sendEvent(keyHandler(), &altF);
    EXPECT_TRUE(waitFor([&] { return word("river")->favorite; }));
    // Ctrl+F is Find, which shows the search tab, and joins nothing.
    shortcut(keyHandler(), Qt::Key_F);
    EXPECT_TRUE(waitFor([&] { return preferences->integerForKey("QVRightPanelTabView") == 1; }));
    EXPECT_EQ(ad().words.size(), 10u);
}

// Records the key presses that reach a widget: those its child did not take.
class KeysThatPassBy final : public QObject {
public:
    explicit KeysThatPassBy(QWidget* parent) : parent_(parent) { parent->installEventFilter(this); }
    ~KeysThatPassBy() override { parent_->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent_ && event->type() == QEvent::KeyPress)
            ++count;
        return false;
    }

private:
    QWidget* parent_;
};

TEST_F(EditingEndToEnd, EveryKeyOfTheTranscriptsKeyTableIsTakenByTheTranscript)
{
    struct Row {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const std::vector<Row> table = {
        {"Ctrl+] plays faster", Qt::Key_BracketRight, ctrl, {}},
        {"] wraps in square brackets", Qt::Key_BracketRight, none, "]"},
        {"Ctrl+[ plays slower", Qt::Key_BracketLeft, ctrl, {}},
        {"[ wraps in square brackets", Qt::Key_BracketLeft, none, "["},
        {"Alt+F favours", Qt::Key_F, alt, {}},
        {"F starts an edit", Qt::Key_F, none, "f"},
        {"Ctrl+J joins", Qt::Key_J, ctrl, {}},
        {"J starts an edit", Qt::Key_J, none, "j"},
        {"Ctrl+R goes back 5 s", Qt::Key_R, ctrl, {}},
        {"Ctrl+Shift+R goes back 10 s", Qt::Key_R, ctrl | shift, {}},
        {"R starts an edit", Qt::Key_R, none, "r"},
        {"Return starts an edit", Qt::Key_Return, none, "\r"},
        {"Shift+Return breaks the paragraph", Qt::Key_Return, shift, "\r"},
        {"Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r"},
        {"Tab is swallowed", Qt::Key_Tab, none, "\t"},
        {"Space plays", Qt::Key_Space, none, " "},
        {"Alt+Space plays the selection", Qt::Key_Space, alt, " "},
        {"Backspace deletes", Qt::Key_Backspace, none, {}},
        {"Delete starts a deleting edit", Qt::Key_Delete, none, {}},
        {"Left", Qt::Key_Left, none, {}},
        {"Shift+Left selects", Qt::Key_Left, shift, {}},
        {"Right", Qt::Key_Right, none, {}},
        {"Shift+Right selects", Qt::Key_Right, shift, {}},
        {"Shift+Down lowercases", Qt::Key_Down, shift, {}},
        {"Alt+Down goes to the next range", Qt::Key_Down, alt, {}},
        {"Down goes to the next sentence", Qt::Key_Down, none, {}},
        {"Shift+Up capitalises", Qt::Key_Up, shift, {}},
        {"Shift+Alt+Up uppercases", Qt::Key_Up, shift | alt, {}},
        {"Alt+Up goes to the previous range", Qt::Key_Up, alt, {}},
        {"Up goes to the previous sentence", Qt::Key_Up, none, {}},
        {"a letter starts an edit", Qt::Key_A, none, "a"},
        {"a full stop goes on the word", Qt::Key_Period, none, "."},
    };
    open();
    KeysThatPassBy passed(keyHandler()->parentWidget());
    std::string refused;
    for (const Row& row : table) {
        // Each key from the same start: no edit open, playback stopped, a word current.
        if (ad().isEditing)
            shell->finishEditingIfNecessary();
        ad().viewServices->stopPlayback();
        const auto current = ad().words.at(std::min<std::size_t>(3, ad().words.size() - 1));
        QTest::mouseClick(current->speakerRange->textView, Qt::LeftButton, {}, wordPoint(current));
        ASSERT_TRUE(waitFor([&] { return ad().currentWord == current; })) << row.name;
        keyHandler()->setFocus();
        const int before = passed.count;
        QKeyEvent press(QEvent::KeyPress, row.key, row.modifiers, row.text);
        QApplication::sendEvent(keyHandler(), &press);
        if (!press.isAccepted() || passed.count != before)
            refused += std::string(row.name) + "; ";
    }
    if (ad().isEditing)
        shell->finishEditingIfNecessary();
    EXPECT_EQ(refused, "") << "keys of the table that the transcript did not take";
}

TEST_F(EditingEndToEnd, UndoingAParagraphBreakTakesItOffTheScreenAtOnce)
{
    open();
    clickWord("pass");
    QVTextView* row = word("pass")->speakerRange->textView;
    QTest::keyClick(keyHandler(), Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return word("pass")->newParagraph && row->model().string().contains('\n'); }));
    shortcut(keyHandler(), Qt::Key_Z);
    EXPECT_TRUE(waitFor([&] { return !word("pass")->newParagraph; }));
    EXPECT_TRUE(waitFor([&] {
        QVTextView* shown = word("pass")->speakerRange->textView;
        return shown && !shown->model().string().contains('\n');
    })) << word("pass")->speakerRange->textView->model().string().toStdString();
    // The undo's write goes at the end of its turn, and may still be on its way.
    EXPECT_TRUE(waitFor([&] {
        return !service->value(std::string("transcripts/") + kFile + "/words/" + word("pass")->uuid.toStdString() +
                               "/new_paragraph")
                    .toBool();
    }));
}

TEST_F(EditingEndToEnd, UndoAndRedoKeysStillReachTheTranscriptAfterASpeakerColourChange)
{
    open();
    doubleClickWord("storm");
    shortcut(ad().currentTextView, Qt::Key_A);
    QTest::keyClicks(ad().currentTextView, "calm");
    QTest::keyClick(ad().currentTextView, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return stored() == "Every. Might the calm pass tonight. The river rose fast."; }));

    // Ann's colour, through her colour button in the speakers panel and the chooser.
    auto* panel = static_cast<speakers::SpeakersPanelView*>(shell->transcriptScreen().speakersPanel());
    speakers::SpeakerPanelRow* annRow = nullptr;
    for (int i = 0; i < panel->numberOfRows(); ++i)
        if (panel->row(i) && panel->row(i)->speaker() && panel->row(i)->speaker()->name == "Ann")
            annRow = panel->row(i);
    ASSERT_NE(annRow, nullptr);
    QTest::mouseClick(annRow->colorButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return panel->colorPopover() && panel->colorPopover()->isVisible(); }));
    QTest::mouseClick(panel->colorPopover()->button(7), Qt::LeftButton);
    const auto ann = annRow->speaker();
    ASSERT_TRUE(waitFor([&] { return ann->color == "red"; }));
    ASSERT_TRUE(waitForIdle());

    // The keys go where the Edit menu goes: undo the colour, redo it, undo it, undo the edit,
    // though the menu was last looked at when there was nothing to redo.
    shell->window().validateAllMenus();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    shortcut(focus, Qt::Key_Z);
    EXPECT_TRUE(waitFor([&] { return ann->color == "purple"; }));
    shortcut(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return ann->color == "red"; }));
    shortcut(QApplication::focusWidget(), Qt::Key_Z);
    EXPECT_TRUE(waitFor([&] { return ann->color == "purple"; }));
    shortcut(QApplication::focusWidget(), Qt::Key_Z);
    EXPECT_TRUE(waitFor([&] { return stored() == "Every. Might the storm pass tonight. The river rose fast."; }));
    EXPECT_EQ(ann->color, "purple");
}

TEST_F(EditingEndToEnd, QuickPanelCommandsAndUndoKeepTheTranscriptOnScreenAndInStep)
{
    open();
    auto* panel = static_cast<QVEditingViewController*>(shell->editingControls().panel());
    // Click a word, a panel button, Ctrl+Z, over and over without waiting: every undo lands, the
    // row shows the words as they are, and the transcript stays on screen.
    for (int round = 0; round < 3; ++round) {
        clickWord("Might");
        QTest::mouseClick(panel->button(QVEditingViewController::kTagUppercaseAll), Qt::LeftButton);
        ASSERT_EQ(word("MIGHT"), ad().currentWord) << round;
        shortcut(keyHandler(), Qt::Key_Z);
        ASSERT_EQ(ad().currentMode, 2) << round;
        ASSERT_TRUE(word("Might")) << round;
    }
    ASSERT_TRUE(waitFor([&] { return stored() == "Every. Might the storm pass tonight. The river rose fast."; })) << stored();
    QVTextView* row = word("Might")->speakerRange->textView;
    EXPECT_TRUE(waitFor([&] { return row->model().string().startsWith("Every. Might the storm"); }))
        << row->model().string().toStdString();

    // Alt+Up goes to the start of the range, and the highlight covers the word there. (From a
    // stopped player standing at the word clicked: while playing, Alt+Up judges by the playhead,
    // which on a loaded machine may not have reached the click yet.)
    ad().viewServices->stopPlayback();
    clickWord("pass");
    ASSERT_TRUE(waitFor([&] { return shell->transcriptScreen().mainPlayer().currentMilliseconds() == word("pass")->start; }));
    QTest::keyClick(keyHandler(), Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return ad().currentWord == word("Every."); }));
    EXPECT_TRUE(waitFor([&] {
        QVTextView* shown = word("Every.")->speakerRange->textView;
        const TextRange lit = shown->highlightedRange();
        return shown->model().string().mid(lit.location, lit.length) == "Every.";
    }));
    EXPECT_EQ(ad().currentMode, 2);
}

TEST_F(EditingEndToEnd, AnEditOpenWhenAnotherComputerDeletesTheFileEndsUnsavedWithASentence)
{
    open();
    doubleClickWord("storm");
    QTest::keyClicks(ad().currentTextView, "Zzz");
    ASSERT_TRUE(editedText().contains("Zzz")) << editedText().toStdString();

    // The other computer marks the file deleted, as its status pop-up does.
    service->serviceWrite(std::string("files/") + kFile + "/deleted", DatabaseValue(std::int64_t{1'765'000'200'000}));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = openMessageBox(&shell->window())) != nullptr; }));
    EXPECT_EQ(box->text(), "\u201cStorm\u201d was deleted on another computer.");
    EXPECT_EQ(box->informativeText(), "The edit you were typing was not saved.");
    EXPECT_FALSE(ad().isEditing);
    EXPECT_EQ(ad().currentFile, nullptr);
    EXPECT_EQ(ad().currentMode, 1);
    screenshot("editing-file-deleted-elsewhere");

    // Return, which would have finished the edit, answers the sheet. The entry that says this
    // computer has the file open goes after anything the edit could have sent, so once it has
    // gone the transcript as stored is final.
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == box && QApplication::focusWidget(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) == nullptr; }));
    ASSERT_TRUE(waitFor([&] { return service->value(std::string("files/") + kFile + "/users_online").isNull(); }));
    EXPECT_EQ(stored(), "Every. Might the storm pass tonight. The river rose fast.");
    const DatabaseValue words = service->value(std::string("transcripts/") + kFile + "/words");
    for (const auto entry : words.children())
        EXPECT_FALSE(QString::fromStdString(entry.value.child("name").toString()).contains("Zzz")) << entry.key;
}

}  // namespace
}  // namespace qv::shell
