// Fakes shared by the tests of the gameplay drivers: the rising-number and popup calls of the
// drawing passes, doing what those routines do to the current record and recording each call.
#pragma once

#include <vector>

#include "generated/gameplay_drivers/play_record.h"
#include "generated/testing/gameplay_bench.h"

namespace drivers_test {

constexpr uint32_t kShowGain = 0x800B363C;
constexpr uint32_t kPopup = 0x800B3DEC;

// One popup request: lifetime, picture, object, column, row, height.
struct Popup {
    uint32_t lifetime, picture, object;
    int16_t column, row, height;
    bool operator==(const Popup&) const = default;
};

class DrawingFakes {
public:
    explicit DrawingFakes(vantorelium::testkit::StandIns& s) {
        s.set(kShowGain, [](uint8_t* rdram, recomp_context* ctx) {
            const int64_t record = gameplay::current_record(rdram);
            const int64_t shown = addiu(record, gameplay::record::kShownGain);
            sw(rdram, shown, addu(lw(rdram, shown), ctx->gpr[reg::a0]));
            sw(rdram, addiu(record, gameplay::record::kGainHoldTimer), 15);
        });
        s.set(kPopup, [this](uint8_t* rdram, recomp_context* ctx) {
            const int64_t sp = ctx->gpr[reg::sp];
            popups.push_back({static_cast<uint32_t>(ctx->gpr[reg::a0] & 0xFFFF),
                              static_cast<uint32_t>(ctx->gpr[reg::a1] & 0xFF), static_cast<uint32_t>(ctx->gpr[reg::a2]),
                              static_cast<int16_t>(ctx->gpr[reg::a3]), static_cast<int16_t>(lw(rdram, addiu(sp, 16))),
                              static_cast<int16_t>(lw(rdram, addiu(sp, 20)))});
        });
    }
    std::vector<Popup> popups;
};

constexpr uint32_t kLoadSceneModel = 0x800B8DF0;

// One scene-model load: position, owner byte, scene-file word, kind and the four parameters.
struct SceneModel {
    int16_t x, y, z;
    uint32_t owner, file, kind, p7, p8, p9, p10;
    bool operator==(const SceneModel&) const = default;
};

// Records every scene-model load with its stack words.
class SceneModels {
public:
    explicit SceneModels(vantorelium::testkit::StandIns& s) {
        s.set(kLoadSceneModel, [this](uint8_t* rdram, recomp_context* ctx) {
            const int64_t sp = ctx->gpr[reg::sp];
            const auto word = [&](int k) { return static_cast<uint32_t>(lw(rdram, addiu(sp, static_cast<int16_t>(16 + 4 * k)))); };
            loads.push_back({static_cast<int16_t>(ctx->gpr[reg::a0]), static_cast<int16_t>(ctx->gpr[reg::a1]),
                             static_cast<int16_t>(ctx->gpr[reg::a2]), static_cast<uint32_t>(ctx->gpr[reg::a3]), word(0),
                             word(1), word(2), word(3), word(4), word(5)});
        });
    }
    std::vector<SceneModel> loads;
};

}  // namespace drivers_test
