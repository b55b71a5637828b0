/*
 * Tests for TextViewModel covering the edit window and its hooks, selection clamping, stored
 * attribute runs, temporary foreground colours, the processing hook and the record of text
 * changes. Most later tests apply a table of named steps to one model in order, so each step acts
 * on the text the earlier ones left. After each step they compare the model with a vector that
 * holds one value per character and is updated by hand beside it. Every failure message carries
 * the step's label. The last test checks that takeTextChange reports only what changed since the
 * previous take.
 */
#include "platform/ui/TextViewModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace qv {
namespace {

// A model with an edit window [lower, length - upper) and hooks in the shape the transcript
// text view gives them: changes only inside the window, selections clamped into it.
class Windowed : public ::testing::Test {
protected:
    // The text has 17 characters, so locks of 5 and 5 leave the window at location 5 with length
    // 17 - 5 - 5 = 7.
    Windowed()
    {
        model.setString("0123456789abcdefg");
        model.setEditable(true);
        model.setCharacterLocks(5, 5);  // window [5, 12)
        // The hook records every replacement it is asked about, including refused ones, and allows
        // a change only if the whole range lies inside the current window.
        model.setShouldChangeText([this](TextRange range, const QString& replacement) {
            asked.push_back(replacement);
            const TextRange window = model.editWindow();
            return range.location >= window.location && range.location + range.length <= window.location + window.length;
        });
    }

    // Each test gets a fresh fixture, so these members start from the state the constructor sets.
    TextViewModel model;
    // Holds the replacements in the order the should-change hook saw them.
    std::vector<QString> asked;
};

TEST_F(Windowed, ChangesPassTheHookAndRefusedOnesChangeNothing)
{
    // Location 2 is before the window start of 5, so the hook refuses the change; the string stays
    // the same, but the hook was still asked.
    EXPECT_FALSE(model.insertText("X", {2, 1}));
    EXPECT_EQ(model.string(), "0123456789abcdefg");
    // This replaces "67" at [6, 8), which lies inside [5, 12), and afterwards the caret sits after
    // the inserted text, at 6 + 2 = 8.
    EXPECT_TRUE(model.insertText("XY", {6, 2}));
    EXPECT_EQ(model.string(), "012345XY89abcdefg");
    EXPECT_EQ(model.selectedRange(), (TextRange{8, 0}));
    EXPECT_EQ(asked, (std::vector<QString>{"X", "XY"}));
    // The upper lock counts from the end, so the window follows a change of length.
    EXPECT_TRUE(model.insertText("ZZZ", {7, 0}));
    // The length is now 20, so the window length is 20 - 5 - 5 = 10 while its start stays at 5.
    EXPECT_EQ(model.editWindow(), (TextRange{5, 10}));

    // When the model is not editable, insertText refuses even a range inside the window, as well
    // as one beyond the text's end at 40.
    model.setEditable(false);
    EXPECT_FALSE(model.insertText("Q", {6, 0}));
    EXPECT_FALSE(model.insertText("Q", {40, 0}));
}

TEST_F(Windowed, SelectionHooksClampAndReport)
{
    int reports = 0;
    model.setDidChangeSelection([&] { ++reports; });
    // The clamp for {0, 100} gives start = clamp(0, 5, 12) = 5 and end = clamp(100, 5, 12) = 12,
    // so the result is {5, 7}.
    model.setWillChangeSelection([this](TextRange, TextRange proposed) {
        const TextRange window = model.editWindow();
        const qsizetype start = std::clamp(proposed.location, window.location, window.location + window.length);
        const qsizetype end = std::clamp(proposed.location + proposed.length, start, window.location + window.length);
        return TextRange{start, end - start};
    });
    model.setSelectedRange({0, 100});
    EXPECT_EQ(model.selectedRange(), (TextRange{5, 7}));
    // The same request clamps to the same range, so the selection does not move and the did-change
    // hook is not called a second time.
    model.setSelectedRange({0, 100});
    EXPECT_EQ(reports, 1);  // no move, no report
    // selectAll also goes through the will-change hook, so it is clamped into the window as well.
    model.selectAll();
    EXPECT_EQ(model.selectedRange(), (TextRange{5, 7}));
    // With a negative lower lock the model reports no edit window.
    model.setCharacterLocks(-1, 3);
    EXPECT_FALSE(model.hasEditWindow());
    // Once the clamping hook is cleared, selectAll covers all 17 characters.
    model.setWillChangeSelection({});
    model.selectAll();
    EXPECT_EQ(model.selectedRange(), (TextRange{0, 17}));
}

TEST(TextViewModel, AttributeRunsFollowEditsAndTemporaryColoursStayApart)
{
    TextViewModel model;
    model.setString("hello world");
    // Red on [0, 5) and yellow on [3, 8) cut the text at 3, 5 and 8, which gives four runs: red,
    // red on yellow, yellow, and plain.
    model.setForeground({0, 5}, QColor(Qt::red));
    model.setBackground({3, 5}, QColor(Qt::yellow));
    auto runs = model.attributeRuns();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].range, (TextRange{0, 3}));
    EXPECT_EQ(runs[1].range, (TextRange{3, 2}));
    EXPECT_EQ(runs[1].attributes.foreground, QColor(Qt::red));
    EXPECT_EQ(runs[1].attributes.background, QColor(Qt::yellow));

    // A programmatic replacement takes the attributes of the first replaced character.
    model.replaceCharacters({0, 1}, "HH");
    EXPECT_EQ(model.attributesAt(1).foreground, QColor(Qt::red));
    // The new "HH" takes red with no background from "h", so the first run grows to [0, 4) and red
    // on yellow moves to [4, 6).
    EXPECT_EQ(model.attributeRuns().front().range, (TextRange{0, 4}));
    EXPECT_EQ(model.attributeRuns().at(1).range, (TextRange{4, 2}));
    // Typed text takes the typing attributes.
    model.setEditable(true);
    model.setTypingAttributes({QColor(Qt::blue), std::nullopt, std::nullopt});
    // Inserting at the end with typing attributes of blue foreground adds a one-character blue run
    // at 12.
    model.insertText("!", {model.length(), 0});
    EXPECT_EQ(model.attributesAt(model.length() - 1).foreground, QColor(Qt::blue));
    EXPECT_EQ(model.attributeRuns().back().range, (TextRange{model.length() - 1, 1}));
    // Clearing the background everywhere leaves red on "HHello" [0, 6), plain " world" [6, 12) and
    // the blue "!", so neighbouring runs with equal attributes merge.
    model.setBackground({0, model.length()}, std::nullopt);
    EXPECT_EQ(model.attributeRuns().front().range, (TextRange{0, 6}));
    EXPECT_EQ(model.attributeRuns().at(1).range, (TextRange{6, 6}));

    // A temporary colour is stored apart from the character's own attributes, so attributesAt
    // still reports red.
    model.setTemporaryForeground({0, 2}, QColor(Qt::green));
    EXPECT_EQ(model.temporaryForegroundAt(1), QColor(Qt::green));
    EXPECT_EQ(model.attributesAt(1).foreground, QColor(Qt::red));
    model.removeTemporaryForeground({0, 2});
    EXPECT_FALSE(model.temporaryForegroundAt(1).has_value());
    // A range that reaches past the end of the text is not clipped; nothing is coloured.
    model.setTemporaryForeground({0, 200}, QColor(Qt::green));  // outside the text: ignored
    EXPECT_FALSE(model.temporaryForegroundAt(0).has_value());
}

// The temporary colours, kept as runs, follow every edit as a colour per character would: the
// characters after a change keep theirs, new characters have none, and the runs stay in order,
// apart, and one per stretch of a colour.
TEST(TextViewModel, TemporaryColoursFollowEditsAsEachCharacterWould)
{
    TextViewModel model;
    model.setString("the harvest came in late that year");
    model.setEditable(true);
    // Mirrors the model with one optional colour per character, starting with none.
    std::vector<std::optional<QColor>> expected(static_cast<std::size_t>(model.length()));
    const QColor green(Qt::green);
    const QColor blue(Qt::blue);
    auto colour = [&](TextRange range, const std::optional<QColor>& c) {
        if (c)
            model.setTemporaryForeground(range, *c);
        else
            model.removeTemporaryForeground(range);
        std::fill_n(expected.begin() + range.location, range.length, c);
    };
    // Mirrors an edit by dropping the replaced characters' colours and inserting one empty colour
    // for each new character.
    auto replace = [&](TextRange range, const QString& text) {
        model.replaceCharacters(range, text);
        const auto at = expected.begin() + range.location;
        expected.erase(at, at + range.length);
        expected.insert(expected.begin() + range.location, static_cast<std::size_t>(text.size()), std::nullopt);
    };
    // The steps run in order on the same model, so each range refers to the text left by the step
    // before it. For example, typing "so " at 0 moves green [4, 11) to [7, 14), and then typing
    // "x" at 10 splits it into green [7, 10) and [11, 15).
    const struct {
        const char* what;
        std::function<void()> step;
    } steps[] = {
        {"a word coloured", [&] { colour({4, 7}, green); }},
        {"text typed before it", [&] { replace({0, 0}, QStringLiteral("so ")); }},
        {"a letter typed inside it", [&] { replace({10, 0}, QStringLiteral("x")); }},
        {"a replacement across its start", [&] { replace({5, 4}, QStringLiteral("ab")); }},
        {"the next word in the same colour, touching", [&] { colour({14, 5}, green); }},
        {"another colour inside", [&] { colour({15, 2}, blue); }},
        {"part of it taken off", [&] { colour({8, 3}, std::nullopt); }},
        {"the coloured text deleted", [&] { replace({6, 10}, QString()); }},
        {"a run after one of its colour", [&] { colour({0, 2}, green), colour({2, 2}, green); }},
        {"a run before one of its colour", [&] { colour({6, 2}, blue), colour({4, 2}, blue); }},
        {"all of it coloured at once", [&] { colour({0, model.length()}, blue); }},
    };
    for (const auto& [what, step] : steps) {
        step();
        // The length check comes first, so the per-character loop never indexes past the end of
        // the expected vector.
        ASSERT_EQ(static_cast<qsizetype>(expected.size()), model.length()) << what;
        for (qsizetype i = 0; i < model.length(); ++i)
            ASSERT_EQ(model.temporaryForegroundAt(i), expected[static_cast<std::size_t>(i)]) << what << ", character " << i;
        const ColorRun* previous = nullptr;
        // Besides matching per character, the runs must be non-empty and non-overlapping. Two
        // touching runs of one colour count as a failure, because they would be one stretch split
        // in two.
        for (const ColorRun& run : model.temporaryForegroundRuns()) {
            EXPECT_GT(run.range.length, 0) << what;
            if (previous) {
                const qsizetype end = previous->range.location + previous->range.length;
                EXPECT_GE(run.range.location, end) << what;
                EXPECT_FALSE(run.range.location == end && run.color == previous->color) << what << ": two runs of a stretch";
            }
            previous = &run;
        }
    }
    // The last step colours the whole text blue, which must leave exactly one run.
    EXPECT_EQ(model.temporaryForegroundRuns().size(), 1u);
    // Setting a new string drops every temporary colour.
    model.setString("new text");
    EXPECT_TRUE(model.temporaryForegroundRuns().empty());
}

// The runs, once worked out, are kept through edits rather than worked out again: after each
// edit they are those the characters' own attributes make, one per stretch, in order, none empty.
TEST(TextViewModel, AttributeRunsKeptThroughEditsAreThoseOfTheCharacters)
{
    TextViewModel model;
    model.setString("the harvest came in late that year");
    model.setEditable(true);
    // Both typing attribute sets give a foreground only and leave the other attributes empty.
    const TextAttributes red{QColor(Qt::red), std::nullopt, std::nullopt};
    const TextAttributes blue{QColor(Qt::blue), std::nullopt, std::nullopt};
    model.setForeground({4, 7}, QColor(Qt::red));
    model.setBackground({20, 4}, QColor(Qt::yellow));
    auto type = [&](const TextAttributes& attributes, TextRange range, const QString& text) {
        model.setTypingAttributes(attributes);
        ASSERT_TRUE(model.insertText(text, range));
    };
    const struct {
        const char* what;
        std::function<void()> step;
    } steps[] = {
        {"a letter typed inside a run of other attributes", [&] { type(blue, {6, 0}, "x"); }},
        {"a letter typed at the start of the text", [&] { type(red, {0, 0}, "a"); }},
        {"a letter typed at the end of the text", [&] { type({}, {model.length(), 0}, "z"); }},
        {"a letter of the run's own attributes at its end", [&] { type(red, {13, 0}, "r"); }},
        {"a replacement across two runs' meeting", [&] { type({}, {10, 5}, "mn"); }},
        {"the typed letter deleted", [&] { type({}, {7, 1}, QString()); }},
        {"a deletion joining two runs of one kind", [&] { type({}, {5, 4}, QString()); }},
        {"a programmatic replacement", [&] { model.replaceCharacters({2, 3}, "QRSTU"); }},
        {"a run's whole text deleted", [&] { type({}, {18, 5}, QString()); }},
        {"the selection moved, nothing else", [&] { model.setSelectedRange({3, 2}); }},
        {"everything deleted", [&] { type({}, {0, model.length()}, QString()); }},
        {"a letter typed in the empty text", [&] { type(blue, {0, 0}, "b"); }},
    };
    for (const auto& [what, step] : steps) {
        // Asking for the runs before each step makes the model work them out first, so the step
        // checks that the stored runs are updated by the edit and not just recomputed.
        model.attributeRuns();
        step();
        std::vector<AttributeRun> expected;
        // Builds the expected runs from the per-character attributes by extending the last run
        // while the attributes are equal and starting a new run when they differ.
        for (qsizetype i = 0; i < model.length(); ++i) {
            const TextAttributes attributes = model.attributesAt(i);
            if (!expected.empty() && expected.back().attributes == attributes)
                ++expected.back().range.length;
            else
                expected.push_back({{i, 1}, attributes});
        }
        const std::vector<AttributeRun>& runs = model.attributeRuns();
        ASSERT_EQ(runs.size(), expected.size()) << what;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].range, expected[i].range) << what << ", run " << i;
            EXPECT_EQ(runs[i].attributes, expected[i].attributes) << what << ", run " << i;
        }
    }
}

// The stored attributes, kept as runs, are after every edit and change of attributes what one
// set of attributes per character would be: checked against such a list kept beside the model,
// with edits and changes falling on the meeting of two runs, inside one, and across several.
TEST(TextViewModel, StoredAttributesFollowEditsAsEachCharacterWould)
{
    TextViewModel model;
    model.setString("the harvest came in late that year");
    model.setEditable(true);
    // Starts every character with default attributes, matching a freshly set string.
    std::vector<TextAttributes> expected(static_cast<std::size_t>(model.length()));
    const QColor red(Qt::red);
    const QColor blue(Qt::blue);
    const QColor yellow(Qt::yellow);
    auto foreground = [&](TextRange range, const std::optional<QColor>& c) {
        model.setForeground(range, c);
        for (qsizetype i = range.location; i < range.location + range.length; ++i)
            expected[std::size_t(i)].foreground = c;
    };
    auto background = [&](TextRange range, const std::optional<QColor>& c) {
        model.setBackground(range, c);
        for (qsizetype i = range.location; i < range.location + range.length; ++i)
            expected[std::size_t(i)].background = c;
    };
    // Mirrors any edit by replacing the expected entries for the range with one copy of the given
    // attributes per new character.
    auto splice = [&](TextRange range, const QString& text, const TextAttributes& attributes) {
        const auto at = expected.begin() + range.location;
        expected.erase(at, at + range.length);
        expected.insert(expected.begin() + range.location, std::size_t(text.size()), attributes);
    };
    // A programmatic replacement takes the attributes of the first replaced character, or of the
    // one before.
    auto replace = [&](TextRange range, const QString& text) {
        // Once "a word coloured" and the background step have run, char 10 is red on yellow, so
        // inserting "s" at {11, 0} takes red on yellow from the character before. Inserting at {4,
        // 0} takes the plain space at 3, so the red run does not grow. At location 0 with nothing
        // replaced, the first character is used, or defaults if the text is empty.
        const TextAttributes taken = range.length > 0 ? expected[std::size_t(range.location)]
                                     : range.location > 0 ? expected[std::size_t(range.location - 1)]
                                                          : expected.empty() ? TextAttributes{} : expected.front();
        model.replaceCharacters(range, text);
        splice(range, text, taken);
    };
    auto type = [&](const TextAttributes& attributes, TextRange range, const QString& text) {
        model.setTypingAttributes(attributes);
        ASSERT_TRUE(model.insertText(text, range));
        splice(range, text, attributes);
    };
    const TextAttributes blueText{blue, std::nullopt, std::nullopt};
    const struct {
        const char* what;
        std::function<void()> step;
    } steps[] = {
        {"a word coloured", [&] { foreground({4, 7}, red); }},
        {"a background across its end", [&] { background({8, 6}, yellow); }},
        {"a letter put in at a run's end", [&] { replace({11, 0}, "s"); }},
        {"a letter put in at a run's start", [&] { replace({4, 0}, "x"); }},
        {"a letter typed where two runs meet", [&] { type(blueText, {9, 0}, "b"); }},
        {"a replacement across three runs", [&] { replace({7, 6}, "QRS"); }},
        {"a colour taken off part of a run", [&] { foreground({5, 2}, std::nullopt); }},
        {"a colour making two runs one", [&] { foreground({0, 12}, blue); }},
        {"a deletion joining runs of one kind", [&] { type({}, {9, 3}, QString()); }},
        {"the text from its start replaced", [&] { replace({0, 3}, "A"); }},
        {"the last character retyped", [&] { type(blueText, {model.length() - 1, 1}, "!"); }},
        {"an empty change of attributes", [&] { background({3, 0}, yellow); }},
        {"everything deleted", [&] { type({}, {0, model.length()}, QString()); }},
        {"a letter put in the empty text", [&] { replace({0, 0}, "z"); }},
    };
    // Each step is checked twice: per character against the mirror, and as runs rebuilt from that
    // mirror.
    for (const auto& [what, step] : steps) {
        step();
        ASSERT_EQ(model.length(), qsizetype(expected.size())) << what;
        for (qsizetype i = 0; i < model.length(); ++i)
            ASSERT_EQ(model.attributesAt(i), expected[std::size_t(i)]) << what << ", character " << i;
        // The runs rebuilt here merge equal neighbours, so a model that leaves a stretch split
        // after an edit fails the size check.
        std::vector<AttributeRun> runs;
        for (qsizetype i = 0; i < model.length(); ++i) {
            if (!runs.empty() && runs.back().attributes == expected[std::size_t(i)])
                ++runs.back().range.length;
            else
                runs.push_back({{i, 1}, expected[std::size_t(i)]});
        }
        ASSERT_EQ(model.attributeRuns().size(), runs.size()) << what;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(model.attributeRuns()[i].range, runs[i].range) << what << ", run " << i;
            EXPECT_EQ(model.attributeRuns()[i].attributes, runs[i].attributes) << what << ", run " << i;
        }
    }
}

TEST(TextViewModel, TheProcessingHookSeesEachEditOnceAndMayDeleteCharacters)
{
    TextViewModel model;
    model.setString("a  b");
    model.setEditable(true);
    std::vector<std::pair<TextRange, qsizetype>> seen;
    // Removes the first character of an inserted pair when it doubles a blank before it.
    model.setWillProcessEditing([&](TextRange edited, qsizetype change) {
        seen.emplace_back(edited, change);
        if (edited.length == 2 && edited.location > 0 && model.string()[edited.location - 1] == ' ' &&
            model.string()[edited.location] == ' ')
            model.deleteCharactersWhileProcessing({edited.location, 1});
    });
    EXPECT_TRUE(model.insertText(" ;", {2, 0}));
    // The deletion inside the hook also pulls the caret back from 4 to 3.
    EXPECT_EQ(model.string(), "a ; b");
    EXPECT_EQ(model.selectedRange(), (TextRange{3, 0}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, (TextRange{2, 2}));
    // The reported change is the +2 of the insertion, taken before the hook's own deletion.
    EXPECT_EQ(seen[0].second, 2);

    // A batch reports once, over everything it touched.
    seen.clear();
    // "a ; b" becomes "AA ; b" and then "AA ; BB". The single report spans from the first touched
    // character to the end of the last one, {0, 7}, with a net change of +2. Because that range is
    // not two long, the hook deletes nothing.
    model.beginEditing();
    model.replaceCharacters({0, 1}, "AA");
    model.replaceCharacters({5, 1}, "BB");
    model.endEditing();
    EXPECT_EQ(model.string(), "AA ; BB");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, (TextRange{0, 7}));
    EXPECT_EQ(seen[0].second, 2);
    // Outside the hook nothing may be deleted behind the view's back.
    model.deleteCharactersWhileProcessing({0, 1});
    EXPECT_EQ(model.string(), "AA ; BB");
}

TEST(TextViewModel, TheChangeTakenIsWhatTheEditsSinceTheLastTakeReplaced)
{
    const QString start = QStringLiteral("the quick brown fox");
    const struct {
        const char* what;
        std::function<void(TextViewModel&)> edits;
        // The change expected; for merged edits only that it makes the text from the old one.
        std::optional<TextChange> expected;
    } cases[] = {
        {"typed at the start", [](TextViewModel& m) { m.insertText("a ", {0, 0}); }, TextChange{0, 2, {}}},
        {"typed in the middle", [](TextViewModel& m) { m.insertText("x", {4, 0}); }, TextChange{4, 1, {}}},
        {"typed at the end", [](TextViewModel& m) { m.insertText("es", {19, 0}); }, TextChange{19, 2, {}}},
        {"deleted at the start", [](TextViewModel& m) { m.insertText({}, {0, 4}); }, TextChange{0, 0, "the "}},
        {"a word replaced in the middle", [](TextViewModel& m) { m.replaceCharacters({4, 5}, "slow"); },
         TextChange{4, 4, "quick"}},
        {"deleted at the end", [](TextViewModel& m) { m.insertText({}, {16, 3}); }, TextChange{16, 0, "fox"}},
        {"the whole text replaced", [](TextViewModel& m) { m.setString("another"); }, TextChange{0, 7, "the quick brown fox"}},
        {"formats, colours and the selection only",
         [](TextViewModel& m) {
             m.setForeground({0, 3}, QColor(Qt::red));
             m.setTemporaryForeground({4, 5}, QColor(Qt::blue));
             m.setSelectedRange({2, 3});
         },
         TextChange{}},
        {"letters typed and one taken back",
         [](TextViewModel& m) {
             m.insertText("ab", {10, 0});
             m.insertText({}, {11, 1});
             m.insertText("c", {3, 0});
         },
         std::nullopt},
        {"a word typed and a later one deleted by the processing hook",
         [](TextViewModel& m) {
             // After "very " is inserted at 4, the hook deletes the last four characters, " fox",
             // so the change must run from 4 to the end of the text.
             m.setWillProcessEditing([&m](TextRange, qsizetype) { m.deleteCharactersWhileProcessing({m.length() - 4, 4}); });
             m.insertText("very ", {4, 0});
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TextViewModel model;
        model.setEditable(true);
        model.setString(start);
        // The setup string is taken here so that the change taken later starts from the text in
        // start.
        model.takeTextChange();
        c.edits(model);
        const std::optional<TextChange> change = model.takeTextChange();
        ASSERT_TRUE(change);
        if (c.expected) {
            EXPECT_EQ(change->location, c.expected->location);
            EXPECT_EQ(change->inserted, c.expected->inserted);
            EXPECT_EQ(change->removed, c.expected->removed);
        }
        // The characters outside the change are as they were, and it removed the old ones.
        const QString now = model.string();
        // These checks hold for any case: the removed text is what start had at the location, the
        // length adds up, and the text before and after the change is the same as in start.
        EXPECT_EQ(start.mid(change->location, change->removed.size()), change->removed);
        EXPECT_EQ(start.size() - change->removed.size() + change->inserted, now.size());
        EXPECT_EQ(start.left(change->location), now.left(change->location));
        EXPECT_EQ(start.mid(change->location + change->removed.size()), now.mid(change->location + change->inserted));
        // Taken once: nothing is left to take.
        const std::optional<TextChange> after = model.takeTextChange();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->inserted, 0);
        EXPECT_TRUE(after->removed.isEmpty());
    }

    // Edits far apart in a long text, with no take between them, are not kept as one: the text
    // between them would have to be copied.
    TextViewModel model;
    // A text of 100,000 characters makes the gap between the two later edits about 90,000
    // characters.
    model.setString(QString(100'000, QChar('w')));
    model.takeTextChange();
    model.replaceCharacters({10, 0}, "a");
    model.replaceCharacters({90'000, 1}, "b");
    // The take returns nothing for the far-apart edits, yet it still resets tracking, so the next
    // single edit is reported exactly at location 5.
    EXPECT_FALSE(model.takeTextChange());
    model.replaceCharacters({5, 0}, "c");
    const std::optional<TextChange> next = model.takeTextChange();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->location, 5);
    EXPECT_EQ(next->inserted, 1);
}

}  // namespace
}  // namespace qv
