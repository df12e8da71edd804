// The scenario harness's frame matching: a picture read from a frame record's framebuffer is
// judged with the state of the frame built in that record only while the framebuffer still holds
// that frame's picture.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "frontend/tests/game_run.h"
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"

namespace {

using vantorelium::scenario::FrameIdentity;
using vantorelium::scenario::GuestPeek;

// Guest words laid by the test; every other word reads as zero.
class PlantedGuest : public GuestPeek {
public:
    std::map<uint32_t, uint32_t> words;
    uint32_t word(uint32_t address) const override {
        const auto it = words.find(address);
        return it == words.end() ? 0u : it->second;
    }
};

constexpr uint32_t kTaskList = 0x40, kTaskListSize = 0x44, kColourImage = 0x1910;
constexpr uint32_t kRecord[2] = {guest_globals::kFrameRecords, guest_globals::kFrameRecords + guest_globals::kFrameRecordSize};

// Frame `frame` built into record `r`: a display list of two commands at `list`, a framebuffer.
void build_frame(PlantedGuest& g, int r, uint32_t list, uint32_t first_command, uint32_t framebuffer) {
    g.words[guest_globals::kFrameIndex] = static_cast<uint32_t>(r ^ 1);
    g.words[kRecord[r] + kTaskList] = list;
    g.words[kRecord[r] + kTaskListSize] = 16;
    g.words[list] = first_command;
    g.words[list + 4] = 0x12345678;
    g.words[list + 8] = 0xB8000000;
    g.words[list + 12] = 0;
    g.words[kRecord[r] + kColourImage] = framebuffer;
}

TEST(FrameMatching, APictureIsJudgedOnlyWithTheStateOfTheFrameDrawnIntoItsFramebuffer) {
    constexpr uint32_t kList = 0x80200000, kOtherList = 0x80210000, kFramebuffer = 0x80300000;
    struct Case {
        const char* label;
        std::function<void(PlantedGuest&)> after;  // what happened between the state's look and the picture's
        const char* why;                           // empty: the picture is frame 7's
    } cases[] = {
        {"frame 7 done, frame 8 built into the other record",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 7;
             build_frame(g, 0, kOtherList, 0xDE000000, 0x80340000);
         },
         ""},
        {"frame 9 built into frame 7's record (a picture two frames late)",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 8;
             build_frame(g, 1, kOtherList, 0xDE000000, kFramebuffer);
         },
         "a later frame was built into the record of frame 7"},
        {"frame 9's list written over frame 7's at the same address",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 8;
             build_frame(g, 1, kList, 0xD9000000, kFramebuffer);
         },
         "a later frame was built into the record of frame 7"},
        {"frame 7 not reported done (an earlier picture still in its framebuffer)",
         [](PlantedGuest& g) { g.words[guest_globals::kFramesCompleted] = 6; },
         "frame 7 not reported done (6 frames done)"},
        {"frame 7's record given another framebuffer (a screen setting up its framebuffers)",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 7;
             g.words[kRecord[1] + kColourImage] = 0x80380000;
         },
         "the record of frame 7 has another framebuffer now"},
        {"frame 7's task still with the renderer",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 7;
             g.words[kRecord[1] + system_layer::task::kState] = 1;
         },
         "the task of frame 7's record is with the renderer"},
    };
    for (const Case& c : cases) {
        PlantedGuest g;
        g.words[guest_globals::kFramesCompleted] = 6;
        build_frame(g, 1, kList, 0xDA000000, kFramebuffer);  // frame 7, in record 1
        const auto id = vantorelium::scenario::frame_identity(g, 7);
        ASSERT_TRUE(id) << c.label;
        EXPECT_EQ(id->record, kRecord[1]) << c.label;
        EXPECT_EQ(id->colour_image, kFramebuffer) << c.label;
        c.after(g);
        EXPECT_EQ(vantorelium::scenario::picture_not_of_frame(g, *id), c.why) << c.label;
        EXPECT_EQ(vantorelium::scenario::framebuffer_moved(g, *id), std::string(c.why).find("another framebuffer") != std::string::npos)
            << c.label;
    }
}

TEST(FrameMatching, AFrameWithoutAReadableListHasNoIdentity) {
    PlantedGuest g;
    build_frame(g, 0, 0x80200000, 0xDA000000, 0x80300000);
    g.words[kRecord[0] + kTaskListSize] = 0;  // no list handed over
    EXPECT_FALSE(vantorelium::scenario::frame_identity(g, 3));
    EXPECT_FALSE(vantorelium::scenario::frame_identity(g, 0));  // nothing built yet
}

}  // namespace
