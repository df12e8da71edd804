// A frame the renderer tests close through the display-list state: the 320 x 240 16-bit colour
// image filled red, then the full sync; and the wait for the workload thread to render it.
#pragma once

#include <cstdint>

#include "render/core/app/application.h"
#include "render/core/workload_queue.h"
#include "render/dlist/rdp.h"
#include "render/dlist/state.h"

namespace dravix::testkit {

inline void closeFilledFrame(State& s, uint32_t colorImage) {
    s.rdp->setColorImage(0, 2, 320, colorImage);
    s.rdp->setScissor(0, 0, 0, 320 * 4, 240 * 4);
    s.rdp->setOtherMode(0x382C30, 0);
    s.rdp->setFillColor(0xF801F801u);
    s.rdp->fillRect(0, 0, 320 * 4, 240 * 4);
    s.fullSync();
}

// Returns once every frame of the state's last closed workload is rendered.
inline void waitForLastWorkload(Application& app) {
    app.workloadQueue->waitForWorkloadId(app.state->lastWorkloadId);
    app.workloadQueue->waitForIdle();
}

}  // namespace dravix::testkit
