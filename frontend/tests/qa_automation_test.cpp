/*
 * Drives the QA controller feed through real files and SDL: a test appends JSON lines to an
 * actions file, polls, and checks the returned actions or the exact error text. The fixture gives
 * a test its own data folder and empty actions file, and start() must come before poll(), because
 * it builds the instance that poll() uses. That instance remembers what it has read and which
 * sequence number comes next, so a scenario that begins again at 1 empties the file and calls
 * start() again. Some tests also open a ControllerRegistry to see the button state from the
 * reading side.
 */
#include "frontend/qa_automation.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "frontend/controller_registry.h"
#include "frontend/tests/virtual_pad.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;

// Builds one complete command line; the closing newline is what makes it ready to be applied. The
// button text goes in unescaped, so it must not contain quotes or backslashes.
std::string command(uint64_t seq, int port, const char* button, bool pressed) {
    return "{\"seq\":" + std::to_string(seq) + ",\"port\":" + std::to_string(port) + ",\"button\":\"" + button +
           "\",\"pressed\":" + (pressed ? "true" : "false") + "}\n";
}

class QaAutomationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::init_sdl_controllers()) << SDL_GetError();
        // Process id plus test name keeps parallel runs apart; leftovers under the same name are
        // removed before use.
        dir_ = fs::temp_directory_path() / ("vantorelium-qa-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        data_ = dir_ / "data";
        fs::create_directories(data_);
        actions_ = data_ / "actions.jsonl";
        // The file must exist before start(), since init refuses a missing one.
        write("");
    }
    void TearDown() override {
        // The automation is destroyed while SDL is still running, because its virtual controllers
        // belong to SDL.
        qa_.reset();
        SDL_Quit();
        fs::remove_all(dir_);
    }

    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next poll. This one replaces the content, while append() keeps what was already read.
    void write(const std::string& text) { std::ofstream(actions_, std::ios::binary | std::ios::trunc) << text; }
    void append(const std::string& text) { std::ofstream(actions_, std::ios::binary | std::ios::app) << text; }

    // A fresh automation on the actions file.
    QaControllers& start() {
        // Replaces an earlier instance, so a reference returned by a previous start() is dangling
        // after this line.
        qa_ = std::make_unique<QaControllers>();
        std::string error;
        EXPECT_TRUE(qa_->init(actions_, data_, error)) << error;
        return *qa_;
    }

    // Polls once; returns the error text ("" on success).
    std::string poll(std::vector<QaAction>* applied = nullptr) {
        std::vector<QaAction> out;
        std::string error;
        const bool ok = qa_->poll(out, error);
        // Success and error text must agree: a true result leaves the text empty, a false one
        // fills it.
        EXPECT_EQ(ok, error.empty());
        if (applied) *applied = out;
        return error;
    }

    fs::path dir_;
    fs::path data_;
    fs::path actions_;
    std::unique_ptr<QaControllers> qa_;
};

TEST_F(QaAutomationTest, ButtonNames) {
    // The numbers are SDL's game controller button values. Lookup is exact and case-sensitive, and
    // names outside the accepted set give -1, even "guide", for which SDL does have a button.
    const std::pair<const char*, int32_t> names[] = {
        {"south", 0}, {"east", 1}, {"west", 2}, {"north", 3}, {"back", 4}, {"start", 6},
        {"left-shoulder", 9}, {"right-shoulder", 10}, {"up", 11}, {"down", 12}, {"left", 13}, {"right", 14},
        {"South", -1}, {"guide", -1}, {"", -1}, {"leftshoulder", -1},
    };
    for (const auto& [name, button] : names) {
        EXPECT_EQ(qa_button_from_name(name), button) << name;
    }
}

TEST_F(QaAutomationTest, PathContainment) {
    EXPECT_TRUE(is_path_inside("/d/a.jsonl", "/d"));
    EXPECT_TRUE(is_path_inside("/d/sub/a.jsonl", "/d"));
    EXPECT_FALSE(is_path_inside("/d", "/d"));
    EXPECT_FALSE(is_path_inside("/e/a.jsonl", "/d"));
    // "/d2" begins with the same characters as "/d", so a plain text prefix test would wrongly
    // accept this path.
    EXPECT_FALSE(is_path_inside("/d2/a.jsonl", "/d"));
}

TEST_F(QaAutomationTest, InitRefusesPathsOutsideTheDataFolder) {
    fs::create_directories(data_ / "sub");
    std::ofstream(dir_ / "outside.jsonl") << "";
    // The link sits inside the data folder but its target does not, so containment has to be
    // judged on the resolved path.
    fs::create_symlink(dir_ / "outside.jsonl", data_ / "link.jsonl");
    const std::string inside = "QA actions file must be inside the explicit data directory";
    struct Case {
        fs::path actions;
        fs::path data;
        std::string error;
    };
    const Case cases[] = {
        {"actions.jsonl", data_, "QA requires absolute actions and data directory paths"},
        {actions_, "data", "QA requires absolute actions and data directory paths"},
        {actions_, dir_ / "missing", "QA data directory unavailable"},
        {data_ / "missing.jsonl", data_, inside},
        {data_, data_, inside},
        {data_ / "sub", data_, inside},
        {data_ / ".." / "outside.jsonl", data_, inside},
        {data_ / "link.jsonl", data_, inside},
    };
    // A refused init must leave no virtual controller behind, hence the count before and after the
    // cases.
    const int joysticks_before = SDL_NumJoysticks();
    for (const Case& c : cases) {
        QaControllers qa;
        std::string error;
        EXPECT_FALSE(qa.init(c.actions, c.data, error)) << c.actions;
        EXPECT_EQ(error, c.error) << c.actions;
        EXPECT_EQ(qa.instance_id(0), -1);
    }
    EXPECT_EQ(SDL_NumJoysticks(), joysticks_before);
}

TEST_F(QaAutomationTest, FileSizeLimitAtInitAndPoll) {
    // Exactly 65536 bytes pass and 65537 fail. Init does not judge the lines themselves: these
    // blank ones would be a shape error in a poll.
    write(std::string(65536, '\n'));
    {
        QaControllers qa;
        std::string error;
        EXPECT_TRUE(qa.init(actions_, data_, error)) << error;
    }
    write(std::string(65537, ' '));
    QaControllers qa;
    std::string error;
    EXPECT_FALSE(qa.init(actions_, data_, error));
    EXPECT_EQ(error, "QA actions file exceeds limit");

    write("");
    start();
    // This text also breaks the 1024-byte line limit, so the expected message shows that file size
    // is checked first.
    append(std::string(65537, ' '));
    EXPECT_EQ(poll(), "QA actions file missing or too large");
}

TEST_F(QaAutomationTest, InitAttachesTwoControllersThatTakeThePorts) {
    // Attached before the QA pair, this pad competes for the ports.
    testkit::VirtualPad physical("Physical Pad");
    QaControllers& qa = start();
    EXPECT_TRUE(qa.active());
    ASSERT_GE(qa.instance_id(0), 0);
    ASSERT_GE(qa.instance_id(1), 0);
    EXPECT_NE(qa.instance_id(0), qa.instance_id(1));

    ControllerRegistry registry;
    // The preference is set before the controllers are opened, so both ports go to the QA pair
    // despite the extra pad.
    ASSERT_TRUE(registry.set_preferred_instances(qa.instance_id(0), qa.instance_id(1)));
    registry.open_controllers();
    ControllerSnapshots snap = registry.snapshot();
    EXPECT_EQ(snap[0].instance_id, qa.instance_id(0));
    EXPECT_EQ(snap[1].instance_id, qa.instance_id(1));

    // A command reaches the game-controller layer at once.
    append(command(1, 1, "right-shoulder", true));
    std::vector<QaAction> applied;
    ASSERT_EQ(poll(&applied), "");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], (QaAction{1, 1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true}));
    snap = registry.snapshot();
    EXPECT_EQ(snap[1].pad.right_shoulder, 1);
    EXPECT_EQ(snap[0].pad.right_shoulder, 0);

    append(command(2, 1, "right-shoulder", false));
    ASSERT_EQ(poll(&applied), "");
    EXPECT_EQ(registry.snapshot()[1].pad.right_shoulder, 0);

    std::string error;
    EXPECT_FALSE(qa.init(actions_, data_, error));
    EXPECT_EQ(error, "QA controllers already initialized");

    registry.close_all();
    // The extra pad is still counted here, so release() must lower the number by exactly two.
    const int with_qa = SDL_NumJoysticks();
    qa.release();
    EXPECT_FALSE(qa.active());
    EXPECT_EQ(qa.instance_id(0), -1);
    EXPECT_EQ(SDL_NumJoysticks(), with_qa - 2);
    qa.release();  // nothing left to do
}

TEST_F(QaAutomationTest, PartialLinesWaitAndCrLfIsAccepted) {
    start();
    std::vector<QaAction> applied;
    EXPECT_EQ(poll(&applied), "");
    EXPECT_TRUE(applied.empty());

    const std::string first = command(1, 0, "south", true);
    // Twenty bytes end just inside the "button" key, so neither piece is valid JSON alone.
    append(first.substr(0, 20));
    EXPECT_EQ(poll(&applied), "");
    EXPECT_TRUE(applied.empty());
    append(first.substr(20));
    std::string second = command(2, 0, "south", false);
    // Puts the carriage return before the newline, giving a CR LF ending.
    second.insert(second.size() - 1, "\r");
    append(second.substr(0, 10));  // the start of the next one waits
    EXPECT_EQ(poll(&applied), "");
    EXPECT_EQ(applied, (std::vector<QaAction>{{1, 0, 0, true}}));
    append(second.substr(10));
    EXPECT_EQ(poll(&applied), "");
    EXPECT_EQ(applied, (std::vector<QaAction>{{2, 0, 0, false}}));
    EXPECT_EQ(poll(&applied), "");
    EXPECT_TRUE(applied.empty());
}

TEST_F(QaAutomationTest, LineLimits) {
    // A partial command of exactly 1024 bytes waits; 1025 bytes fail.
    start();
    append(std::string(1024, ' '));
    EXPECT_EQ(poll(), "");
    // The limit covers the unfinished text gathered over several polls: 1024 bytes already waiting
    // plus this one make 1025.
    append(" ");
    EXPECT_EQ(poll(), "QA partial action exceeds line limit");

    // A complete line over 1024 bytes (its "\r" counted) fails; one of 1024 is judged on its shape.
    write("");
    start();
    std::string line = command(1, 0, "east", true);
    // Pads with spaces between the closing brace and the newline. The command is 49 bytes without
    // its newline, so 975 spaces bring it to exactly 1024, and trailing blanks are valid.
    line.insert(line.size() - 1, std::string(1024 - (line.size() - 1), ' '));
    append(line);
    EXPECT_EQ(poll(), "");
    write(line);
    start();
    line.insert(line.size() - 1, "\r");
    // Rewritten before this instance's first poll, so the longer line counts as new input and not
    // as a replaced file.
    write(line);
    EXPECT_EQ(poll(), "QA action exceeds line limit");
}

TEST_F(QaAutomationTest, MalformedCommandsFailTheirWay) {
    const std::string shape = "QA action JSONL shape invalid";
    const std::string sequence = "QA action sequence, port, or button invalid";
    struct Case {
        std::string text;
        std::string error;
    };
    // Shape covers syntax, the exact set of keys and value types; key order and outer blanks are
    // free. Number cases guard against wrapping: 18446744073709551617 is 2^64 + 1 and would become
    // 1, while 4294967296 is 2^32 and would become port 0. The first sequence number must be 1, so
    // 0 and 2 both fail.
    const Case cases[] = {
        {"\n", shape},
        {"{\"seq\":1,\"port\":0,\"button\":\"south\"}\n", shape},
        {"{\"seq\":1,\"port\":0,\"button\":\"south\",\"pressed\":true,\"x\":0}\n", shape},
        {"{\"seq\":1,\"port\":0,\"button\":\"south\",\"pressed\":1}\n", shape},
        {"{\"seq\":1.0,\"port\":0,\"button\":\"south\",\"pressed\":true}\n", shape},
        {"{\"seq\":1e0,\"port\":0,\"button\":\"south\",\"pressed\":true}\n", shape},
        {"{\"seq\":1,\"port\":\"0\",\"button\":\"south\",\"pressed\":true}\n", shape},
        {"{\"seq\":1,\"port\":0,\"button\":3,\"pressed\":true}\n", shape},
        {"{\"seq\":1,\"port\":0,\"button\":\"south\",\"pressed\":true} x\n", shape},
        {"{\"seq\":1,\"port\":0,\"button\":\"south\",\"pressed\":true}/**/\n", shape},
        {"{\"seq\":1,\"seq\":1,\"port\":0,\"button\":\"south\"}\n", shape},
        {"[1,0,\"south\",true]\n", shape},
        {"{\"seq\":1,\"port\":0,\"button\":\"s\xff\",\"pressed\":true}\n", shape},
        {"{\"seq\":1,\"port\":0,\"button\":\"south\",\"pressed\":true\n", shape},
        {" {\"pressed\":true,\"button\":\"south\",\"port\":0,\"seq\":1} \n", ""},
        {command(2, 0, "south", true), sequence},
        {command(0, 0, "south", true), sequence},
        {"{\"seq\":-1,\"port\":0,\"button\":\"south\",\"pressed\":true}\n", sequence},
        {"{\"seq\":18446744073709551617,\"port\":0,\"button\":\"south\",\"pressed\":true}\n", shape},
        {command(1, 2, "south", true), sequence},
        {"{\"seq\":1,\"port\":-1,\"button\":\"south\",\"pressed\":true}\n", sequence},
        {"{\"seq\":1,\"port\":4294967296,\"button\":\"south\",\"pressed\":true}\n", sequence},
        {command(1, 0, "South", true), sequence},
        {command(1, 0, "south", true) + command(2, 0, "south", false),
         "QA actions file has multiple unacknowledged commands"},
    };
    for (const Case& c : cases) {
        write("");
        start();
        append(c.text);
        EXPECT_EQ(poll(), c.error) << c.text;
        // Failure is final for the instance: later polls report it as inactive and do not read on.
        if (!c.error.empty()) {
            EXPECT_TRUE(qa_->failed());
            EXPECT_EQ(poll(), "QA controllers are not active");
        }
    }
}

// The actions file replaced by a named pipe after start-up fails the next poll at once instead
// of waiting for a writer (the alarm ends the test if it ever waits).
TEST_F(QaAutomationTest, ActionsFileReplacedByAPipeFailsWithoutWaiting) {
    start();
    append(command(1, 0, "start", true));
    ASSERT_EQ(poll(), "");
    fs::remove(actions_);
    ASSERT_EQ(::mkfifo(actions_.c_str(), 0600), 0);
    ::alarm(5);
    EXPECT_EQ(poll(), "QA actions file unreadable");
    ::alarm(0);
}

TEST_F(QaAutomationTest, RepeatedSequenceAndRewrittenFileFail) {
    start();
    append(command(1, 0, "start", true));
    ASSERT_EQ(poll(), "");
    append(command(1, 0, "start", false));
    EXPECT_EQ(poll(), "QA action sequence, port, or button invalid");

    write("");
    start();
    append(command(1, 0, "start", true));
    ASSERT_EQ(poll(), "");
    // This line is 52 bytes against the 51 already read, so the file has grown and a length check
    // alone would miss the change. The bytes already consumed must still match.
    write(command(1, 0, "start", false));  // an earlier line rewritten
    EXPECT_EQ(poll(), "QA actions file was truncated or replaced");

    write("");
    start();
    append(command(1, 0, "start", true));
    ASSERT_EQ(poll(), "");
    write("");  // truncated
    EXPECT_EQ(poll(), "QA actions file was truncated or replaced");

    write("");
    start();
    fs::remove(actions_);
    EXPECT_EQ(poll(), "QA actions file missing or too large");
}

TEST_F(QaAutomationTest, FailureReleasesEveryButton) {
    QaControllers& qa = start();
    ControllerRegistry registry;
    ASSERT_TRUE(registry.set_preferred_instances(qa.instance_id(0), qa.instance_id(1)));
    registry.open_controllers();
    append(command(1, 0, "north", true));
    ASSERT_EQ(poll(), "");
    // The button is held down at this point, so the later zero can only come from the failure
    // handling.
    EXPECT_EQ(registry.snapshot()[0].pad.y, 1);
    append("oops\n");
    EXPECT_EQ(poll(), "QA action JSONL shape invalid");
    EXPECT_EQ(registry.snapshot()[0].pad.y, 0);
    // The joysticks stay attached after a failure; the caller ends the process.
    EXPECT_TRUE(registry.snapshot()[0].connected);
    std::string error;
    // A failed instance cannot be initialised again; a new object is needed.
    EXPECT_FALSE(qa.init(actions_, data_, error));
    EXPECT_EQ(error, "QA controllers already initialized");
    registry.close_all();
}

TEST_F(QaAutomationTest, AtMost512CommandsPerRun) {
    start();
    for (uint64_t seq = 1; seq <= 512; ++seq) {
        // Varies port, button and state while the sequence stays in order; 6, for example, gives
        // port 0, "right", pressed. Polling after each append is required, as two waiting commands
        // would fail. Lines are at most 54 bytes, so 512 of them stay well under the file size
        // limit.
        append(command(seq, static_cast<int>(seq % 2), seq % 4 < 2 ? "left" : "right", seq % 3 == 0));
        std::vector<QaAction> applied;
        ASSERT_EQ(poll(&applied), "") << seq;
        ASSERT_EQ(applied.size(), 1u);
        ASSERT_EQ(applied[0].seq, seq);
    }
    // Sequence 513 is next in order with a valid port and button, so only the cap of 512 can
    // refuse it, and it shares the sequence error text.
    append(command(513, 0, "left", false));
    EXPECT_EQ(poll(), "QA action sequence, port, or button invalid");
}

}  // namespace
}  // namespace vantorelium
