/*
 * Checks two hub helpers through their public calls alone. The scanner cases are each fed once
 * whole and once a byte at a time, and both runs must agree on id() and done(), so no answer may
 * depend on where a feed call splits the text. The queue case checks the order in which items
 * pushed under several owners come back out of take().
 */
#include "services/hub/FrameIdScanner.h"
#include "services/hub/RoundRobinQueue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::hub {
namespace {

TEST(FrameIdScanner, FindsTheTopLevelIdHoweverTheTextArrives)
{
    // One text with the id the scanner must report for it, std::nullopt when no usable top-level
    // id exists.
    struct Case {
        const char* text;
        std::optional<std::int64_t> id;
        // True for every complete text here, whether or not it has an id; only the text cut off
        // inside a string leaves the scanner still waiting.
        bool done;  // known before the text is whole
    };
    // Only a key of the outermost object counts, so an "id" nested in a value or inside a string,
    // escaped quotes included, is passed over. The first "id" settles the answer even when its
    // value is not an integer, as with "26". A value counts only as a whole number within the
    // signed 64-bit range: the maximum passes, one more does not, and fractions and exponents are
    // refused.
    const std::vector<Case> cases{
        {R"({"op":"write","id":17,"writes":[["a","b"]]})", 17, true},
        {R"({"op":"write","writes":[["a","b"]],"id":18})", 18, true},
        {R"( { "id" : -3 , "op":"x"})", -3, true},
        {R"({"op":"write","writes":[["a",{"id":5}]],"id":19})", 19, true},
        {R"({"op":"write","writes":[["a","\"id\":5, \\"],["b","{\"id\":6}"]],"id":20})", 20, true},
        {R"({"value":{"id":5},"id":21})", 21, true},
        {R"({"ids":1,"i":2,"id":22})", 22, true},
        // Keys are read as JSON reads them, and the first "id" is the frame's.
        {R"({"i\u0064":5,"id":23})", 5, true},
        {R"({"\u0069\u0064":24})", 24, true},
        {R"({"\u0049d":1,"\u0069D":2,"\u0130d":3,"i\u0064\u0000":4,"i\/d":5,"\"id":6,"id":25})", 25, true},
        {R"({"id":26,"id":27})", 26, true},
        {R"({"id":"26","id":27})", std::nullopt, true},
        {R"({"id":9223372036854775807})", 9223372036854775807, true},
        {R"({"id":9223372036854775808})", std::nullopt, true},
        {R"({"id":123456789012345678901234567890})", std::nullopt, true},
        {R"({"id":4.5})", std::nullopt, true},
        {R"({"id":1e3})", std::nullopt, true},
        {R"({"id":"7"})", std::nullopt, true},
        {R"({"id":{"x":7}})", std::nullopt, true},
        {R"({"op":"write","writes":[]})", std::nullopt, true},
        {R"([{"id":7}])", std::nullopt, true},
        {R"({"op":"write","writes":[["a","unended)", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        FrameIdScanner whole;
        whole.feed(text.data(), text.size());
        EXPECT_EQ(whole.id(), c.id);
        EXPECT_EQ(whole.done(), c.done);
        // The same text one byte per call, so every token, escape and number is split at each
        // possible point.
        FrameIdScanner byteByByte;
        for (char ch : text)
            byteByByte.feed(&ch, 1);
        EXPECT_EQ(byteByByte.id(), c.id);
        EXPECT_EQ(byteByByte.done(), c.done);
    }
}

TEST(FrameIdScanner, StopsReadingOnceTheIdIsKnown)
{
    FrameIdScanner scanner;
    // The head is cut off inside a string, yet the id comes before that point, so the scanner has
    // its answer already.
    const std::string head = R"({"op":"write","id":5,"writes":[["a",")";
    scanner.feed(head.data(), head.size());
    EXPECT_TRUE(scanner.done());
    // What follows is not looked at, JSON or not.
    const std::string rest = R"("]]}}}}]]{"id":6})";
    // Braces, brackets and a second id that would change the result if they were read.
    scanner.feed(rest.data(), rest.size());
    EXPECT_EQ(scanner.id(), 5);
}

TEST(RoundRobinQueue, TakesFromEachOwnerInTurnAndEachOwnersInOrder)
{
    RoundRobinQueue<std::string> queue;
    for (int i = 1; i <= 4; ++i)
        queue.push("many", "many " + std::to_string(i));
    // Takes "many 1" before the other owners have pushed anything.
    std::vector<std::string> taken{queue.take()};
    // One arriving while the first is served is next, not behind the rest of that owner's.
    queue.push("one", "one 1");
    queue.push("other", "other 1");
    queue.push("other", "other 2");
    while (!queue.empty())
        taken.push_back(queue.take());
    // After "many 1" is taken, "many" waits behind the owners that arrive next. The turns then go
    // one, other, many, other, many. Once "one" and "other" are empty, only "many" is left and
    // gives 3 and then 4.
    EXPECT_EQ(taken, (std::vector<std::string>{"many 1", "one 1", "other 1", "many 2", "other 2", "many 3", "many 4"}));
}

}  // namespace
}  // namespace qv::hub
