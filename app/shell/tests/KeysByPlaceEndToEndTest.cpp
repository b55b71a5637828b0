// The keys the key table names by their place on the keyboard act by that place whatever the
// layout: with a word selected, the key in the "[" place wraps it in brackets on a US layout
// ("["), a German one ("ü") and a French one, where it is the dead circumflex. The key reaches
// the program as the X server sends it, before the input method, and as Qt delivers each
// layout's key event; no accent is left to turn the next letter into another. The key is taken
// that way only in the transcript's own window with no menu open, no composition pending and no
// Control held.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "app/shell/tests/XKeyboard.h"
#include "model/QVWord.h"
#include "platform/media/tests/TestMedia.h"
#include "transcript-view/TranscriptTransport.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

constexpr const char* kFile = "KEYSBYPLACE000000000000000000001";
// The X key codes of the "[" and "]" places.
constexpr quint8 kLeftBracketPlace = 34;
constexpr quint8 kRightBracketPlace = 35;

class KeysByPlace : public ProgramOnService {
protected:
    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        std::string uid;
        service->signUp("keys@example.com", &uid);
        storeTranscribedFile(*service, uid, kFile, "Fox", QString::fromStdString(test::testMedia("sine10.mp3")),
                             oneRangeTranscript({"the", "quick", "brown", "fox", "jumps"}, 500, "Ann"));
        shell->window().resize(1400, 860);
        launchAndSignIn("keys@example.com", 1);
        if (HasFatalFailure())
            return;
        locateMedia(kFile, QString::fromStdString(test::testMedia("sine10.mp3")));
        openFromFilesList(kFile);
        ASSERT_FALSE(HasFatalFailure());
        AppDelegate& ad = shell->ad();
        ASSERT_TRUE(waitFor([&] { return ad.currentMode == 2 && !shell->window().isCoverShown() && ad.words.size() == 5; }));
    }

    // Selects "fox" and gives the keys to the key handler.
    void selectFox()
    {
        AppDelegate& ad = shell->ad();
        const auto fox = ad.words.at(3);
        QVTextView* text = fox->speakerRange->textView;
        ASSERT_NE(text, nullptr);
        QTest::mouseClick(text, Qt::LeftButton, {},
                          text->boundingRectForRange({static_cast<qsizetype>(fox->characterStart), 2}).center().toPoint());
        ASSERT_TRUE(waitFor([&] {
            return ad.currentWord == fox && shell->window().focusWidget() == shell->editingControls().keyHandler();
        }));
    }

    std::string foxStored() { return service->value("transcripts/" + std::string(kFile) + "/words/word3/name").toString(); }

    // The key in `place` as the X server sends it for `window`, with the modifiers `state`, handed
    // to the program's native filters: whether one of them took it.
    static bool taken(quint8 place, xcb_window_t window, quint16 state = 0)
    {
        xcb_key_press_event_t press{};
        press.response_type = XCB_KEY_PRESS;
        press.detail = place;
        press.event = window;
        press.state = state;
        qintptr result = 0;
        return QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &press, &result);
    }

    QMenu* editMenu()
    {
        for (QAction* menu : shell->window().menuBar()->actions())
            if (menu->text().remove('&') == "Edit")
                return menu->menu();
        return nullptr;
    }
};

TEST_F(KeysByPlace, TheKeyInTheBracketPlaceWrapsOnEveryLayout)
{
    AppDelegate& ad = shell->ad();
    const struct {
        const char* layout;
        Qt::Key key;
        quint32 keysym;
        const char* text;
    } layouts[] = {
        {"US", Qt::Key_BracketLeft, 0x5b, "["},
        {"German", Qt::Key_Udiaeresis, 0xfc, "\u00FC"},
        {"French", Qt::Key_Dead_Circumflex, 0xfe52, "^"},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.layout);
        // As the X server sends the key, before any input method can keep it.
        selectFox();
        xcb_key_press_event_t press{};
        press.response_type = XCB_KEY_PRESS;
        press.detail = kLeftBracketPlace;
        press.event = static_cast<xcb_window_t>(shell->window().winId());
        xcb_key_release_event_t release = press;
        release.response_type = XCB_KEY_RELEASE;
        qintptr result = 0;
        ASSERT_TRUE(QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &press, &result));
        ASSERT_TRUE(QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &release, &result));
        ASSERT_TRUE(waitFor([&] { return foxStored() == "[fox]"; })) << foxStored();
        EXPECT_FALSE(ad.isEditing);
        // The next letter is a letter: it starts an edit of the selection, unaccented.
        QTest::keyClick(shell->window().focusWidget(), Qt::Key_Z, Qt::NoModifier);
        ASSERT_TRUE(waitFor([&] { return ad.isEditing; }));
        EXPECT_EQ(ad.editingText, "z");
        QTest::keyClick(shell->window().focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !ad.isEditing; }));
        shell->performAction("undo:", 0);
        ASSERT_TRUE(waitFor([&] { return foxStored() == "fox"; })) << foxStored();

        // As Qt delivers the layout's key where no input method keeps it.
        selectFox();
        QKeyEvent event(QEvent::KeyPress, layout.key, Qt::NoModifier, kLeftBracketPlace, layout.keysym, 0,
                        QString::fromUtf8(layout.text));
        QApplication::sendEvent(shell->window().focusWidget(), &event);
        ASSERT_TRUE(waitFor([&] { return foxStored() == "[fox]"; })) << foxStored();
        EXPECT_FALSE(ad.isEditing);
        shell->performAction("undo:", 0);
        ASSERT_TRUE(waitFor([&] { return foxStored() == "fox"; })) << foxStored();
    }
}

TEST_F(KeysByPlace, TheKeysAreLeftToMenusInputMethodsOtherWindowsAndShortcuts)
{
    selectFox();
    const auto window = static_cast<xcb_window_t>(shell->window().winId());
    QWidget other;
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(waitFor([&] { return other.isVisible(); }));
    QWidget* keys = shell->editingControls().keyHandler();
    const struct {
        const char* situation;
        std::function<void()> begin;
        xcb_window_t window;
        quint16 state;
        std::function<void()> end;
    } situations[] = {
        {"the Edit menu open",
         [&] {
             editMenu()->popup(shell->window().mapToGlobal(QPoint(40, 40)));
             EXPECT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
         },
         window, 0,
         [&] { editMenu()->close(); }},
        {"a composition pending",
         [&] {
             QInputMethodEvent composing(QStringLiteral("ni"), {});
             QApplication::sendEvent(keys, &composing);
         },
         window, 0,
         [&] {
             QInputMethodEvent cancelled;
             QApplication::sendEvent(keys, &cancelled);
         }},
        {"Control held", [] {}, window, XCB_MOD_MASK_CONTROL, [] {}},
        {"another window", [] {}, static_cast<xcb_window_t>(other.winId()), 0, [] {}},
    };
    for (const auto& situation : situations) {
        SCOPED_TRACE(situation.situation);
        situation.begin();
        for (quint8 place : {kLeftBracketPlace, kRightBracketPlace})
            EXPECT_FALSE(taken(place, situation.window, situation.state));
        situation.end();
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(foxStored(), "fox");
    }
    // Nothing open and nothing composing: the filter takes the key again.
    EXPECT_TRUE(taken(kRightBracketPlace, window));
    ASSERT_TRUE(waitFor([&] { return foxStored() == "[fox]"; })) << foxStored();
    shell->performAction("undo:", 0);
    ASSERT_TRUE(waitFor([&] { return foxStored() == "fox"; })) << foxStored();
}

// Pressed on the X display, Control with the "]" key steps the playback rate up and with "[" down,
// and the key in the "[" place with the Edit menu open goes to the menu, leaving the word alone.
TEST_F(KeysByPlace, PressedOnTheDisplayControlBracketStepsTheRateAndAnOpenMenuKeepsTheKey)
{
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.usable());
    selectFox();
    ASSERT_TRUE(keyboard.focusWindowOf(QCoreApplication::applicationPid()));
    ASSERT_TRUE(waitFor([&] { return shell->window().isActiveWindow(); }));
    auto rate = [&] { return preferences->integerForKey(transcript::TranscriptTransport::kPlaybackRateKey); };
    const auto before = rate();
    keyboard.press(XKeyboard::Key::RightBracket, true);
    ASSERT_TRUE(waitFor([&] { return rate() == before + transcript::TranscriptTransport::kRateStepPercent; })) << rate();
    keyboard.press(XKeyboard::Key::LeftBracket, true);
    ASSERT_TRUE(waitFor([&] { return rate() == before; })) << rate();
    EXPECT_EQ(foxStored(), "fox");

    QMenu* menu = editMenu();
    ASSERT_NE(menu, nullptr);
    menu->popup(shell->window().mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    keyboard.press(XKeyboard::Key::LeftBracket);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(foxStored(), "fox");
    menu->close();
}

}  // namespace
}  // namespace qv::shell
