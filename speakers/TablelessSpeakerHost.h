// A SpeakerHost with no transcript table, search panel or window behind it: the speakers
// subsystem working on the state record alone, as the exports' and the writer's tests and the
// benchmarks use it.
#pragma once

#include "speakers/SpeakerHost.h"

namespace qv::speakers {

class TablelessSpeakerHost : public SpeakerHost {
public:
    std::int64_t numberOfTranscriptRows() override { return 0; }
    SpeakerRangeHeaderCell* existingHeaderCell(std::int64_t) override { return nullptr; }
    void beginTableUpdates() override {}
    void endTableUpdates() override {}
    void buildSpeakerMenu() override {}
    void searchForString(const QString&) override {}
    void resetFocus() override {}
    bool isOptionKeyDown() override { return false; }
};

}  // namespace qv::speakers
