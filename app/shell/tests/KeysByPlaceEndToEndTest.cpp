// The keys the key table names by their place on the keyboard act by that place whatever the
// layout: with a word selected, the key in the "[" place wraps it in brackets on a US layout
// ("["), a German one ("ü") and a French one, where it is the dead circumflex. The key reaches
// the program as the X server sends it, before the input method, and as Qt delivers each
// layout's key event; no accent is left to turn the next letter into another.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "model/QVWord.h"
#include "platform/media/tests/TestMedia.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

constexpr const char* kFile = "KEYSBYPLACE000000000000000000001";
// The X key code of the "[" place.
constexpr quint8 kLeftBracketPlace = 34;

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

}  // namespace
}  // namespace qv::shell
