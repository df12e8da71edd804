// The scenario harness's frame matching: a picture read from a frame record's framebuffer is
// judged with the state of the frame built in that record only while the framebuffer still holds
// that frame's picture. The table drives read_frame_picture, the decision every look and cue takes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "frontend/tests/game_run.h"
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"

namespace {

namespace sc = vantorelium::scenario;
using sc::PictureRead;

// Guest words laid by the test; every other word reads as zero.
class PlantedGuest : public sc::GuestPeek {
public:
    std::map<uint32_t, uint32_t> words;
    uint32_t word(uint32_t address) const override {
        const auto it = words.find(address);
        return it == words.end() ? 0u : it->second;
    }
};

constexpr uint32_t kTaskList = 0x40, kTaskListSize = 0x44, kColourImage = 0x1910;
constexpr uint32_t kRecord[2] = {guest_globals::kFrameRecords, guest_globals::kFrameRecords + guest_globals::kFrameRecordSize};
constexpr uint32_t kFrameList = 0x80200000, kLaterList = 0x80210000, kFrameBuffer = 0x80300000;
constexpr uint32_t kTriangle = 0x0A141E;  // a flat-shaded triangle's vertex word

// A frame built into record `r`: a display list at `list` (a command, a flat-shaded triangle, the
// end) and a framebuffer.
void build_frame(PlantedGuest& g, int r, uint32_t list, uint32_t first_command, uint32_t framebuffer) {
    g.words[guest_globals::kFrameIndex] = static_cast<uint32_t>(r ^ 1);
    g.words[kRecord[r] + kTaskList] = list;
    g.words[kRecord[r] + kTaskListSize] = 24;
    g.words[list] = first_command;
    g.words[list + 4] = 0x12345678;
    g.words[list + 8] = 0xBF000000;
    g.words[list + 12] = kTriangle;
    g.words[list + 16] = 0xB8000000;
    g.words[list + 20] = 0;
    g.words[kRecord[r] + kColourImage] = framebuffer;
}

// Frame 7 is built into record 1 and looked at with the game held at the start of frame 9 (8
// built); what happened in between decides whether the framebuffer holds frame 7's picture.
TEST(FrameMatching, APictureIsReadOnlyWhileItsFramebufferHoldsTheFramesOwnPicture) {
    const size_t kBound = sc::kMostFramesSkipped;
    struct Case {
        const char* label;
        std::function<void(PlantedGuest&)> after;  // between the state's look and the picture's
        size_t held = 8;                           // frames built where the picture is read
        size_t skipped_before = 0;                 // frames the look skipped so far
        PictureRead expected;
        std::string why;  // the start of the reason; empty for a picture read
    } cases[] = {
        {"frame 7 done, frame 8 built into the other record",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 7;
             build_frame(g, 0, kLaterList, 0xDE000000, 0x80340000);
         },
         8, 0, PictureRead::read, ""},
        {"the renderer turning a flat-shaded triangle's vertices in place while it draws",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 7;
             g.words[kFrameList + 12] = 0x1E0A14;
         },
         8, 0, PictureRead::read, ""},
        {"held a frame late (frame 9 built: its list may draw over frame 7's framebuffer)",
         [](PlantedGuest& g) { g.words[guest_globals::kFramesCompleted] = 8; }, 9, 0, PictureRead::wrong,
         "held with 9 frames built, not 8"},
        {"held a frame early (frame 8 not built: frame 7 may not be drawn)",
         [](PlantedGuest& g) { g.words[guest_globals::kFramesCompleted] = 7; }, 7, 0, PictureRead::wrong,
         "held with 7 frames built, not 8"},
        {"frame 9 built into frame 7's record (a picture two frames late)",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 8;
             build_frame(g, 1, kLaterList, 0xDE000000, kFrameBuffer);
         },
         8, 0, PictureRead::wrong, "a later frame was built into the record of frame 7"},
        {"frame 9's list written over frame 7's at the same address",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 8;
             build_frame(g, 1, kFrameList, 0xD9000000, kFrameBuffer);
         },
         8, 0, PictureRead::wrong, "a later frame was built into the record of frame 7"},
        {"a later list that differs from frame 7's in a word other than a triangle's vertices",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 7;
             g.words[kFrameList + 4] = 0x12345679;
         },
         8, 0, PictureRead::wrong, "a later frame was built into the record of frame 7"},
        {"frame 7 not reported done (an earlier picture still in its framebuffer)",
         [](PlantedGuest& g) { g.words[guest_globals::kFramesCompleted] = 6; }, 8, 0, PictureRead::wrong,
         "frame 7 not reported done (6 frames done)"},
        {"frame 7's task still with the renderer",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 7;
             g.words[kRecord[1] + system_layer::task::kState] = 1;
         },
         8, 0, PictureRead::wrong, "the task of frame 7's record is with the renderer"},
        {"frame 7's record given another framebuffer (a screen setting up its framebuffers)",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 7;
             g.words[kRecord[1] + kColourImage] = 0x80380000;
         },
         8, 0, PictureRead::skipped, "the record of frame 7 has another framebuffer now"},
        {"another framebuffer once more than a look may skip",
         [](PlantedGuest& g) {
             g.words[guest_globals::kFramesCompleted] = 7;
             g.words[kRecord[1] + kColourImage] = 0x80380000;
         },
         8, kBound, PictureRead::wrong,
         "the record of frame 7 has another framebuffer now (" + std::to_string(kBound + 1) +
             " frames skipped so in this look, more than the " + std::to_string(kBound) + " a look may skip)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PlantedGuest g;
        g.words[guest_globals::kFramesCompleted] = 6;
        build_frame(g, 1, kFrameList, 0xDA000000, kFrameBuffer);  // frame 7, in record 1
        g.words[kFrameBuffer] = 0xF0F0F0F0;                  // its picture's first pixels
        const auto id = sc::frame_identity(g, 7);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->record, kRecord[1]);
        EXPECT_EQ(id->colour_image, kFrameBuffer);
        c.after(g);
        size_t skipped = c.skipped_before;
        std::vector<uint8_t> pixels;
        std::string why;
        EXPECT_EQ(sc::read_frame_picture(g, *id, c.held, skipped, pixels, why), c.expected) << why;
        EXPECT_EQ(why.substr(0, c.why.size()), c.why);
        if (c.why.empty()) {
            EXPECT_EQ(why, "");
        }
        EXPECT_EQ(skipped, c.skipped_before + (c.why.find("another framebuffer") != std::string::npos ? 1 : 0));
        if (c.expected == PictureRead::read) {
            ASSERT_EQ(pixels.size(), 320u * 240u * 2u);
            EXPECT_EQ(pixels[0], 0xF0);
        }
    }
}

TEST(FrameMatching, AFrameWithoutAReadableListHasNoIdentity) {
    PlantedGuest g;
    build_frame(g, 0, 0x80200000, 0xDA000000, 0x80300000);
    g.words[kRecord[0] + kTaskListSize] = 0;  // no list handed over
    EXPECT_FALSE(sc::frame_identity(g, 3));
    EXPECT_FALSE(sc::frame_identity(g, 0));  // nothing built yet
}

}  // namespace
