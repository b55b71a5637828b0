// Finds the "id" of a client's frame in its text as it arrives, a piece at a time, without
// keeping the text: for a frame too large to be read, whose refusal still names its id. A key is
// read as JSON reads it, escapes and all ("\u0069d" is "id"); the first top-level "id" is the
// frame's, and a frame read whole whose value there differs (it names "id" twice) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qv::hub {

class FrameIdScanner {
public:
    // Reads the next `size` bytes of the frame. Once done(), nothing more is read.
    void feed(const char* bytes, std::size_t size);
    // True once the frame's top-level "id" has been read, or cannot come any more: its value is
    // not a whole number, or the frame has ended without one.
    bool done() const { return state_ == State::Done; }
    // The first top-level "id" when it is a whole number within 64 bits.
    std::optional<std::int64_t> id() const { return id_; }

private:
    enum class State { Structure, InString, InKey, AfterKey, IdValue, IdNumber, Done };
    void structure(char c);
    void keyCharacter(char c);
    void endNumber(char c);

    State state_ = State::Structure;
    int depth_ = 0;
    bool topObject_ = false;  // the frame is an object, whose keys are looked at
    bool keyNext_ = false;    // the next string at the top level is a key
    bool escaped_ = false;
    int hexLeft_ = 0;         // digits of a key's \u escape still to come
    std::uint32_t hex_ = 0;   // the code point they spell so far
    std::string key_;         // the key's first characters as JSON reads them, three at most
    std::string number_;
    std::optional<std::int64_t> id_;
};

}  // namespace qv::hub
