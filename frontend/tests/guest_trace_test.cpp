/*
 * Checks the canonical frame text and the trace writer that stores it. Some tests fill a
 * CanonicalFrame by hand and look at its field list and formatted lines. The others point a
 * GuestTrace at a GuestMachine's memory: frame_begin opens a frame, input and dispatch add to it,
 * and frame_end closes it. Where frames are expected, the trace or its process is gone before the
 * file is read back and split into blocks.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "frontend/guest_trace.h"
#include "generated/testing/guest_machine.h"
#include "runtime/testing/child_process.h"

namespace fs = std::filesystem;
using namespace vantorelium;
using vantorelium::testkit::GuestMachine;
using vantorelium::testkit::split_lines;

namespace {

class TraceDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vantorelium-trace-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier process with the same id could still hold trace.txt, and
        // GuestTrace refuses an existing file, so old contents go first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    static std::string read(const std::string& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

// Field lines of every block in a trace file.
std::vector<std::vector<std::string>> blocks_of(const std::string& text) {
    std::vector<std::vector<std::string>> blocks;
    std::vector<std::string> current;
    // False until the first begin line, which keeps the file's own header line out of the blocks.
    bool in_block = false;
    for (const auto& line : split_lines(text)) {
        if (line == "vantorelium-canonical-v1") {
            in_block = true;
            current.clear();
        } else if (line == "end-canonical-frame") {
            // A block counts once its end line is seen; a frame cut off midway is left out of the
            // result.
            blocks.push_back(current);
            in_block = false;
        } else if (in_block) {
            current.push_back(line);
        }
    }
    return blocks;
}

std::string value_of(const std::vector<std::string>& block, const std::string& name) {
    for (const auto& line : block) {
        // The '=' is part of the match, so player_rng_word[1] does not pick up the
        // player_rng_word[1].present line.
        if (line.rfind(name + "=", 0) == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return "<missing>";
}

}  // namespace

TEST(CanonicalFrame, AbsentWordsWriteOnlyTheirPresenceLines) {
    CanonicalFrame f;
    const auto fields = build_canonical_fields(f);
    ASSERT_EQ(fields.size(), 21u);
    EXPECT_EQ(fields[0].first, "tick");
    EXPECT_EQ(fields[3].first, "player_rng_word[0].present");
    EXPECT_EQ(fields[4].first, "player_rng_word[1].present");
    EXPECT_EQ(fields[11].first, "consumed_input.count");
    EXPECT_EQ(fields[15].first, "candidate_board_region_hash[0].present");
    EXPECT_EQ(fields[20].first, "candidate_delta_word_80160c60.present");
    const std::string text = format_canonical_frame(f);
    EXPECT_EQ(text.rfind("vantorelium-canonical-v1\ntick=0000000000000000\n", 0), 0u);
    EXPECT_NE(text.find("\nconsumed_input.count=0000000000000000\n"), std::string::npos);
}

// Each present word adds a value line to its presence line. Eight are set here (three pairs and
// two singles), so 21 + 8 = 29, and three inputs bring 6 * 3 more, 47 in total.
TEST(CanonicalFrame, FullFrameHasSixLinesPerInputPlus29) {
    CanonicalFrame f;
    f.tick = 0x1234;
    for (int i = 0; i < 2; ++i) {
        f.player_rng_word[i] = {0xAB, true};
        f.candidate_score_offset_2af8[i] = {1, true};
        f.candidate_timer_offset_2b0c[i] = {2, true};
    }
    f.candidate_hud_word_800e241c = {3, true};
    f.candidate_delta_word_80160c60 = {4, true};
    f.consumed_input.resize(3);
    f.consumed_input[2].port = 1;
    f.consumed_input[2].raw_word0 = 0xBEEF;
    const auto fields = build_canonical_fields(f);
    EXPECT_EQ(fields.size(), 6u * 3 + 29);
    const std::string text = format_canonical_frame(f);
    EXPECT_NE(text.find("tick=0000000000001234\n"), std::string::npos);
    EXPECT_NE(text.find("consumed_input[2].raw_word0=000000000000beef\n"), std::string::npos);
    EXPECT_NE(text.find("player_rng_word[1]=00000000000000ab\n"), std::string::npos);
    // The board hashes were left unset: the presence line is written as zero and no value line
    // follows.
    EXPECT_NE(text.find("candidate_board_region_hash[1].present=0000000000000000\n"), std::string::npos);
    EXPECT_EQ(text.find("candidate_board_region_hash[1]="), std::string::npos);
}

// The accepted rows are plain digits from 1 to 1000000; the others fall back to 16384, among them
// a sign, a leading space, trailing letters and a number too big for 64 bits. The empty path keeps
// the trace off, so no file is involved.
TEST_F(TraceDir, MaxFramesParsing) {
    struct Case {
        const char* text;
        uint64_t expected;
    } cases[] = {{nullptr, 16384}, {"", 16384},     {"0", 16384},      {"1000001", 16384}, {"12abc", 16384},
                 {"-5", 16384},    {" 5", 16384},  {"99999999999999999999999", 16384},
                 {"1", 1},         {"1000000", 1000000}, {"250", 250}};
    for (const auto& c : cases) {
        GuestTrace t("", c.text);
        EXPECT_EQ(t.max_frames(), c.expected) << (c.text ? c.text : "(unset)");
        EXPECT_FALSE(t.enabled());
    }
}

TEST_F(TraceDir, ExistingFileIsNeverOverwritten) {
    const std::string p = path("trace.txt");
    { std::ofstream(p) << "keep me\n"; }
    GuestTrace t(p, nullptr);
    EXPECT_FALSE(t.enabled());
    GuestMachine m;
    t.frame_begin(m.rdram());
    t.frame_end(m.rdram());
    EXPECT_EQ(read(p), "keep me\n");
}

TEST_F(TraceDir, LinkPlantedAtThePathIsNotFollowed) {
    const std::string target = path("elsewhere.txt");
    { std::ofstream(target) << "precious\n"; }
    const std::string p = path("trace.txt");
    fs::create_symlink(target, p);
    GuestTrace t(p, nullptr);
    EXPECT_FALSE(t.enabled());
    EXPECT_EQ(read(target), "precious\n");
    // A dangling link is refused too: nothing is created where it points.
    const std::string dangling = path("dangling.txt");
    // Following this link finds no file, so a plain existence check would call the path free. The
    // link itself has to count as something already there.
    fs::create_symlink(path("nowhere.txt"), dangling);
    GuestTrace t2(dangling, nullptr);
    EXPECT_FALSE(t2.enabled());
    EXPECT_FALSE(fs::exists(path("nowhere.txt")));
}

TEST_F(TraceDir, FramesFromGuestMemory) {
    const std::string p = path("trace.txt");
    GuestMachine m;
    // These addresses come back in the trace: 0x800E1710 as the ring read cursor, 0x800E2AA0 as
    // global_rng_word and 0x80115824 as player_rng_word[1].
    m.write_u16(0x800E1710, 5);
    m.write_u16(0x800E1714, 9);
    m.write_u32(0x800E2AA0, 0xCAFEF00D);
    m.write_u32(0x80115824, 0x77);
    {
        GuestTrace t(p, "2");
        ASSERT_TRUE(t.enabled());
        // Frame 0: two inputs, one draw.
        t.frame_begin(m.rdram());
        // The high half of 0x11112222 is dropped (raw_word0 reads 2222 below), and 0x101 comes
        // back as port 1.
        m.set_args({0x11112222, 0x3333, 0x101});
        t.input(m.rdram(), &m.ctx());
        // Moving the cursor from 5 to 6 to 7 shows when each field is sampled: 5 at frame_begin, 6
        // at the second input, 7 at frame_end.
        m.write_u16(0x800E1710, 6);
        t.input(m.rdram(), &m.ctx());
        t.dispatch();
        m.write_u16(0x800E1710, 7);
        t.frame_end(m.rdram());
        // Inputs outside a frame are not recorded; draws still count.
        t.input(m.rdram(), &m.ctx());
        t.dispatch();
        // Frame 1: 721 inputs.
        t.frame_begin(m.rdram());
        // One more than the 720 (0x2d0) inputs a frame keeps: the count stops there and truncated
        // becomes 1.
        for (int i = 0; i < 721; ++i) {
            t.input(m.rdram(), &m.ctx());
        }
        t.frame_end(m.rdram());
        // Frame 2 is past the limit of 2.
        t.frame_begin(m.rdram());
        t.frame_end(m.rdram());
    }
    const std::string text = read(p);
    EXPECT_EQ(text.rfind("vantorelium-guest-trace-v1\n", 0), 0u);
    const auto blocks = blocks_of(text);
    ASSERT_EQ(blocks.size(), 2u);
    const auto& f0 = blocks[0];
    EXPECT_EQ(f0.size(), 6u * 2 + 29);
    EXPECT_EQ(value_of(f0, "tick"), "0000000000000000");
    EXPECT_EQ(value_of(f0, "global_rng_word"), "00000000cafef00d");
    EXPECT_EQ(value_of(f0, "rng_update_count"), "0000000000000001");
    EXPECT_EQ(value_of(f0, "player_rng_word[1]"), "0000000000000077");
    EXPECT_EQ(value_of(f0, "input_ring_read_cursor_begin"), "0000000000000005");
    EXPECT_EQ(value_of(f0, "input_ring_read_cursor_end"), "0000000000000007");
    EXPECT_EQ(value_of(f0, "consumed_input[0].port"), "0000000000000001");
    EXPECT_EQ(value_of(f0, "consumed_input[0].raw_word0"), "0000000000002222");
    EXPECT_EQ(value_of(f0, "consumed_input[0].raw_word1"), "0000000000003333");
    EXPECT_EQ(value_of(f0, "consumed_input[1].dispatch_ordinal"), "0000000000000001");
    EXPECT_EQ(value_of(f0, "consumed_input[1].ring_read_cursor"), "0000000000000006");
    const auto& f1 = blocks[1];
    EXPECT_EQ(value_of(f1, "tick"), "0000000000000001");
    EXPECT_EQ(value_of(f1, "consumed_input.count"), "00000000000002d0");
    EXPECT_EQ(value_of(f1, "consumed_input.truncated"), "0000000000000001");
    // The update count runs on across frames: one draw in frame 0 plus the one made between
    // frames.
    EXPECT_EQ(value_of(f1, "rng_update_count"), "0000000000000002");
}

TEST_F(TraceDir, ThreadsKeepTheirOwnFrames) {
    const std::string p = path("trace.txt");
    GuestMachine m;
    {
        // No limit text means 16384 frames, well above the 4 * 50 = 200 written here.
        GuestTrace t(p, nullptr);
        ASSERT_TRUE(t.enabled());
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                for (int k = 0; k < 50; ++k) {
                    t.frame_begin(m.rdram());
                    t.input(m.rdram(), &m.ctx());
                    t.frame_end(m.rdram());
                }
            });
        }
        for (auto& th : threads) {
            // The threads use t by reference, so they must finish before the scope destroys it.
            th.join();
        }
    }
    const auto blocks = blocks_of(read(p));
    ASSERT_EQ(blocks.size(), 200u);
    std::set<std::string> ticks;
    for (const auto& b : blocks) {
        EXPECT_EQ(b.size(), 6u + 29);
        EXPECT_EQ(value_of(b, "consumed_input.count"), "0000000000000001");
        ticks.insert(value_of(b, "tick"));
    }
    // The set drops duplicates, so 200 entries mean no two frames got the same tick.
    EXPECT_EQ(ticks.size(), 200u);
}

TEST_F(TraceDir, EnvironmentDrivesTheProcessTrace) {
    const std::string p = path("env-trace.txt");
    // Environment variables and registered hooks belong to the whole process, so a child keeps
    // them away from the other tests.
    const auto r = vantorelium::testkit::run_in_child([&] {
        ::setenv("VANTORELIUM_TRACE_PATH", p.c_str(), 1);
        ::setenv("VANTORELIUM_TRACE_MAX_FRAMES", "1", 1);
        vantorelium::register_guest_trace_hooks();
        GuestMachine m;
        for (int i = 0; i < 3; ++i) {
            vantorelium_trace_frame_begin_hook(m.rdram());
            vantorelium_trace_dispatch_hook();
            vantorelium_trace_frame_end_hook(m.rdram());
        }
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(blocks_of(read(p)).size(), 1u);
}
