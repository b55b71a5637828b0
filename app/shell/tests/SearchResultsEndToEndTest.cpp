// Search results as a user keeps them open in the program's own window, against a service of the
// test's own: while the transcript changes under them (a range given to another speaker, the
// change undone and redone from the Edit menu), the rows show each hit's speaker as the
// transcript has it now.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "platform/ui/ViewTable.h"
#include "search/QVSearchViewController.h"
#include "speakers/SpeakerRangeHeaderView.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

constexpr const char* kRiverFile = "SEARCHRESULTS0000000000000000001";

// "The river was calm and slow that day." by Ann, then "Then the river rose fast." by Bob, a
// word every 600 ms.
DatabaseValue twoSpeakersOnTheRiver()
{
    const std::vector<const char*> names = {"The", "river", "was", "calm", "and", "slow", "that", "day.",
                                            "Then", "the", "river", "rose", "fast."};
    std::vector<DatabaseValue::Entry> words;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto start = static_cast<std::int64_t>(i) * 600;
        words.emplace_back("word" + std::to_string(i), DatabaseValue::object({{"name", names[i]},
                                                                              {"start", start},
                                                                              {"end", start + 580},
                                                                              {"status", 0},
                                                                              {"favorite", false},
                                                                              {"deleted", false},
                                                                              {"new_paragraph", false}}));
    }
    return DatabaseValue::object({
        {"words", DatabaseValue::map(std::move(words))},
        {"speakers", DatabaseValue::object({{"ann", DatabaseValue::object({{"name", "Ann"}, {"color", "purple"}, {"deleted", false}})},
                                            {"bob", DatabaseValue::object({{"name", "Bob"}, {"color", "blue"}, {"deleted", false}})}})},
        {"speaker_ranges", DatabaseValue::object({{"range0", DatabaseValue::object({{"speaker", "ann"}, {"start", 0}, {"deleted", false}})},
                                                  {"range1", DatabaseValue::object({{"speaker", "bob"}, {"start", 4800}, {"deleted", false}})}})},
    });
}

class SearchResultsEndToEnd : public ProgramOnService {
protected:
    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        openOnlyTranscript("search@example.com", kRiverFile, "River", twoSpeakersOnTheRiver(), 13);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitForIdle());
    }

    // Live speaker ranges as the service stores them.
    int storedRanges()
    {
        int live = 0;
        const DatabaseValue ranges = service->value(std::string("transcripts/") + kRiverFile + "/speaker_ranges");
        for (const auto entry : ranges.children())
            live += !entry.value.child("deleted").toBool();
        return live;
    }
};

TEST_F(SearchResultsEndToEnd, ResultsShowTheSpeakerAfterUndoAndRedo)
{
    TranscriptScreen& transcript = shell->transcriptScreen();
    shell->performAction("performFindPanelAction:", 1);
    search::QVSearchViewController& search = transcript.search();
    QTest::keyClicks(search.searchField(), "river");
    const QStringList found{"Ann: river was calm and slow", "Bob: Then the river rose fast."};
    ASSERT_TRUE(waitFor([&] { return shownSearchResults(search) == found; })) << shownSearchResults(search).join(" | ").toStdString();
    // Bob's range is given to Ann through the speaker menu of its header row: both hits are hers.
    auto* header = dynamic_cast<speakers::SpeakerRangeHeaderView*>(
        static_cast<ViewTable*>(transcript.tableWidget())->viewAtRow(2, true));
    ASSERT_NE(header, nullptr);
    QAction* ann = nullptr;
    for (QAction* action : header->menu()->actions())
        if (action->text() == "Ann")
            ann = action;
    ASSERT_NE(ann, nullptr);
    ann->trigger();
    ASSERT_TRUE(waitFor([&] { return storedRanges() == 1; }));
    const QStringList allAnn{"Ann: river was calm and slow", "Ann: Then the river rose fast."};
    EXPECT_TRUE(waitFor([&] { return shownSearchResults(search) == allAnn; })) << shownSearchResults(search).join(" | ").toStdString();

    // Undo gives the second hit back to Bob, redo to Ann again.
    choose("undo:");
    ASSERT_TRUE(waitFor([&] { return storedRanges() == 2; }));
    EXPECT_TRUE(waitFor([&] { return shownSearchResults(search) == found; })) << shownSearchResults(search).join(" | ").toStdString();
    ASSERT_TRUE(waitForIdle());
    QApplication::processEvents();
    EXPECT_TRUE(shell->window().grab().save(shots + "/search-results-after-undo.png"));
    choose("redo:");
    ASSERT_TRUE(waitFor([&] { return storedRanges() == 1; }));
    EXPECT_TRUE(waitFor([&] { return shownSearchResults(search) == allAnn; })) << shownSearchResults(search).join(" | ").toStdString();
    QApplication::processEvents();
    EXPECT_TRUE(shell->window().grab().save(shots + "/search-results-after-redo.png"));
}

}  // namespace
}  // namespace qv::shell
