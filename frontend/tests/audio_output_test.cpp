/*
 * Checks the audio output, its FIFO model and the WAV capture. Most cases drive AudioOutput
 * through a fake device whose queue shrinks only when a test says so; the amount played is then
 * what was submitted less what the device still holds, and can be checked to the frame. The
 * capture cases read the written file back and compare its header fields and size. Two cases lay
 * samples in guest memory and follow them to the device, one of them through a real SDL driver.
 */
#include "frontend/audio_output.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/guest_memory.h"
#include "runtime/rdram.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;

// A device whose queue the test drains by hand.
class FakeAudioDevice final : public AudioDevice {
public:
    // An open that succeeds empties the queue, clears the stopped flag and gives a new id,
    // counting from 1, as a fresh device would. An open that fails is still counted, but returns a
    // default result and leaves the queue alone.
    Opened open(int32_t frequency, std::string& error) override {
        ++opens;
        last_open_frequency = frequency;
        if (fail_open) {
            error = "no output device";
            return {};
        }
        queued = 0;
        stopped_flag = false;
        // Setting obtained_frequency imitates a device that runs at another rate than asked; left
        // unset, the request is granted as it is.
        return {++last_id, obtained_frequency.value_or(frequency), buffer_frames};
    }
    void close(uint32_t id) override { closed.push_back(id); }
    bool stopped(uint32_t) override { return stopped_flag; }
    uint32_t queued_bytes(uint32_t) override { return queued; }
    // Accepted bytes are kept for comparison and make the queue longer. A refused call changes
    // neither.
    bool queue(uint32_t, const void* data, uint32_t bytes, std::string& error) override {
        if (fail_queue) {
            error = "queue refused";
            return false;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        played.insert(played.end(), p, p + bytes);
        queued += bytes;
        return true;
    }
    // Sets how much is still waiting to be played. A stereo frame of 16-bit samples takes 4 bytes,
    // so 512 frames become 2048 bytes. The bytes recorded in played are not touched.
    void set_queued_frames(uint32_t frames) { queued = frames * 4; }

    int opens = 0;
    int32_t last_open_frequency = 0;
    bool fail_open = false;
    bool fail_queue = false;
    bool stopped_flag = false;
    std::optional<int32_t> obtained_frequency;
    uint16_t buffer_frames = 1024;
    uint32_t queued = 0;
    uint32_t last_id = 0;
    std::vector<uint32_t> closed;
    std::vector<uint8_t> played;
};

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied, because the text getenv returns may not survive the setenv that
    // follows. A null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was unset before is unset again, not left behind as an empty one.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Held as a pointer, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// The count is in samples, not frames: two samples make one stereo frame.
std::vector<int16_t> samples(std::size_t n) { return std::vector<int16_t>(n, 7); }

class AudioOutputTest : public ::testing::Test {
protected:
    FakeAudioDevice device_;
    // Must stay below device_, which it is built on: members are constructed in this order and
    // destroyed in reverse.
    AudioOutput output_{device_};
    std::string error_;
};

TEST_F(AudioOutputTest, FifoCapacityFromTheEnvironment) {
    // Exactly the texts 2, 3 and 4 are accepted. An unset variable, a leading zero, a trailing
    // blank and the numbers 1 and 5 all give the default of 8.
    const std::pair<const char*, uint64_t> cases[] = {
        {nullptr, 8}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 8}, {"02", 8}, {"", 8}, {"4 ", 8}, {"1", 8},
    };
    for (const auto& [value, capacity] : cases) {
        ScopedEnv env("VANTORELIUM_AUDIO_FIFO_CAPACITY", value);
        EXPECT_EQ(audio_fifo_capacity_from_environment(), capacity) << (value ? value : "(unset)");
    }
}

TEST_F(AudioOutputTest, FirstBufferOpensTheDeviceAtTheDefaultRate) {
    const auto buffer = samples(2);
    // No rate has been set, so the buffer itself makes the output open the device. Its two samples
    // are one frame, as the statistics below show.
    ASSERT_TRUE(output_.queue(buffer.data(), 2, error_)) << error_;
    EXPECT_EQ(error_, "");
    EXPECT_EQ(device_.opens, 1);
    EXPECT_EQ(device_.last_open_frequency, 48000);
    const AudioStats stats = output_.stats();
    EXPECT_EQ(stats.requested_hz, 48000u);
    EXPECT_EQ(stats.obtained_hz, 48000u);
    EXPECT_EQ(stats.device_buffer_frames, 1024);
    EXPECT_EQ(stats.submissions, 1u);
    EXPECT_EQ(stats.submitted_frames, 1u);
    EXPECT_EQ(stats.queued_frames, 1u);
}

// A buffer must be non-null and hold a non-zero, even number of samples, so that it consists of
// whole stereo frames. These refusals share their text with the full FIFO, and they leave the
// device and the statistics untouched.
TEST_F(AudioOutputTest, RejectsOddEmptyAndNullBuffers) {
    const auto buffer = samples(4);
    for (const auto& [ptr, count] : {std::pair<const int16_t*, uint64_t>{buffer.data(), 1}, {buffer.data(), 3},
                                     {buffer.data(), 0}, {nullptr, 2}}) {
        error_.clear();
        EXPECT_FALSE(output_.queue(ptr, count, error_)) << count;
        EXPECT_EQ(error_, "AI DMA FIFO full, empty or unaligned");
    }
    EXPECT_EQ(output_.head_bytes(), 0u);
    EXPECT_TRUE(device_.played.empty());
    EXPECT_EQ(output_.stats().submissions, 0u);
}

TEST_F(AudioOutputTest, FullFifoRejectsUntilTheDevicePlaysTheOldestBuffer) {
    ScopedEnv env("VANTORELIUM_AUDIO_FIFO_CAPACITY", "2");
    const auto buffer = samples(2048);  // 1024 frames
    ASSERT_TRUE(output_.queue(buffer.data(), 2048, error_));
    ASSERT_TRUE(output_.queue(buffer.data(), 2048, error_));
    EXPECT_TRUE(output_.fifo_full());
    EXPECT_FALSE(output_.queue(buffer.data(), 2048, error_));
    EXPECT_EQ(error_, "AI DMA FIFO full, empty or unaligned");
    // The refused third buffer did not reach the device: two buffers of 1024 frames at 4 bytes
    // each are all it holds.
    EXPECT_EQ(device_.played.size(), 2u * 4096u);

    device_.set_queued_frames(1500);  // the first buffer is half played
    EXPECT_TRUE(output_.fifo_full());
    // Of 2048 submitted frames 1500 remain, so 548 have played. The oldest buffer has 1024 - 548 =
    // 476 frames left and still takes up its slot.
    EXPECT_EQ(output_.head_bytes(), 476u * 4u);

    device_.set_queued_frames(1024);  // the first buffer is done
    EXPECT_FALSE(output_.fifo_full());
    // The second buffer is now the oldest and has not been touched, so the head is back at a whole
    // buffer of 1024 * 4 bytes.
    EXPECT_EQ(output_.head_bytes(), 4096u);
    EXPECT_TRUE(output_.queue(buffer.data(), 2048, error_)) << error_;
    EXPECT_TRUE(output_.fifo_full());
}

TEST_F(AudioOutputTest, HeadBytesFollowThePlayedFrames) {
    const auto buffer = samples(2048);
    ASSERT_TRUE(output_.queue(buffer.data(), 2048, error_));
    EXPECT_EQ(output_.head_bytes(), 4096u);
    device_.set_queued_frames(512);
    EXPECT_EQ(output_.head_bytes(), 2048u);
    // More queued than the model knows: nothing counts as played.
    device_.set_queued_frames(5000);
    // The head stays at the 512 frames of the last reading and does not grow back.
    EXPECT_EQ(output_.head_bytes(), 2048u);
    device_.set_queued_frames(0);
    EXPECT_EQ(output_.head_bytes(), 0u);
}

// reconcile is told how much the device still holds and takes the difference from the front of the
// FIFO. An entry leaves once it is used up, while a partly played one stays with its remainder.
TEST(AiDmaFifoTest, ReconcileConsumesOldestFirst) {
    AiDmaFifo fifo;
    fifo.reset(8);
    fifo.reconcile(0);  // empty stays empty
    EXPECT_EQ(fifo.size(), 0u);
    fifo.push(100);
    fifo.push(200);
    fifo.push(300);
    fifo.reconcile(600);
    EXPECT_EQ(fifo.size(), 3u);
    fifo.reconcile(450);  // 150 played: the first buffer and 50 of the second
    EXPECT_EQ(fifo.size(), 2u);
    // The second buffer has 200 - 50 = 150 left.
    EXPECT_EQ(fifo.head(), 150u);
    // The drop from 450 to 300 is exactly what was left of the head, so that entry is removed and
    // not kept with a size of zero.
    fifo.reconcile(300);  // exactly the second one more
    EXPECT_EQ(fifo.size(), 1u);
    EXPECT_EQ(fifo.head(), 300u);
    fifo.reconcile(0);
    EXPECT_EQ(fifo.size(), 0u);
}

TEST_F(AudioOutputTest, EmptySoftwareQueueIsCountedAfterTheFirstSubmission) {
    const auto buffer = samples(64);
    ASSERT_TRUE(output_.queue(buffer.data(), 64, error_));  // first after open, queue empty: not counted
    EXPECT_EQ(output_.stats().empty_software_queue_count, 0u);
    ASSERT_TRUE(output_.queue(buffer.data(), 64, error_));  // queue still holds audio
    EXPECT_EQ(output_.stats().empty_software_queue_count, 0u);
    device_.set_queued_frames(0);
    // This buffer finds the device dry after earlier submissions, which is the case that gets
    // counted.
    ASSERT_TRUE(output_.queue(buffer.data(), 64, error_));
    EXPECT_EQ(output_.stats().empty_software_queue_count, 1u);
    EXPECT_EQ(output_.stats().submissions, 3u);
    // Three buffers of 64 samples are 3 * 32 frames.
    EXPECT_EQ(output_.stats().submitted_frames, 96u);

    // A new open resets the statistics.
    ASSERT_TRUE(output_.set_frequency(44100, error_));
    const AudioStats reset = output_.stats();
    EXPECT_EQ(reset.requested_hz, 44100u);
    EXPECT_EQ(reset.submissions, 0u);
    EXPECT_EQ(reset.empty_software_queue_count, 0u);
    // Reopening also drops the model of what was waiting on the old device.
    EXPECT_EQ(output_.head_bytes(), 0u);
}

TEST_F(AudioOutputTest, RateChanges) {
    ASSERT_TRUE(output_.set_frequency(32000, error_));
    EXPECT_EQ(device_.opens, 1);
    EXPECT_EQ(device_.last_open_frequency, 32000);
    EXPECT_FALSE(output_.set_frequency(0, error_));
    EXPECT_EQ(error_, "invalid audio frequency");
    EXPECT_FALSE(output_.set_frequency(-5, error_));
    EXPECT_EQ(device_.opens, 1);  // still playing at the old rate
    EXPECT_TRUE(device_.closed.empty());
    EXPECT_EQ(output_.stats().requested_hz, 32000u);

    // A device may grant a different rate from the one requested, and the statistics keep both.
    // The change closes the old device before the new rate takes effect.
    device_.obtained_frequency = 44100;
    ASSERT_TRUE(output_.set_frequency(48000, error_));
    EXPECT_EQ(device_.closed.size(), 1u);
    EXPECT_EQ(output_.stats().requested_hz, 48000u);
    EXPECT_EQ(output_.stats().obtained_hz, 44100u);
}

TEST_F(AudioOutputTest, OpenAndQueueFailures) {
    device_.fail_open = true;
    const auto buffer = samples(8);
    EXPECT_FALSE(output_.set_frequency(48000, error_));
    EXPECT_EQ(error_, "cannot open audio output: no output device");
    // With no device open the queries answer as for an empty output, so a caller can ask without
    // checking first.
    EXPECT_EQ(output_.stats().obtained_hz, 0u);
    EXPECT_FALSE(output_.fifo_full());
    EXPECT_EQ(output_.buffered_frames(), 0u);
    // A buffer tries the open again, so it reports the open's error. For the same reason the next
    // buffer succeeds without another set_frequency once the device is back.
    EXPECT_FALSE(output_.queue(buffer.data(), 8, error_));
    EXPECT_EQ(error_, "cannot open audio output: no output device");

    device_.fail_open = false;
    ASSERT_TRUE(output_.queue(buffer.data(), 8, error_));
    device_.fail_queue = true;
    EXPECT_FALSE(output_.queue(buffer.data(), 8, error_));
    EXPECT_EQ(error_, "SDL audio queue failed: queue refused");
    // The model forgets everything after a refused queue.
    EXPECT_EQ(output_.head_bytes(), 0u);
    // The refused buffer is not counted; the single submission is the accepted one before it.
    EXPECT_EQ(output_.stats().submissions, 1u);
}

TEST_F(AudioOutputTest, QueueFailureEmptiesTheFifo) {
    ScopedEnv env("VANTORELIUM_AUDIO_FIFO_CAPACITY", "2");
    const auto buffer = samples(8);
    ASSERT_TRUE(output_.queue(buffer.data(), 8, error_));
    device_.fail_queue = true;
    EXPECT_FALSE(output_.queue(buffer.data(), 8, error_));
    device_.fail_queue = false;
    device_.set_queued_frames(0);
    // Both slots are free again: the refused buffer left no entry behind.
    ASSERT_TRUE(output_.queue(buffer.data(), 8, error_));
    ASSERT_TRUE(output_.queue(buffer.data(), 8, error_));
    // Two accepted buffers fill the capacity of 2 exactly.
    EXPECT_TRUE(output_.fifo_full());
}

TEST_F(AudioOutputTest, StoppedDeviceIsReopenedByTheNextBuffer) {
    const auto buffer = samples(8);
    ASSERT_TRUE(output_.queue(buffer.data(), 8, error_));
    device_.stopped_flag = true;
    EXPECT_FALSE(output_.fifo_full());
    ASSERT_TRUE(output_.queue(buffer.data(), 8, error_));
    EXPECT_EQ(device_.opens, 2);
    // Reopening reset the statistics, so only the second buffer is counted.
    EXPECT_EQ(output_.stats().submissions, 1u);
}

// buffered_frames leaves out one device buffer of 1024 frames and stops at zero. With 3000 frames
// queued it gives 1976, and with 1000 it gives 0, while queued_frames in the statistics has
// nothing taken off.
TEST_F(AudioOutputTest, BufferedFramesBeyondOneDeviceBuffer) {
    EXPECT_EQ(output_.buffered_frames(), 0u);
    const auto buffer = samples(6000);
    ASSERT_TRUE(output_.queue(buffer.data(), 6000, error_));
    EXPECT_EQ(output_.buffered_frames(), 3000u - 1024u);
    device_.set_queued_frames(1000);
    EXPECT_EQ(output_.buffered_frames(), 0u);
    EXPECT_EQ(output_.stats().queued_frames, 1000u);
}

TEST_F(AudioOutputTest, DeviceEvents) {
    // In SDL's added event, which holds a device index; in the removed event it holds the id of an
    // opened device. That is why the removals below are matched against id and the additions are
    // not.
    auto event = [](Uint32 type, Uint32 which, Uint8 capture) {
        SDL_Event e{};
        e.type = type;
        e.adevice.which = which;
        e.adevice.iscapture = capture;
        return e;
    };
    // Nothing open: an added output device opens one; an added capture device does nothing.
    EXPECT_FALSE(output_.handle_device_event(event(SDL_AUDIODEVICEADDED, 0, 1), error_));
    EXPECT_FALSE(output_.handle_device_event(event(SDL_AUDIODEVICEREMOVED, 1, 0), error_));
    EXPECT_TRUE(output_.handle_device_event(event(SDL_AUDIODEVICEADDED, 0, 0), error_));
    EXPECT_EQ(error_, "");
    EXPECT_EQ(device_.opens, 1);
    const uint32_t id = device_.last_id;

    // With a device open, these events leave it alone: another output appears, an unrelated id
    // goes away, the id matches but belongs to a capture device, or the event is not about audio.
    EXPECT_FALSE(output_.handle_device_event(event(SDL_AUDIODEVICEADDED, 3, 0), error_));
    EXPECT_FALSE(output_.handle_device_event(event(SDL_AUDIODEVICEREMOVED, id + 7, 0), error_));
    EXPECT_FALSE(output_.handle_device_event(event(SDL_AUDIODEVICEREMOVED, id, 1), error_));
    EXPECT_FALSE(output_.handle_device_event(event(SDL_KEYDOWN, id, 0), error_));
    EXPECT_EQ(device_.opens, 1);

    // The open device goes away and no other exists: the caller reports "unavailable".
    device_.fail_open = true;
    // True means the event concerned the output, not that reopening worked. The error text carries
    // that second answer.
    EXPECT_TRUE(output_.handle_device_event(event(SDL_AUDIODEVICEREMOVED, id, 0), error_));
    EXPECT_EQ(error_, "cannot open audio output: no output device");
    // A new device appears.
    device_.fail_open = false;
    EXPECT_TRUE(output_.handle_device_event(event(SDL_AUDIODEVICEADDED, 0, 0), error_));
    // Success clears the earlier text, so an empty error tells the caller that audio is back.
    EXPECT_EQ(error_, "");
    // The three opens are the first one, the failed attempt after the removal, and this one.
    EXPECT_EQ(device_.opens, 3);
}

TEST_F(AudioOutputTest, CloseEmptiesTheFifo) {
    const auto buffer = samples(8);
    ASSERT_TRUE(output_.queue(buffer.data(), 8, error_));
    output_.close();
    EXPECT_EQ(device_.closed.size(), 1u);
    EXPECT_EQ(output_.head_bytes(), 0u);
    EXPECT_FALSE(output_.fifo_full());
}

class WavCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and other cases from sharing a file.
        path_ = fs::temp_directory_path() / ("vantorelium-wav-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav");
    }
    void TearDown() override { fs::remove(path_); }

    std::vector<uint8_t> contents() const {
        // Reads through a separate stream, often while the capture still has the file open, so it
        // sees only what the capture has really passed on to the file.
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static uint32_t u32(const std::vector<uint8_t>& b, std::size_t at) {
        // WAV numbers are little-endian. The top byte is widened to unsigned first, since shifting
        // a promoted int by 24 could run into its sign bit.
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }
    static uint16_t u16(const std::vector<uint8_t>& b, std::size_t at) {
        return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
    }

    fs::path path_;
};

TEST_F(WavCaptureTest, ThousandSamplesMakeA2044ByteFile) {
    WavCapture wav;
    ASSERT_TRUE(wav.open(path_.c_str(), 32000));
    // Opening writes the 44-byte header at once, before any sample arrives.
    EXPECT_EQ(contents().size(), 44u);
    const auto buffer = samples(1000);
    ASSERT_TRUE(wav.append(buffer.data(), 1000));
    const std::vector<uint8_t> b = contents();  // the header is correct after every append
    ASSERT_EQ(b.size(), 2044u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out its own tag and length field, 8 bytes in all: 2044 - 8 = 2036.
    EXPECT_EQ(u32(b, 4), 2036u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(b, 16), 16u);
    // Format 1 is plain PCM; the next field is the number of channels.
    EXPECT_EQ(u16(b, 20), 1);
    EXPECT_EQ(u16(b, 22), 2);
    EXPECT_EQ(u32(b, 24), 32000u);
    // Bytes per second: 32000 frames of 4 bytes.
    EXPECT_EQ(u32(b, 28), 128000u);
    EXPECT_EQ(u16(b, 32), 4);
    EXPECT_EQ(u16(b, 34), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32(b, 40), 2000u);

    ASSERT_TRUE(wav.append(buffer.data(), 2));
    wav.close();
    EXPECT_FALSE(wav.is_open());
    const std::vector<uint8_t> after = contents();
    EXPECT_EQ(after.size(), 2048u);
    // Two more samples add 4 bytes to the 2000 before them, and both size fields follow.
    EXPECT_EQ(u32(after, 40), 2004u);
    EXPECT_EQ(u32(after, 4), 2040u);
}

TEST_F(WavCaptureTest, RefusesBadArgumentsAndPaths) {
    WavCapture wav;
    const auto buffer = samples(4);
    EXPECT_FALSE(wav.append(buffer.data(), 4));  // nothing open
    EXPECT_FALSE(wav.write_header());
    EXPECT_FALSE(wav.open(nullptr, 48000));
    EXPECT_FALSE(wav.open("", 48000));
    EXPECT_FALSE(wav.open(path_.c_str(), 0));
    // No folder exists under this name, and the capture is expected to fail instead of creating
    // one.
    EXPECT_FALSE(wav.open((path_ / "missing-folder" / "x.wav").c_str(), 48000));
    ASSERT_TRUE(wav.open(path_.c_str(), 48000));
    EXPECT_FALSE(wav.append(nullptr, 4));
    EXPECT_FALSE(wav.append(buffer.data(), 3));
    // Counts whose byte size wraps around 64 bits are still far beyond what a WAV file holds.
    EXPECT_FALSE(wav.append(buffer.data(), uint64_t{1} << 63));
    // Doubled into bytes, 2^63 wraps to 0 and 2^63 + 2 wraps to 4, so a limit tested only after
    // the multiplication would let both through.
    EXPECT_FALSE(wav.append(buffer.data(), (uint64_t{1} << 63) + 2));
    // None of the refused appends wrote anything; the header is still alone in the file.
    EXPECT_EQ(contents().size(), 44u);
}

TEST_F(WavCaptureTest, ReopeningFinishesThePreviousFile) {
    const fs::path second = path_.string() + ".second.wav";
    WavCapture wav;
    ASSERT_TRUE(wav.open(path_.c_str(), 22050));
    const auto buffer = samples(10);
    ASSERT_TRUE(wav.append(buffer.data(), 10));
    // Opening another path finishes the first file, whose data size must then be right: 10 samples
    // of 2 bytes.
    ASSERT_TRUE(wav.open(second.c_str(), 48000));
    EXPECT_EQ(u32(contents(), 40), 20u);
    wav.close();
    // TearDown removes only path_, so the second file has to go here.
    fs::remove(second);
}

// Four stereo frames with distinct left and right values, laid in guest memory as the game's
// audio code leaves them: big-endian halfwords, left first.
constexpr uint32_t kGuestBuffer = 0x80200000;
// Left and right differ in every frame, so swapped channels show. Most of these values look the
// same with their bytes swapped; -2 (FE FF) and -32768 (00 80) are the ones that reveal a wrong
// byte order.
constexpr int16_t kLeft[4] = {0x1111, -2, 0x3333, 0x4444};
constexpr int16_t kRight[4] = {0x0A0A, 0x0B0B, -32768, 0x0D0D};

// Stores the frames through the guest memory functions, so they lie in the image's own byte
// arrangement, and returns a host pointer to them at offset 0x200000. Putting the samples into
// playing order is left to the output and the capture.
const int16_t* lay_guest_buffer(uint8_t* rdram) {
    for (int i = 0; i < 4; ++i) {
        mem_write_u16(rdram, guest_addr(kGuestBuffer + 4 * i), static_cast<uint16_t>(kLeft[i]));
        mem_write_u16(rdram, guest_addr(kGuestBuffer + 4 * i + 2), static_cast<uint16_t>(kRight[i]));
    }
    // The runtime hands over the buffer's place in the image as it is.
    return reinterpret_cast<const int16_t*>(rdram + (kGuestBuffer - 0x80000000u));
}

// The bytes that device and file must both end up with: left before right, low byte first. The
// second frame, -2 and 0x0B0B, gives FE FF 0B 0B.
std::vector<uint8_t> left_then_right_bytes() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 4; ++i) {
        for (int16_t v : {kLeft[i], kRight[i]}) {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    }
    return bytes;
}

TEST_F(WavCaptureTest, GuestSamplesReachDeviceAndCaptureLeftThenRight) {
    RdramPtr rdram = allocate_rdram();
    const int16_t* image_samples = lay_guest_buffer(rdram.get());

    FakeAudioDevice device;
    AudioOutput output(device);
    WavCapture wav;
    std::string error;
    ASSERT_TRUE(output.set_frequency(48000, error));
    ASSERT_TRUE(wav.open(path_.c_str(), 48000));
    ASSERT_TRUE(output.queue(image_samples, 8, error)) << error;
    ASSERT_TRUE(wav.append(image_samples, 8));

    EXPECT_EQ(device.played, left_then_right_bytes());
    const std::vector<uint8_t> file = contents();
    // The header is followed by 8 samples of 2 bytes.
    ASSERT_EQ(file.size(), 44u + 16u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 44, file.end()), left_then_right_bytes());
    // The guest buffer itself is left as it was.
    EXPECT_EQ(static_cast<int16_t>(mem_read_u16(rdram.get(), guest_addr(kGuestBuffer))), kLeft[0]);
}

// SDL's disk audio driver writes what the device plays into a file.
TEST_F(WavCaptureTest, SdlDeviceReceivesLeftThenRight) {
    const fs::path played = path_.string() + ".raw";
    // Both variables are set before SDL's audio starts, because the driver is chosen at that
    // point. They return to their old values when the test ends.
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", played.c_str());
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    {
        // The inner scope destroys the output before the audio subsystem is shut down.
        RdramPtr rdram = allocate_rdram();
        const int16_t* image_samples = lay_guest_buffer(rdram.get());
        AudioOutput output(sdl_audio_device());
        std::string error;
        ASSERT_TRUE(output.set_frequency(48000, error)) << error;
        EXPECT_EQ(output.stats().obtained_hz, 48000u);
        EXPECT_GT(output.stats().device_buffer_frames, 0);
        ASSERT_TRUE(output.queue(image_samples, 8, error)) << error;
        // SDL may already be playing on its own thread, so the exact amount is unknown here; it
        // must still be a whole number of frames.
        EXPECT_EQ(output.head_bytes() % 4, 0u);
        // Waits for the queue to drain, but for 2000 rounds at most, about two seconds or somewhat
        // more. A stalled device then fails the check below instead of hanging the test.
        for (int i = 0; i < 2000 && output.stats().queued_frames != 0; ++i) {
            SDL_Delay(1);
        }
        EXPECT_EQ(output.stats().queued_frames, 0u);
        EXPECT_EQ(output.head_bytes(), 0u);
        output.close();
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    std::ifstream in(played, std::ios::binary);
    const std::vector<uint8_t> raw{std::istreambuf_iterator<char>(in), {}};
    fs::remove(played);
    const std::vector<uint8_t> expected = left_then_right_bytes();
    // The file may hold other output before and after the frames, so the sequence is searched for
    // and not expected at the start.
    const auto found = std::search(raw.begin(), raw.end(), expected.begin(), expected.end());
    EXPECT_NE(found, raw.end()) << "the played stream does not hold the frames left then right";
}

}  // namespace
}  // namespace vantorelium
