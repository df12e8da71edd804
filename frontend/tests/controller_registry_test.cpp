/*
 * Checks how controllers are given to two ports, using virtual SDL pads instead of hardware. The
 * fixture starts SDL for each test, and the tests attach pads and then either open them directly
 * or let queued SDL events reach the registry. Results are read back through snapshots, through
 * the port number that event handling returns, or through the rumble calls a pad has recorded. An
 * instance id of -1 marks an empty port. The last test runs in a child process so that its error
 * output can be examined.
 */
#include "frontend/controller_registry.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>

#include "frontend/tests/virtual_pad.h"
#include "runtime/testing/child_process.h"

namespace vantorelium {
namespace {

using testkit::VirtualPad;

class ControllerRegistryTest : public ::testing::Test {
protected:
    // A failure here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(testkit::init_sdl_controllers()) << SDL_GetError(); }
    void TearDown() override {
        // The order matters: the registry lets go of its controllers, then the pads are destroyed,
        // and SDL shuts down last. Left to the destructors, both members would outlive SDL_Quit,
        // and pads_ would go before registry_ because it is declared after it.
        registry_.close_all();
        pads_.clear();
        SDL_Quit();
    }

    // The returned reference stays valid when more pads are attached, because a growing vector
    // moves only the unique_ptrs and not the pads they own.
    VirtualPad& attach(const char* name = nullptr) {
        pads_.push_back(std::make_unique<VirtualPad>(name));
        // ASSERT_GE cannot be used here, since GoogleTest's fatal assertions need a function that
        // returns void.
        EXPECT_GE(pads_.back()->instance_id, 0) << SDL_GetError();
        return *pads_.back();
    }

    // Feeds every pending SDL event to the registry, as the main loop does.
    void pump() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            registry_.handle_event(event);
        }
    }

    std::array<int32_t, 2> port_instances() {
        const ControllerSnapshots snap = registry_.snapshot();
        return {snap[0].instance_id, snap[1].instance_id};
    }

    // Builds an event that tests hand straight to handle_event, without going through SDL's queue
    // or moving a pad's real axis.
    static SDL_Event axis_event(SDL_JoystickID which, Sint16 value) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.which = which;
        e.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
        e.caxis.value = value;
        return e;
    }
    // Only the type tells a press from a release. The state field stays zero even for a
    // button-down event, so the registry has to go by the type.
    static SDL_Event button_event(Uint32 type, SDL_JoystickID which) {
        SDL_Event e{};
        e.type = type;
        e.cbutton.which = which;
        e.cbutton.button = SDL_CONTROLLER_BUTTON_A;
        return e;
    }

    ControllerRegistry registry_;
    std::vector<std::unique_ptr<VirtualPad>> pads_;
};

TEST_F(ControllerRegistryTest, OpensControllersIntoFreePortsInDeviceOrder) {
    VirtualPad& first = attach("Pad One");
    VirtualPad& second = attach("Sony Pad Two");
    // With two ports already taken, the third pad gets none and must not push out an earlier one.
    VirtualPad& third = attach("Pad Three");
    registry_.open_controllers();
    const ControllerSnapshots snap = registry_.snapshot();
    EXPECT_TRUE(snap[0].connected);
    EXPECT_EQ(snap[0].instance_id, first.instance_id);
    EXPECT_EQ(snap[0].name, "Pad One");
    EXPECT_TRUE(snap[1].connected);
    EXPECT_EQ(snap[1].instance_id, second.instance_id);
    EXPECT_EQ(snap[1].name, "Sony Pad Two");
    (void)third;
}

TEST_F(ControllerRegistryTest, EmptyRegistrySnapshotHoldsDefaults) {
    const ControllerSnapshots snap = registry_.snapshot();
    for (const ControllerSnapshot& port : snap) {
        EXPECT_EQ(port, ControllerSnapshot{});
    }
}

TEST_F(ControllerRegistryTest, HotPlugFillsPortsAndRefillsFromWaitingController) {
    // Runs the registry once with no pad attached, so the events handled by the next pump() come
    // from the first pad.
    pump();
    VirtualPad& first = attach();
    pump();  // controller-added event
    EXPECT_EQ(port_instances(), (std::array<int32_t, 2>{first.instance_id, -1}));

    VirtualPad& second = attach();
    VirtualPad& third = attach();
    // Nothing calls open_controllers() in this test, so the added events alone must fill the
    // ports. The second pad takes port 1 and the third waits without a port.
    pump();
    EXPECT_EQ(port_instances(), (std::array<int32_t, 2>{first.instance_id, second.instance_id}));

    // Unplugging port 0's controller moves the waiting third one into port 0 at once.
    first.detach();
    pump();
    EXPECT_EQ(port_instances(), (std::array<int32_t, 2>{third.instance_id, second.instance_id}));

    // No controller is waiting now, so port 1 becomes empty and the third pad stays in port 0.
    second.detach();
    pump();
    EXPECT_EQ(port_instances(), (std::array<int32_t, 2>{third.instance_id, -1}));
}

TEST_F(ControllerRegistryTest, PreferencesReservePortsAndKeepOtherControllersOut) {
    VirtualPad& physical = attach("Physical");
    VirtualPad& qa0 = attach("QA 0");
    VirtualPad& qa1 = attach("QA 1");
    // The same id for both ports is refused, and so is -1 for either port. These refusals must
    // leave the registry able to accept the valid pair below.
    EXPECT_FALSE(registry_.set_preferred_instances(3, 3));
    EXPECT_FALSE(registry_.set_preferred_instances(-1, 4));
    EXPECT_FALSE(registry_.set_preferred_instances(4, -1));
    // Port 1's preference is attached before port 0's: preference order, not device order, decides.
    ASSERT_TRUE(registry_.set_preferred_instances(qa1.instance_id, qa0.instance_id));
    // Added events still in the queue are handled after the ports are filled, and they must not
    // change the assignment.
    registry_.open_controllers();
    pump();
    EXPECT_EQ(port_instances(), (std::array<int32_t, 2>{qa1.instance_id, qa0.instance_id}));

    // A new physical controller never gets a port while preferences are set.
    VirtualPad& late = attach("Late");
    // Port 0 stays empty although "Physical" and "Late" are both attached. Without preferences, a
    // waiting controller would have moved in.
    qa1.detach();
    pump();
    EXPECT_EQ(port_instances(), (std::array<int32_t, 2>{-1, qa0.instance_id}));
    (void)physical;
    (void)late;

    // Preferences cannot change once a controller is held.
    EXPECT_FALSE(registry_.set_preferred_instances(physical.instance_id, late.instance_id));
}

TEST_F(ControllerRegistryTest, PreferencesRefusedAfterAControllerIsOpen) {
    VirtualPad& a = attach();
    VirtualPad& b = attach();
    registry_.open_controllers();
    EXPECT_FALSE(registry_.set_preferred_instances(a.instance_id, b.instance_id));
    // The same pair is refused before this call and accepted after it, so the refusal depends on
    // controllers being held and not on the ids.
    registry_.close_all();
    EXPECT_EQ(port_instances(), (std::array<int32_t, 2>{-1, -1}));
    EXPECT_TRUE(registry_.set_preferred_instances(a.instance_id, b.instance_id));
}

TEST_F(ControllerRegistryTest, SignificantInputReportsItsPort) {
    VirtualPad& a = attach();
    VirtualPad& b = attach();
    VirtualPad& unassigned = attach();
    registry_.open_controllers();

    struct Case {
        Sint16 value;
        int32_t expected_port_of_b;
    };
    // The limit is exclusive and the same in both directions: 8192 is ignored, while 8193 and
    // -8193 report port 1. -32768 has no positive counterpart in 16 bits, so its magnitude must be
    // taken in a wider type. The final 0 shows that earlier large values are not remembered.
    for (const Case& c : {Case{8192, -1}, Case{-8192, -1}, Case{8193, 1}, Case{-8193, 1}, Case{-32768, 1},
                          Case{32767, 1}, Case{0, -1}}) {
        EXPECT_EQ(registry_.handle_event(axis_event(b.instance_id, c.value)), c.expected_port_of_b) << c.value;
    }
    // Only the press reports a port, not the release. A pad that holds no port and an id that
    // matches no pad both give -1, so neither can be mistaken for port 0.
    EXPECT_EQ(registry_.handle_event(button_event(SDL_CONTROLLERBUTTONDOWN, a.instance_id)), 0);
    EXPECT_EQ(registry_.handle_event(button_event(SDL_CONTROLLERBUTTONUP, a.instance_id)), -1);
    EXPECT_EQ(registry_.handle_event(button_event(SDL_CONTROLLERBUTTONDOWN, unassigned.instance_id)), -1);
    EXPECT_EQ(registry_.handle_event(button_event(SDL_CONTROLLERBUTTONDOWN, 9999)), -1);
}

TEST_F(ControllerRegistryTest, SnapshotReadsButtonsAndAxes) {
    VirtualPad& pad = attach("Reader");
    registry_.open_controllers();
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    pad.button(SDL_CONTROLLER_BUTTON_GUIDE, true);  // not read
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -20000);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 12345);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 30000);  // not read
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);

    const ControllerSnapshots snap = registry_.snapshot();
    ASSERT_TRUE(snap[0].connected);
    // The whole struct is compared, so a guide button or right stick that leaked into some other
    // field would fail the test. Axis values must arrive unscaled: -20000 stays -20000.
    PadState expected;
    expected.a = 1;
    expected.start = 1;
    expected.dpad_left = 1;
    expected.right_shoulder = 1;
    expected.left_x = -20000;
    expected.left_y = 12345;
    expected.trigger_left = 0;
    expected.trigger_right = 32767;
    EXPECT_EQ(snap[0].pad, expected);
    EXPECT_FALSE(snap[1].connected);
}

TEST_F(ControllerRegistryTest, RumbleGoesToTheHeldControllerOnly) {
    VirtualPad& pad = attach();
    registry_.rumble(0, true);  // nothing open yet
    EXPECT_TRUE(pad.rumbles.empty());
    registry_.open_controllers();
    // A port number out of range is ignored, just like an empty port.
    registry_.rumble(5, true);
    registry_.rumble(1, true);  // empty port
    EXPECT_TRUE(pad.rumbles.empty());
    registry_.rumble(0, true);
    registry_.rumble(0, false);
    ASSERT_EQ(pad.rumbles.size(), 2u);
    // Switching rumble on drives both motors at full strength, and switching it off sends zero to
    // both.
    EXPECT_EQ(pad.rumbles[0].low, 0xFFFF);
    EXPECT_EQ(pad.rumbles[0].high, 0xFFFF);
    EXPECT_EQ(pad.rumbles[1].low, 0);
    EXPECT_EQ(pad.rumbles[1].high, 0);
}

// The exit code tells which step failed: 3 means SDL did not start, 4 means the ports were
// assigned wrongly.
TEST(ControllerRegistryUnmappedTest, UnmappedJoystickIsReportedAndSkipped) {
    const auto child = testkit::run_in_child([] {
        if (!testkit::init_sdl_controllers()) std::exit(3);
        {
            // The stick is attached first but has no controller mapping, so "Mapped Pad" must
            // still get port 0. The inner block destroys the registry and both pads before
            // SDL_Quit.
            VirtualPad stick("Plain Stick", SDL_JOYSTICK_TYPE_UNKNOWN);
            VirtualPad pad("Mapped Pad");
            ControllerRegistry registry;
            registry.open_controllers();
            const ControllerSnapshots snap = registry.snapshot();
            if (snap[0].name != "Mapped Pad" || snap[1].connected) std::exit(4);
            registry.close_all();
        }
        SDL_Quit();
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0) << child.err;
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(child.err.rfind("Unmapped SDL joystick: Plain Stick, GUID=", 0), 0u) << child.err;
    EXPECT_EQ(testkit::split_lines(child.err).size(), 1u);
    // The GUID is 32 hexadecimal digits.
    EXPECT_EQ(testkit::split_lines(child.err)[0].size(), std::string("Unmapped SDL joystick: Plain Stick, GUID=").size() + 32);
}

}  // namespace
}  // namespace vantorelium
