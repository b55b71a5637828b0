/*
 * A byte-at-a-time state machine over JSON that may arrive in any number of pieces. feed()
 * dispatches each byte by state_, structure() tracks nesting depth and when a top-level string is
 * a key, and keyCharacter() keeps the decoded key. endNumber() turns the gathered digits into id_.
 * All progress lives in members, so a token split across two feed() calls goes on where it
 * stopped.
 */
#include "services/hub/FrameIdScanner.h"

#include <charconv>
#include <cstring>

namespace qv::hub {

namespace {

// Longer than any whole number within 64 bits, sign included.
constexpr std::size_t kLongestNumber = 20;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

void FrameIdScanner::feed(const char* bytes, std::size_t size)
{
    const char* end = bytes + size;
    for (const char* at = bytes; at < end && state_ != State::Done; ++at) {
        const char c = *at;
        switch (state_) {
        case State::InString: {
            if (escaped_) {
                escaped_ = false;
                break;
            }
            // Most of a large frame is the text of its values: jumped over to its next quote or
            // backslash.
            const char* quote = static_cast<const char*>(std::memchr(at, '"', static_cast<std::size_t>(end - at)));
            const char* stop = quote ? quote : end;
            const char* backslash = static_cast<const char*>(std::memchr(at, '\\', static_cast<std::size_t>(stop - at)));
            if (backslash) {
                escaped_ = true;
                // at lands on the backslash and the loop's ++at steps past it, so the escaped_
                // branch above consumes the following byte, even in the next piece.
                at = backslash;
            } else if (quote) {
                state_ = State::Structure;
                at = quote;
            } else {
                // No quote or backslash is left in this piece: the rest is skipped, and InString
                // carries over to the next piece.
                at = end - 1;
            }
            break;
        }
        case State::InKey:
            if (hexLeft_ > 0) {
                const int digit = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f'             ? c - 'a' + 10
                    : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                                       : 0;
                hex_ = hex_ * 16 + static_cast<std::uint32_t>(digit);
                // Past ASCII, the character is none of "id"'s.
                if (--hexLeft_ == 0)
                    keyCharacter(hex_ < 0x80 ? static_cast<char>(hex_) : '\x7f');
            } else if (escaped_) {
                escaped_ = false;
                if (c == 'u') {
                    hexLeft_ = 4;
                    hex_ = 0;
                } else {
                    // Other escapes such as "\n" become 0x7f, which still lengthens the key, so
                    // "i\nd" reads as "i", 0x7f, "d" and does not match.
                    keyCharacter(c == '"' || c == '\\' || c == '/' ? c : '\x7f');
                }
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                state_ = State::AfterKey;
            } else {
                keyCharacter(c);
            }
            break;
        case State::AfterKey:
            if (c == ':')
                state_ = key_ == "id" ? State::IdValue : State::Structure;
            else if (!isSpace(c))
                state_ = State::Structure;
            break;
        case State::IdValue:
            if (c == '-' || (c >= '0' && c <= '9')) {
                number_ = c;
                state_ = State::IdNumber;
            } else if (!isSpace(c)) {
                state_ = State::Done;  // an id that is not a number
            }
            break;
        case State::IdNumber:
            // At 21 characters a further digit goes to endNumber, which finds the number too long
            // and sets no id.
            if (c >= '0' && c <= '9' && number_.size() <= kLongestNumber)
                number_ += c;
            else
                endNumber(c);
            break;
        case State::Structure:
            structure(c);
            break;
        case State::Done:
            break;
        }
    }
}

void FrameIdScanner::structure(char c)
{
    switch (c) {
    case '"':
        // Only a depth-1 string of a top-level object right after "{" or "," is a key; values and
        // nested strings are skipped as InString.
        if (depth_ == 1 && topObject_ && keyNext_) {
            keyNext_ = false;
            key_.clear();
            state_ = State::InKey;
        } else {
            state_ = State::InString;
        }
        break;
    case '{':
        // Only the outermost "{" sets topObject_, so a frame that is an array has no keys read.
        if (++depth_ == 1) {
            topObject_ = true;
            keyNext_ = true;
        }
        break;
    case '[':
        ++depth_;
        break;
    case '}':
    case ']':
        if (--depth_ <= 0)
            state_ = State::Done;
        break;
    case ',':
        if (depth_ == 1 && topObject_)
            keyNext_ = true;
        break;
    default:
        break;
    }
}

void FrameIdScanner::keyCharacter(char c)
{
    if (key_.size() < 3)
        key_ += c;
}

void FrameIdScanner::endNumber(char c)
{
    state_ = State::Done;
    // A fraction or an exponent is no whole number, nor is one of more digits than fit.
    if (c == '.' || c == 'e' || c == 'E' || number_.size() > kLongestNumber)
        return;
    std::int64_t value = 0;
    const char* last = number_.data() + number_.size();
    // from_chars must take all of number_ and fit 64 bits: "-9223372036854775809", 20 characters,
    // gives result_out_of_range and no id.
    if (auto [end, error] = std::from_chars(number_.data(), last, value); error == std::errc() && end == last)
        id_ = value;
}

}  // namespace qv::hub
