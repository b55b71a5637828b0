// Finds the "id" of a client's frame in its text as it arrives, a piece at a time, without
// keeping the text: for a frame too large to be read, whose refusal still names its id.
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
    void endNumber(char c);

    State state_ = State::Structure;
    int depth_ = 0;
    bool topObject_ = false;  // the frame is an object, whose keys are looked at
    bool keyNext_ = false;    // the next string at the top level is a key
    bool escaped_ = false;
    bool plainKey_ = true;    // the key read so far has no escapes and fits `key_`
    std::string key_;
    std::string number_;
    std::optional<std::int64_t> id_;
};

}  // namespace qv::hub
