// The three colour fades that the special actions and the blast start on the current record.
#pragma once

#include "generated/gameplay_drivers/play_record.h"

namespace gameplay::record {

// Guest addresses of the three target colours (3 bytes each) of fade entries 3, 0 and 2.
struct FadeTargets {
    uint32_t entry[3];
};

// Fades entries 3, 0 and 2 over 90 frames from their current colours; with no targets the
// target colours stay as they were.
void start_fades(uint8_t* rdram, const FadeTargets* targets);

}  // namespace gameplay::record
