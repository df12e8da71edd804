#include <gtest/gtest.h>

#include <vector>

#include "generated/gameplay_field/tests/field_test_support.h"
#include "generated/testing/guest_machine.h"
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

using namespace vantorelium::testkit;


namespace timing_setters_test {

namespace {

constexpr uint32_t kRecord = 0x80113488;
constexpr uint32_t kRecordSize = 12904;

// Record fields by offset.
constexpr uint32_t kSuspended = 1444;
constexpr uint32_t kControlEnable = 9122, kActionArmed = 9124, kRestarted = 9128, kAzLock = 9134, kBLock = 9136;
// In decimal the rates sit at 9220, 9228 and 9232, so the saved rate ends exactly where the gauge
// level begins at 9236.
constexpr uint32_t kGaugeRate = 0x2404, kStoredRate = 0x240C, kSavedRate = 0x2410, kGaugeLevel = 9236;
constexpr uint32_t kActionFrames = 9382, kActionHold = 9398, kActionHoldFrames = 9400;
constexpr uint32_t kRateLevel = 11024, kBHeld = 11090, kBHeldCompanion = 11092, kBHeldBlock = 11100;
constexpr uint32_t kRestartBlocked = 12896;

// Rates for levels 200 to 399 and for 400 upwards; a level below 200 gives rate 0.
constexpr uint32_t kRate200 = 1655390, kRate400 = 4966172;

enum class Width { Byte, Half, Word };
// The width decides both how the value is read back and how many bytes the setter may change.
struct Field {
    uint32_t offset;
    Width width;
    uint32_t value;
};

uint32_t width_bytes(Width w) { return w == Width::Byte ? 1 : (w == Width::Half ? 2 : 4); }

// A record filled with 0x5A so that every store, zeros included, shows; the suspend byte and the
// restart block are laid by each case.
struct SetterBench {
    SetterBench() {
        m.fill(kRecord, kRecordSize, 0x5A);
        // Left at 0x5A, this byte would count as a suspension and the restart block as set, so
        // suspend and restart would return without storing.
        m.write_u8(kRecord + kSuspended, 0);
        m.write_u16(kRecord + kRestartBlocked, 0);
        // Level 250 falls in the 200 to 399 band, so a restart yields kRate200. The stored and
        // saved rates differ so that a copy in either direction shows.
        m.write_u16(kRecord + kRateLevel, 250);
        m.write_u32(kRecord + kStoredRate, 0x11112222);
        m.write_u32(kRecord + kSavedRate, 0x33334444);
    }
    void run(recomp_func_t fn) {
        m.set_args({kRecord});
        m.call(fn);
    }
    uint32_t read(const Field& f) const {
        switch (f.width) {
        case Width::Byte: return m.read_u8(kRecord + f.offset);
        case Width::Half: return m.read_u16(kRecord + f.offset);
        default: return m.read_u32(kRecord + f.offset);
        }
    }
    GuestMachine m;
    StandIns stand_ins;
};

TEST(TimingSetters, EachSetterWritesItsFieldsAndNothingElse) {
    struct Case {
        const char* label;
        recomp_func_t fn;
        std::vector<Field> fields;
    };
    // A field missing from a list must stay untouched: "stop and park", for instance, leaves
    // kBLock alone. Resume has no entry because it does nothing on a fresh bench, where no
    // suspension is set.
    const Case cases[] = {
        {"suspend", func_800ADBC0, {{kSuspended, Width::Byte, 1}, {kGaugeRate, Width::Word, 0}, {kGaugeLevel, Width::Half, 6200}}},
        {"lock", func_800ADC2C,
         {{kGaugeRate, Width::Word, 0}, {kActionArmed, Width::Half, 0}, {kAzLock, Width::Half, 1}, {kBLock, Width::Half, 1}}},
        {"stop", func_800ADC44,
         {{kGaugeRate, Width::Word, 0}, {kControlEnable, Width::Half, 0}, {kRestarted, Width::Half, 0},
          {kAzLock, Width::Half, 1}, {kBLock, Width::Half, 1}, {kBHeldBlock, Width::Half, 1},
          {kBHeld, Width::Half, 0}, {kBHeldCompanion, Width::Half, 0}, {kActionArmed, Width::Half, 0}}},
        {"stop and park", func_800ADC70,
         {{kGaugeRate, Width::Word, 0}, {kStoredRate, Width::Word, 0}, {kControlEnable, Width::Half, 0},
          {kActionArmed, Width::Half, 0}, {kRestarted, Width::Half, 0}, {kAzLock, Width::Half, 1},
          {kSavedRate, Width::Word, 0x11112222}}},
        {"park", func_800ADC98,
         {{kGaugeRate, Width::Word, 0}, {kStoredRate, Width::Word, 0}, {kSavedRate, Width::Word, 0x11112222}}},
        {"restart", func_800ADCF0,
         {{kGaugeRate, Width::Word, kRate200}, {kAzLock, Width::Half, 0}, {kBLock, Width::Half, 0},
          {kControlEnable, Width::Half, 1}, {kActionArmed, Width::Half, 1}, {kRestarted, Width::Half, 1},
          {kBHeldBlock, Width::Half, 0}, {kStoredRate, Width::Word, 0x33334444}}},
        {"action hold", func_800ADD50,
         {{kActionFrames, Width::Half, 0}, {kActionArmed, Width::Half, 0}, {kActionHold, Width::Half, 1},
          {kActionHoldFrames, Width::Half, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetterBench b;
        b.m.snapshot();
        b.run(c.fn);
        std::vector<GuestRange> allowed;
        for (const Field& f : c.fields) {
            EXPECT_EQ(b.read(f), f.value) << "offset " << f.offset;
            // The range ends one past the last byte: the suspend byte gives 0x80113A2C to
            // 0x80113A2D.
            allowed.push_back({kRecord + f.offset, kRecord + f.offset + width_bytes(f.width)});
        }
        EXPECT_TRUE(field_tests::changes_within(b.m, allowed));
    }
}

TEST(TimingSetters, RateByLevelIsTheSignedLowHalfword) {
    struct Case {
        uint32_t a0;
        uint32_t rate;
    };
    // Both sides of each threshold, then the sign and the ignored upper half: 0x8000 is -32768 and
    // gives 0, while 0x000100C8 keeps only 0x00C8, which is 200.
    const Case cases[] = {{199, 0}, {200, kRate200}, {399, kRate200}, {400, kRate400}, {32767, kRate400},
                          {0xFFFF, 0}, {0x8000, 0}, {0x000100C8, kRate200}, {0xFFFF0190, kRate400}};
    for (const Case& c : cases) {
        GuestMachine m;
        m.set_args({c.a0});
        m.call(func_800ADCAC);
        EXPECT_EQ(m.gpr(reg::v0), static_cast<int64_t>(c.rate)) << std::hex << c.a0;
    }
}

TEST(TimingSetters, SuspendAndResumeKeepOneSuspension) {
    SetterBench b;
    b.m.write_u16(kRecord + kRateLevel, 400);
    b.run(func_800ADBC0);
    // A value other than 6200, so a second suspend that stored again would be noticed.
    b.m.write_u16(kRecord + kGaugeLevel, 1234);
    b.run(func_800ADBC0);  // already suspended: the level stays
    EXPECT_EQ(b.m.read_u16(kRecord + kGaugeLevel), 1234);

    // Resume works the rate out afresh from level 400 instead of restoring an earlier one, and
    // overwrites the 1234 with 17050.
    b.run(func_800ADBE4);
    EXPECT_EQ(b.m.read_u8(kRecord + kSuspended), 0);
    EXPECT_EQ(b.m.read_u32(kRecord + kGaugeRate), kRate400);
    EXPECT_EQ(b.m.read_u16(kRecord + kGaugeLevel), 17050);

    b.m.snapshot();
    b.run(func_800ADBE4);  // no suspension: nothing changes
    EXPECT_TRUE(b.m.only_changed({}));
}

TEST(TimingSetters, RestartRespectsTheBlockAndTheSuspension) {
    {
        SetterBench b;
        b.m.write_u16(kRecord + kRestartBlocked, 1);
        // The block is tested before the rate is asked for, so a blocked restart must leave this
        // call list empty.
        b.stand_ins.set(0x800ADCAC);
        b.m.snapshot();
        b.run(func_800ADCF0);
        EXPECT_TRUE(b.m.only_changed({}));
        EXPECT_TRUE(b.stand_ins.calls_of(0x800ADCAC).empty());
    }
    {
        // A restart sets the rate even while suspended and leaves the suspend byte alone.
        SetterBench b;
        b.m.write_u8(kRecord + kSuspended, 1);
        // As a signed halfword this is -1, so the rate is 0; the 0x5A fill makes that zero store
        // visible.
        b.m.write_u16(kRecord + kRateLevel, 0xFFFF);
        b.run(func_800ADCF0);
        EXPECT_EQ(b.m.read_u8(kRecord + kSuspended), 1);
        EXPECT_EQ(b.m.read_u32(kRecord + kGaugeRate), 0u);
    }
}

// Parking moves 0x11112222 over the saved 0x33334444 and zeroes the stored rate; the restart
// copies it back without clearing the saved copy.
TEST(TimingSetters, StopAndParkThenRestartBringsTheStoredRateBack) {
    SetterBench b;
    b.run(func_800ADC70);
    b.run(func_800ADCF0);
    EXPECT_EQ(b.m.read_u32(kRecord + kStoredRate), 0x11112222u);
    EXPECT_EQ(b.m.read_u32(kRecord + kSavedRate), 0x11112222u);
}

TEST(TimingSetters, RestartAsksTheRateOfTheRecordsLevel) {
    SetterBench b;
    b.m.write_u16(kRecord + kRateLevel, 0x1234);
    // Neither real rate has this value, so finding it in the gauge rate proves the restart stores
    // what the call returned.
    b.stand_ins.returns(0x800ADCAC, 0x00070000);
    b.run(func_800ADCF0);
    const auto calls = b.stand_ins.calls_of(0x800ADCAC);
    ASSERT_EQ(calls.size(), 1u);
    // Only the low halfword is compared, as the rate routine ignores the rest.
    EXPECT_EQ(static_cast<int16_t>(calls[0].a0), 0x1234);
    EXPECT_EQ(b.m.read_u32(kRecord + kGaugeRate), 0x00070000u);
}

}  // namespace

}  // namespace timing_setters_test
