// The front end's callbacks for the runtime, the EEPROM save across restarts, the settings
// requests of the main loop and the orderly shutdown.
#include <gtest/gtest.h>

#include <SDL.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/controller_family.h"
#include "common/data_folder.h"
#include "common/rom_constants.h"
#include "common/tests/rom_fixtures.h"
#include "frontend/audio_output.h"
#include "frontend/eeprom_store.h"
#include "frontend/main_loop.h"
#include "frontend/options.h"
#include "frontend/runtime_callbacks.h"
#include "frontend/save_container.h"
#include "frontend/shared_state.h"
#include "frontend/tests/virtual_pad.h"
#include "generated/guest_globals.h"
#include "generated/rsp/audio_rsp.h"
#include "generated/testing/guest_machine.h"
#include "port/game_render_context.h"
#include "port/pc_menus.h"
#include "runtime/callbacks.h"
#include "runtime/rdram.h"
#include "runtime/recomp.h"
#include "runtime/replacements_audio.h"
#include "runtime/runtime_lifecycle.h"
#include "runtime/testing/child_process.h"
#include "runtime/testing/idle_render_context.h"
#include "vantorelium/build_config.h"
#include "vantorelium/guest_functions.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;
using testkit::GuestMachine;
using testkit::read_file;
using testkit::run_in_child;
using testkit::split_lines;
using testkit::TempFolder;
using testkit::IdleRenderContext;
using testkit::write_file;

// These runs have no window and no GPU: the front end's callbacks with a renderer context that
// takes every task and draws nothing.
void register_frontend_callbacks_without_renderer() {
    register_frontend_callbacks();
    RendererCallbacks renderer = renderer_callbacks();
    renderer.create_render_context = [](uint8_t*, WindowHandle, bool) -> std::unique_ptr<RendererContext> {
        return std::make_unique<IdleRenderContext>();
    };
    set_renderer_callbacks(renderer);
}

// ---- signal-processor tasks -----------------------------------------------------------------

TEST(RspTasks, OnlyTheGamesAudioMicrocodeIsAdmitted) {
    GuestMachine m;
    for (uint32_t i = 0; i < kAudioMicrocodeSize; i += 4) {
        m.write_u32(kAudioMicrocodeGuestAddress + i, 0x12345678u * (i + 1));
    }
    const uint64_t digest = audio_microcode_digest(m.rdram());
    EXPECT_EQ(digest, XXH3_64bits(m.rdram() + kAudioMicrocodeImageOffset, kAudioMicrocodeSize));

    OSTask audio{};
    audio.type = 2;
    audio.ucode = kAudioMicrocodeGuestAddress;
    OSTask graphics = audio;
    graphics.type = 1;
    OSTask elsewhere = audio;
    elsewhere.ucode = kAudioMicrocodeGuestAddress + 0x10;

    EXPECT_TRUE(is_expected_audio_task(m.rdram(), audio, digest));
    EXPECT_FALSE(is_expected_audio_task(m.rdram(), graphics, digest));
    EXPECT_FALSE(is_expected_audio_task(m.rdram(), elsewhere, digest));
    m.write_u8(kAudioMicrocodeGuestAddress + kAudioMicrocodeSize - 1, 0xFF);  // the last byte changed
    EXPECT_FALSE(is_expected_audio_task(m.rdram(), audio, digest));

    // A refused task runs nothing and counts nothing.
    const uint64_t tasks = frontend_counters().audio_rsp_tasks;
    EXPECT_FALSE(execute_rsp_task(m.rdram(), &graphics));
    EXPECT_FALSE(execute_rsp_task(m.rdram(), &elsewhere));
    EXPECT_EQ(frontend_counters().audio_rsp_tasks, tasks);

    EXPECT_EQ(find_rsp_microcode(&audio), &vantorelium_audio_rsp);
    EXPECT_EQ(find_rsp_microcode(&graphics), nullptr);
    EXPECT_EQ(find_rsp_microcode(&elsewhere), nullptr);
}

TEST(RspTasks, ARefusedAudioTaskNamesTheDigestConstantAndHowToSetIt) {
    GuestMachine m;
    for (uint32_t i = 0; i < kAudioMicrocodeSize; i += 4) {
        m.write_u32(kAudioMicrocodeGuestAddress + i, 0x9E3779B9u * (i + 7));
    }
    const uint64_t actual = audio_microcode_digest(m.rdram());
    ASSERT_NE(actual, build::kAudioUcodeXxh3);
    OSTask audio{};
    audio.type = 2;
    audio.ucode = kAudioMicrocodeGuestAddress;
    OSTask graphics = audio;
    graphics.type = 1;

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(execute_rsp_task(m.rdram(), &audio));
    EXPECT_FALSE(execute_rsp_task(m.rdram(), &graphics));  // not the audio microcode: no line
    const std::string printed = ::testing::internal::GetCapturedStderr();
    char expected[64];
    std::snprintf(expected, sizeof expected, "\"expected\":\"%016llx\",\"actual\":\"%016llx\"",
                  static_cast<unsigned long long>(build::kAudioUcodeXxh3), static_cast<unsigned long long>(actual));
    EXPECT_EQ(printed.rfind("{\"event\":\"fatal_audio_microcode\",\"constant\":\"VANTORELIUM_AUDIO_UCODE_XXH3\",", 0), 0u)
        << printed;
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
    EXPECT_NE(printed.find("-DVANTORELIUM_ROM_IMAGE="), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
}

// The configure step's digest, taken from the canonical image, is the one the task check computes
// once start-up has copied the initial image into the memory image.
TEST(RspTasks, TheDigestTakenFromTheCartridgeImageIsTheOneTheTaskCheckComputes) {
    std::vector<uint8_t> rom = testkit::make_synthetic_rom();
    for (uint32_t i = 0; i < kAudioMicrocodeSize; ++i) {
        rom[0xB9B80 + i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const RdramPtr rdram = allocate_rdram();
    ASSERT_TRUE(copy_to_rdram_swizzled(ConstByteSpan{rom.data(), rom.size()}, ByteSpan{rdram.get(), kRdramSize},
                                       0x1000, 0x25C50, 0x100000));
    const uint64_t runtime_digest = audio_microcode_digest(rdram.get());
    EXPECT_EQ(rom_constants::audio_microcode_digest_from_rom(rom), runtime_digest);

    // The microcode's first word lies in the memory image in the image's own byte order.
    EXPECT_EQ(rdram[kAudioMicrocodeImageOffset], rom[0xB9B83]);
    // Any byte of the microcode changes the digest; a byte just outside it does not.
    for (const uint32_t offset : {0u, 1u, kAudioMicrocodeSize - 1}) {
        std::vector<uint8_t> changed = rom;
        changed[0xB9B80 + offset] ^= 0x5A;
        EXPECT_NE(rom_constants::audio_microcode_digest_from_rom(changed), runtime_digest) << offset;
    }
    for (const uint32_t offset : {0xB9B7Fu, 0xB9B80u + kAudioMicrocodeSize}) {
        std::vector<uint8_t> changed = rom;
        changed[offset] ^= 0x5A;
        EXPECT_EQ(rom_constants::audio_microcode_digest_from_rom(changed), runtime_digest) << offset;
    }
    // An image too short to hold the microcode gives no digest.
    rom.resize(0xB9B80 + kAudioMicrocodeSize - 1);
    EXPECT_FALSE(rom_constants::audio_microcode_digest_from_rom(rom).has_value());
    rom.push_back(0);
    EXPECT_TRUE(rom_constants::audio_microcode_digest_from_rom(rom).has_value());
}

TEST(AudioQueries, DrainTimeoutIsTwoDeviceBuffersPlusFiveWithinBounds) {
    const struct {
        uint32_t frames;
        uint32_t rate;
        int32_t expected;
    } cases[] = {{256, 48000, 16}, {128, 48000, 16}, {1024, 48000, 48}, {1024, 44100, 52},
                 {0, 48000, 100}, {1024, 0, 100}, {8192, 8000, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(drain_timeout_for(c.frames, c.rate), c.expected) << c.frames << " @ " << c.rate;
    }
    EXPECT_EQ(audio_drain_timeout_ms(), 100);  // no device open yet
}

TEST(AudioCallbacks, RateChangeOpensTheCaptureOnlyWhenAsked) {
    TempFolder folder;
    const fs::path wav = folder / "capture.wav";
    const auto without = run_in_child([] {
        unsetenv("VANTORELIUM_AUDIO_CAPTURE_WAV");
        SDL_Init(SDL_INIT_AUDIO);
        set_audio_sample_rate(32000);
        int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        queue_audio_samples(samples, 8);
    });
    EXPECT_EQ(without.exit_code, 0) << without.err;
    EXPECT_EQ(without.out, "");

    const auto with = run_in_child([&] {
        setenv("VANTORELIUM_AUDIO_CAPTURE_WAV", wav.c_str(), 1);
        SDL_Init(SDL_INIT_AUDIO);
        set_audio_sample_rate(32000);
        int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        queue_audio_samples(samples, 8);
        set_audio_sample_rate(44100);  // the capture keeps its first rate
        wav_capture().close();
    });
    EXPECT_EQ(with.exit_code, 0) << with.err;
    EXPECT_EQ(with.out,
              "{\"event\":\"audio_capture_started\",\"source\":\"queued_to_sdl_device\",\"frequency\":32000}\n");
    EXPECT_EQ(fs::file_size(wav), 44u + 16u);

    const auto unwritable = run_in_child([&] {
        setenv("VANTORELIUM_AUDIO_CAPTURE_WAV", (folder / "missing" / "x.wav").c_str(), 1);
        SDL_Init(SDL_INIT_AUDIO);
        set_audio_sample_rate(32000);
    });
    EXPECT_EQ(unwritable.exit_code, 70);
    EXPECT_EQ(unwritable.err, "{\"event\":\"fatal_audio_capture\",\"detail\":\"cannot_open_wav\"}\n");
}

// Game threads are not joined at shutdown: a buffer or a rate change that a game thread hands
// over after the audio device and SDL were closed must neither reopen the device nor turn the
// orderly exit into an audio failure.
TEST(AudioCallbacks, NothingReachesTheDeviceOnceShutdownHasBegun) {
    const auto result = run_in_child([] {
        unsetenv("VANTORELIUM_AUDIO_CAPTURE_WAV");
        SDL_Init(SDL_INIT_AUDIO);
        set_audio_sample_rate(32000);
        int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        queue_audio_samples(samples, 8);
        const uint64_t before = audio_output().stats().submissions;
        // The steps of the orderly shutdown that concern the device.
        close_device_gate();
        audio_output().close();
        SDL_Quit();
        queue_audio_samples(samples, 8);
        set_audio_sample_rate(44100);
        std::printf("submissions %llu -> %llu\n", static_cast<unsigned long long>(before),
                    static_cast<unsigned long long>(audio_output().stats().submissions));
    });
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "submissions 1 -> 1\n");
}

// ---- input ----------------------------------------------------------------------------------

void set_shared_input(uint16_t keyboard, bool port1_connected) {
    std::lock_guard lock(input_mutex);
    shared_input_snapshot = InputSnapshot{};
    shared_input_snapshot.keyboard_buttons = keyboard;
    shared_input_snapshot.ports[1].connected = port1_connected;
    shared_input_snapshot.ports[1].instance_id = port1_connected ? 7 : -1;
}

TEST(InputCallbacks, KeyboardStandsInForPortZeroAndChangesAreLogged) {
    const auto result = run_in_child([] {
        uint16_t buttons = 0xFFFF;
        float x = 5;
        float y = 5;
        set_shared_input(0, false);
        std::printf("describe %llx %llx %llx\n", static_cast<unsigned long long>(describe_input_device(0)),
                    static_cast<unsigned long long>(describe_input_device(1)),
                    static_cast<unsigned long long>(describe_input_device(2)));
        std::printf("port1 %d port2 %d\n", read_input_pad(1, &buttons, &x, &y) ? 1 : 0,
                    read_input_pad(2, &buttons, &x, &y) ? 1 : 0);
        const uint16_t words[] = {0x8000, 0x8000, 0x0000};  // press, hold, release
        for (uint16_t word : words) {
            set_shared_input(word, false);
            const bool ok = read_input_pad(0, &buttons, &x, &y);
            std::printf("port0 %d %04X\n", ok ? 1 : 0, buttons);
        }
        set_shared_input(0, true);
        std::printf("connected %llx\n", static_cast<unsigned long long>(describe_input_device(1)));
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string sample = "{\"event\":\"logical_input_sample\",\"run_id\":\"" + run_id() +
                               "\",\"port\":0,\"family\":\"keyboard\",\"buttons\":\"";
    const auto lines = split_lines(result.out);
    ASSERT_EQ(lines.size(), 8u) << result.out;
    EXPECT_EQ(lines[0], "describe 1 0 0");
    EXPECT_EQ(lines[1], "port1 0 port2 0");
    EXPECT_EQ(lines[2].rfind(sample + "0x8000\",\"prompt_confirm\":\"", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "port0 1 8000");
    EXPECT_EQ(lines[4], "port0 1 8000");
    EXPECT_EQ(lines[5].rfind(sample + "0x0000\"", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], "port0 1 0000");
    EXPECT_EQ(lines[7], "connected 100000001");
}

// An unknown graphics microcode is no fatal error: one event line with both digests, one error
// box left for the main loop, and a second report adds nothing.
TEST(ErrorCallback, AnUnknownGraphicsMicrocodeIsReportedOnceWithoutEndingTheRun) {
    const auto result = run_in_child([] {
        EXPECT_FALSE(take_pending_error_box().has_value());
        report_unknown_graphics_microcode(0x0123456789ABCDEFull, 0x42ull);
        report_unknown_graphics_microcode(1, 2);
        const std::optional<std::string> box = take_pending_error_box();
        std::printf("box %s\n", box ? box->c_str() : "none");
        std::printf("again %s\n", take_pending_error_box() ? "yes" : "no");
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "{\"event\":\"unknown_graphics_microcode\",\"run_id\":\"untracked\",\"text_xxh3\":"
                          "\"0123456789abcdef\",\"data_xxh3\":\"0000000000000042\"}\n");
    EXPECT_NE(result.out.find("box This cartridge's graphics microcode is not one the renderer knows"),
              std::string::npos) << result.out;
    EXPECT_NE(result.out.find("again no\n"), std::string::npos);
}

TEST(ErrorCallback, ReportsTheTextOrUnknown) {
    const auto result = run_in_child([] {
        show_runtime_error("Something broke");
        show_runtime_error(nullptr);
        count_vi();
        count_vi();
        std::printf("vis %llu\n", static_cast<unsigned long long>(frontend_counters().vis));
    });
    ASSERT_EQ(result.exit_code, 0);
    // Only the event lines: a failed message box may add its own complaints.
    std::vector<std::string> events;
    for (const std::string& line : split_lines(result.err)) {
        if (line.rfind("{\"event\"", 0) == 0) {
            events.push_back(line);
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"{\"event\":\"runtime_error\",\"detail\":\"Something broke\"}",
                                                "{\"event\":\"runtime_error\",\"detail\":\"unknown\"}"}))
        << result.err;
    EXPECT_NE(result.out.find("vis 2\n"), std::string::npos);
}

TEST(Registration, EveryCallbackReachesTheRuntime) {
    register_frontend_callbacks();
    EXPECT_EQ(rsp_callbacks().run_task, &execute_rsp_task);
    EXPECT_EQ(rsp_callbacks().init, &init_rsp);
    EXPECT_EQ(renderer_callbacks().create_render_context, &make_game_render_context);
    EXPECT_EQ(renderer_callbacks().graphics_api_name, nullptr);
    EXPECT_EQ(audio_callbacks().submit_samples, &queue_audio_samples);
    EXPECT_EQ(audio_callbacks().set_sample_rate, &set_audio_sample_rate);
    EXPECT_EQ(input_callbacks().read_pad, &read_input_pad);
    EXPECT_EQ(input_callbacks().describe_device, &describe_input_device);
    EXPECT_EQ(event_callbacks().on_vi, &count_vi);
    EXPECT_EQ(event_callbacks().on_gfx_ready, nullptr);
    EXPECT_EQ(error_callbacks().show_error, &show_runtime_error);
}

// ---- EEPROM save ----------------------------------------------------------------------------

// A save image the game could have written: its bytes follow `seed` (which bytes 4..7 hold,
// big-endian), its last word is its checksum.
SavePayload whole_save_image(uint32_t seed) {
    SavePayload image{};
    for (size_t k = 0; k < kEepromSize - 4; ++k) {
        image[k] = static_cast<uint8_t>(seed * 37 + k * 11);
    }
    for (int j = 0; j < 4; ++j) {
        image[4 + j] = static_cast<uint8_t>(seed >> (24 - 8 * j));
    }
    const uint32_t sum = save_image_checksum(image);
    for (int j = 0; j < 4; ++j) {
        image[kEepromSize - 4 + j] = static_cast<uint8_t>(sum >> (24 - 8 * j));
    }
    return image;
}

// Writes blocks [first, last) of `image` as the EEPROM thread does, one call per block.
void write_blocks(GuestMachine& m, const SavePayload& image, uint32_t first, uint32_t last) {
    constexpr uint32_t kBuffer = 0x80200000;
    m.write_bytes(kBuffer, std::vector<uint8_t>(image.begin(), image.end()));
    for (uint32_t block = first; block < last; ++block) {
        m.set_args({0, block, kBuffer + 8 * block});
        m.call(osEepromWrite_recomp);
        ASSERT_EQ(m.v0(), 0u);
    }
}

// What the next run finds in the save file (and whether it loaded at all).
std::optional<SavePayload> next_run_image(const fs::path& path) {
    SavePayload image{};
    std::string error;
    if (!make_eeprom_save_store(path)->load(image, error)) {
        return std::nullopt;
    }
    return image;
}

// The file's test of a whole image is the game's own: the same checksum as the game's checksum
// routine over its save image, whatever the bytes, and the same verdict.
TEST(EepromSave, TheChecksumIsTheGamesOwn) {
    constexpr uint32_t kSaveImage = 0x80102918;
    std::mt19937 random(107);
    std::vector<SavePayload> images(4);
    images[1].fill(0xFF);  // an erased EEPROM
    for (size_t i = 2; i < images.size(); ++i) {
        for (auto& byte : images[i]) byte = static_cast<uint8_t>(random());
    }
    EXPECT_EQ(save_image_checksum(images[0]), 0xA0000004u);
    EXPECT_EQ(save_image_checksum(images[1]), 0xC0000004u);
    GuestMachine m;
    for (const SavePayload& image : images) {
        m.write_bytes(kSaveImage, std::vector<uint8_t>(image.begin(), image.end()));
        m.call(func_80066DB8);
        EXPECT_EQ(save_image_checksum(image), m.v0());
        EXPECT_FALSE(save_image_whole(image));
        m.call(func_80066E6C);  // the game's save writer puts the checksum in place
        const std::vector<uint8_t> written = m.read_bytes(kSaveImage, 512);
        SavePayload stamped{};
        std::copy(written.begin(), written.end(), stamped.begin());
        EXPECT_TRUE(save_image_whole(stamped));
    }
}

TEST(EepromSave, GuestWritesSurviveARestart) {
    TempFolder folder;
    const fs::path path = folder / "data" / kEepromSaveFileName;
    std::string error;
    reset_eeprom_for_tests();
    ASSERT_TRUE(load_eeprom_image(make_eeprom_save_store(path), error)) << error;
    GuestMachine m;
    const SavePayload saved = whole_save_image(1);
    write_blocks(m, saved, 0, 64);
    ASSERT_TRUE(fs::exists(path));

    // A new run: the image comes back from the file.
    reset_eeprom_for_tests();
    ASSERT_TRUE(load_eeprom_image(make_eeprom_save_store(path), error)) << error;
    GuestMachine next;
    for (uint32_t block : {0u, 17u, 63u, 5u}) {
        next.set_args({0, block, 0x80210000});
        next.call(osEepromRead_recomp);
        for (uint32_t j = 0; j < 8; ++j) {
            EXPECT_EQ(next.read_u8(0x80210000 + j), saved[block * 8 + j]) << block << ":" << j;
        }
    }

    // A damaged save and backup are refused by name and left alone for the player to restore.
    const std::vector<uint8_t> garbage(kSaveContainerSize, 0x33);
    write_file(path, garbage);
    write_file(SaveFile(path).backup_path(), garbage);
    EXPECT_FALSE(load_eeprom_image(make_eeprom_save_store(path), error));
    EXPECT_NE(error.find(path.filename().string()), std::string::npos) << error;
    EXPECT_EQ(read_file(path), garbage);
    reset_eeprom_for_tests();
}

// The game writes its image one block at a time; a run that ends after any number of blocks of a
// new image leaves the save on the last whole image, and the game reads that one next time (the
// blocks already written are not half of a new save).
TEST(EepromSave, ARunEndedPartWayThroughTheWriteSequenceKeepsTheLastWholeImage) {
    TempFolder folder;
    const fs::path path = folder / "data" / kEepromSaveFileName;
    const SavePayload before = whole_save_image(1);
    const SavePayload after = whole_save_image(2);
    std::string error;
    reset_eeprom_for_tests();
    ASSERT_TRUE(load_eeprom_image(make_eeprom_save_store(path), error)) << error;
    GuestMachine m;

    // The first save of a first run: nothing is on disk until its last block.
    write_blocks(m, before, 0, 63);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(next_run_image(path), SavePayload{});
    write_blocks(m, before, 63, 64);
    EXPECT_EQ(next_run_image(path), before);

    for (uint32_t block = 0; block < 64; ++block) {
        write_blocks(m, after, block, block + 1);
        SCOPED_TRACE(block);
        EXPECT_EQ(next_run_image(path), block == 63 ? after : before);
        EXPECT_EQ(eeprom_image_snapshot()[8 * block], after[8 * block]);  // the game reads its blocks back
    }
    // The image before stays as the backup.
    SavePayload backup{};
    EXPECT_TRUE(read_save_container(SaveFile(path).backup_path(), backup));
    EXPECT_EQ(backup, before);
    reset_eeprom_for_tests();
}

// The same with the process killed at random moments while it writes image after image: the save
// the next run loads is always one of the images the game wrote whole.
TEST(EepromSave, SigkillWhileTheGameWritesLeavesAWholeSave) {
    TempFolder folder;
    const fs::path path = folder / "data" / kEepromSaveFileName;
    std::mt19937 random(58);
    uint32_t first_seed = 1;
    int changed_rounds = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::optional<SavePayload> previous = next_run_image(path);
        ASSERT_TRUE(previous.has_value());
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            reset_eeprom_for_tests();
            if (!load_eeprom_image(make_eeprom_save_store(path), error)) ::_exit(3);
            GuestMachine m;
            const char go = 1;
            if (::write(ready[1], &go, 1) != 1) ::_exit(4);
            for (uint32_t seed = first_seed;; ++seed) {
                write_blocks(m, whole_save_image(seed), 0, 64);
            }
        }
        ::close(ready[1]);
        char go = 0;
        const bool started = ::read(ready[0], &go, 1) == 1;
        ::close(ready[0]);
        // A whole image takes one durable store of a few milliseconds; the kill lands anywhere in
        // the first few images, mostly between their blocks and sometimes inside a store.
        if (started) std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

        const std::optional<SavePayload> loaded = next_run_image(path);
        ASSERT_TRUE(loaded.has_value()) << "the next run cannot load the save";
        // Either the image the round started from (no save yet in the first round) or one that
        // this round wrote whole.
        if (*loaded != *previous) {
            ASSERT_TRUE(save_image_whole(*loaded)) << "the next run finds a half-written image";
            const uint32_t seed = (uint32_t{(*loaded)[4]} << 24) | (uint32_t{(*loaded)[5]} << 16) |
                                  (uint32_t{(*loaded)[6]} << 8) | (*loaded)[7];
            EXPECT_GE(seed, first_seed);
            EXPECT_EQ(*loaded, whole_save_image(seed));
            ++changed_rounds;
        }
        SavePayload backup{};
        if (read_save_container(SaveFile(path).backup_path(), backup)) {
            EXPECT_TRUE(save_image_whole(backup)) << "the backup is a half-written image";
        }
        first_seed += 100000;  // the next round's images differ from this round's
    }
    EXPECT_GT(changed_rounds, 0) << "no round got as far as a whole image";
}

// ---- settings requests ----------------------------------------------------------------------

class SettingsRequests : public ::testing::Test {
protected:
    // Runs `body` in a child with the data folder set and a switcher whose switch function
    // answers `switch_ok` and records its calls on standard output.
    testkit::ChildResult run(bool start_fullscreen, bool switch_ok, const std::function<void()>& body) {
        return run_in_child([&] {
            setenv("VANTORELIUM_DATA_DIR", data().c_str(), 1);
            saved_settings = Settings{};
            saved_settings.graphics.window_mode = start_fullscreen ? 1 : 0;
            active_settings = saved_settings;
            reset_graphics_menu(saved_settings);
            window_mode_switcher = std::make_unique<WindowModeSwitcher>(start_fullscreen, [switch_ok](bool fullscreen) {
                std::printf("switch %d\n", fullscreen ? 1 : 0);
                return switch_ok;
            });
            body();
        });
    }
    fs::path data() const { return folder / "data"; }
    fs::path settings_file() const { return data() / kSettingsFileName; }
    Settings saved_on_disk() const {
        Settings s;
        std::string error;
        EXPECT_TRUE(read_settings(settings_file(), s, error)) << error;
        return s;
    }
    TempFolder folder;
};

TEST_F(SettingsRequests, SameWindowModeSwitchesNothingButSaves) {
    const auto result = run(false, true, [] {
        Settings requested = saved_settings;
        requested.graphics.resolution = 3;  // not part of a window-mode change
        apply_settings_request(SettingsRequest{requested, kChangeWindowMode});
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "{\"event\":\"pc_options_saved\",\"window_applied\":true}\n");
    EXPECT_EQ(saved_on_disk(), Settings{});
}

TEST_F(SettingsRequests, AFailedSwitchSavesNothing) {
    const auto result = run(false, false, [] {
        Settings requested = saved_settings;
        requested.graphics.window_mode = 1;
        apply_settings_request(SettingsRequest{requested, kChangeWindowMode});
        std::printf("menu %d\n", graphics_menu_settings().graphics.window_mode);
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "switch 1\nmenu 0\n");
    EXPECT_EQ(result.err, "Could not apply the requested window mode\n");
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsRequests, AFailedSaveUndoesTheSwitch) {
    fs::create_directories(data() / "settings.dat.tmp");  // the save cannot be written
    const auto result = run(false, true, [] {
        Settings requested = saved_settings;
        requested.graphics.window_mode = 1;
        apply_settings_request(SettingsRequest{requested, kChangeAllGraphics});
        std::printf("saved %d\n", saved_settings.graphics.window_mode);
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "switch 1\nswitch 0\nsaved 0\n");
    EXPECT_EQ(result.err.rfind("Could not save PC options: ", 0), 0u) << result.err;
}

TEST_F(SettingsRequests, FiltersApplyAtOnceOtherGraphicsAtTheNextStart) {
    const auto result = run(false, true, [] {
        Settings requested = saved_settings;
        requested.graphics.presentation_filter = 0;
        requested.graphics.resolution = 4;
        requested.graphics.msaa_samples = 4;
        apply_settings_request(SettingsRequest{requested, kChangeAllGraphics});
        const RendererOptions options = renderer_options();
        std::printf("active res %d msaa %d filter %d pending %d three_point_pending %d\n",
                    active_settings.graphics.resolution, active_settings.graphics.msaa_samples,
                    active_settings.graphics.presentation_filter, options.pending_presentation_filter.value_or(-1),
                    options.pending_three_point.has_value() ? 1 : 0);
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "{\"event\":\"pc_options_saved\",\"window_applied\":true}\n"
              "active res 0 msaa 0 filter 0 pending 0 three_point_pending 0\n");
    const Settings disk = saved_on_disk();
    EXPECT_EQ(disk.graphics.resolution, 4);
    EXPECT_EQ(disk.graphics.msaa_samples, 4);
    EXPECT_EQ(disk.graphics.presentation_filter, 0);
}

// A virtual controller drives the graphics page through the running main loop: the press that
// applies the change becomes a request, the loop saves it, and a quit ends the run.
TEST_F(SettingsRequests, AControllerDrivesTheGraphicsPageThroughTheMainLoop) {
    const auto result = run(false, true, [] {
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        static RdramPtr rdram = allocate_rdram();
        register_frontend_callbacks_without_renderer();
        preinit(rdram.get(), WindowHandle{});
        // The player confirms the options menu's fifth item.
        mem_write_u16(rdram.get(), guest_addr(guest_globals::kMenuChoice), 3);
        mem_write_u16(rdram.get(), guest_addr(guest_globals::kGameTypeChoice), 4);
        mem_write_u32(rdram.get(), guest_addr(guest_globals::kMenuListOpening), 0xFFFFFFFF);
        recomp_context ctx{};
        ctx.gpr[reg::sp] = static_cast<int32_t>(0x80380000);
        vantorelium_options_menu_hook(rdram.get(), &ctx, 0x8004F680);
        static testkit::VirtualPad pad("Test Pad");
        static std::thread player([] {
            const auto press = [](int b) {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                pad.button(b, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                pad.button(b, false);
            };
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            press(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);  // resolution: 240P
            press(SDL_CONTROLLER_BUTTON_DPAD_UP);     // to BACK
            press(SDL_CONTROLLER_BUTTON_DPAD_LEFT);   // to APPLY
            press(SDL_CONTROLLER_BUTTON_A);           // the face bound to select
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
        run_main_loop();
    });
    ASSERT_TRUE(result.exited);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("{\"event\":\"pc_options_saved\",\"window_applied\":true}"), std::string::npos)
        << result.out;
    EXPECT_EQ(saved_on_disk().graphics.resolution, 1);
}

// ---- audio pacing report ------------------------------------------------------------------

TEST(AudioPacing, OnlyTheExactValueOneTurnsItOn) {
    const AudioPacingReport::Clock::time_point start{};
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", "01", "1 ", " 1", "yes"}) {
        AudioPacingReport report(value, start);
        EXPECT_FALSE(report.enabled()) << (value != nullptr ? value : "(unset)");
        bool asked = false;
        report.poll(start + std::chrono::hours(1), [&] {
            asked = true;
            return AudioStats{.submissions = 5};
        });
        EXPECT_FALSE(asked) << (value != nullptr ? value : "(unset)");
    }
    EXPECT_TRUE(AudioPacingReport("1", start).enabled());
}

// Nothing before the first submission; the next report is due 10 s after the time the previous
// one came due, whether or not it wrote a line.
TEST(AudioPacing, WritesEveryTenSecondsOnceAudioWasSubmitted) {
    const auto result = run_in_child([] {
        using std::chrono::milliseconds;
        count_vi();
        count_vi();
        poll_input_devices();
        const AudioPacingReport::Clock::time_point start{};
        AudioPacingReport report("1", start);
        int asked = 0;
        AudioStats stats;
        stats.requested_hz = 32000;
        stats.obtained_hz = 32000;
        stats.device_buffer_frames = 512;
        const auto take = [&] {
            ++asked;
            return stats;
        };
        report.poll(start + milliseconds(9999), take);  // not due yet
        std::printf("asked %d\n", asked);
        report.poll(start + milliseconds(10000), take);  // due, but nothing submitted
        report.poll(start + milliseconds(19999), take);
        std::printf("asked %d\n", asked);
        stats.submissions = 3;
        stats.submitted_frames = 1200;
        stats.empty_software_queue_count = 1;
        stats.queued_frames = 256;
        report.poll(start + milliseconds(20500), take);
        report.poll(start + milliseconds(30499), take);
        report.poll(start + milliseconds(30500), take);
        std::printf("asked %d\n", asked);
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto line = [](int uptime) {
        return "{\"event\":\"audio_pacing\",\"run_id\":\"" + run_id() + "\",\"uptime_ms\":" + std::to_string(uptime) +
               ",\"requested_hz\":32000,\"obtained_hz\":32000,\"device_buffer_frames\":512,\"vis\":2,"
               "\"input_polls\":1,\"audio_rsp_tasks\":0,\"audio_rsp_total_us\":0,\"audio_rsp_max_us\":0,"
               "\"ai_attempts\":0,\"ai_fifo_rejections\":0,\"ai_fifo_wait_events\":0,\"ai_fifo_waits_ms\":0,"
               "\"ai_length_caps\":0,\"submissions\":3,\"submitted_frames\":1200,\"empty_software_queue_count\":1,"
               "\"queued_frames\":256}";
    };
    EXPECT_EQ(split_lines(result.out),
              (std::vector<std::string>{"asked 0", "asked 1", line(20500), line(30500), "asked 3"}))
        << result.out;
}

// ---- controller hot-plug in the main loop -------------------------------------------------

TEST(MainLoopEvents, ButtonsHotPlugAndKeysSetTheActiveFamilies) {
    const auto result = run_in_child([] {
        if (!testkit::init_sdl_controllers()) {
            std::fprintf(stderr, "%s\n", SDL_GetError());
            std::_Exit(5);
        }
        active_controller_families[0].store(kFamilyKeyboard);
        active_controller_families[1].store(kFamilyKeyboard);
        const auto pump = [] {
            SDL_PumpEvents();
            SDL_Event event;
            while (SDL_PollEvent(&event) != 0) {
                handle_sdl_event(event);
            }
        };
        const auto show = [](const char* step) {
            std::printf("%s: %s %s\n", step, controller_family_name(active_controller_families[0].load()),
                        controller_family_name(active_controller_families[1].load()));
        };
        testkit::VirtualPad sony("Sony Test Pad");
        testkit::VirtualPad other("Test Pad");
        testkit::VirtualPad spare("Nintendo Spare Pad");  // no free port: waits
        pump();
        show("attached");
        sony.button(SDL_CONTROLLER_BUTTON_A, true);
        other.button(SDL_CONTROLLER_BUTTON_A, true);
        pump();
        show("pressed");
        // The spare pad takes port 0 over as it is removed; port 0's family still goes back to
        // the keyboard, because the removed pad was port 0's before the removal.
        sony.detach();
        pump();
        show("port 0 unplugged");
        spare.button(SDL_CONTROLLER_BUTTON_B, true);
        pump();
        show("spare pressed");
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.keysym.scancode = SDL_SCANCODE_RETURN;
        handle_sdl_event(key);
        show("key pressed");
        other.detach();
        pump();
        show("port 1 unplugged");
        std::fflush(stdout);
        std::_Exit(0);
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "attached: keyboard keyboard\n"
              "pressed: playstation xbox\n"
              "port 0 unplugged: keyboard xbox\n"
              "spare pressed: nintendo-switch xbox\n"
              "key pressed: keyboard xbox\n"
              "port 1 unplugged: keyboard keyboard\n");
}

// ---- shutdown -------------------------------------------------------------------------------

TEST(Shutdown, StopsTheRuntimeBeforeClosingDevicesAndExitsWithZero) {
    std::vector<std::string> order;
    ShutdownSteps steps;
    steps.stop_runtime = [&] { order.push_back("runtime"); };
    steps.remove_event_filter = [&] { order.push_back("filter"); };
    steps.close_controllers = [&] { order.push_back("controllers"); };
    steps.release_qa = [&] { order.push_back("qa"); };
    steps.close_audio = [&] { order.push_back("audio"); };
    steps.close_window = [&] { order.push_back("window"); };
    steps.exit = [&](int status) { order.push_back("exit " + std::to_string(status)); };
    run_shutdown(steps);
    EXPECT_EQ(order, (std::vector<std::string>{"runtime", "filter", "controllers", "qa", "audio", "window", "exit 0"}));
}

// The runtime's host threads really run and are joined: a quit event, and the in-game close
// command, end the main loop with exit code 0.
TEST(Shutdown, QuitAndCloseCommandEndTheRunWithZero) {
    for (const bool close_command : {false, true}) {
        const auto result = run_in_child([close_command] {
            ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
            static RdramPtr rdram = allocate_rdram();
            register_frontend_callbacks_without_renderer();
            preinit(rdram.get(), WindowHandle{});
            if (close_command) {
                // The player confirms the main menu's sixth item, "CLOSE GAME".
                mem_write_u16(rdram.get(), guest_addr(guest_globals::kMenuChoice), 5);
                mem_write_u16(rdram.get(), guest_addr(guest_globals::kGameTypeChoice), 0xFFFF);
                mem_write_u32(rdram.get(), guest_addr(guest_globals::kMenuListOpening), 0xFFFFFFFF);
                recomp_context ctx{};
                ctx.gpr[reg::t4] = 5;
                vantorelium_main_menu_hook(rdram.get(), &ctx, 0x8004F110);
            } else {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
            run_main_loop();
        });
        ASSERT_TRUE(result.exited) << close_command;
        EXPECT_EQ(result.exit_code, 0) << close_command << "\n" << result.err;
        EXPECT_EQ(result.out.find("close_game_requested") != std::string::npos, close_command) << result.out;
    }
}

}  // namespace
}  // namespace vantorelium
