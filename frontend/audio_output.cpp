/*
 * Plays the program's sound through an SDL output queue and can write samples to a WAV file.
 * AudioOutput::queue pushes each buffer's length into a small fifo, reorders the samples and hands
 * them to the device; later calls compare the fifo with what SDL still holds to learn which
 * buffers have been played. The device, fifo, statistics and scratch buffer are shared under
 * mutex_. A lost device is opened again by the next queue call or by a device event. WavCapture is
 * separate and takes no lock.
 */
#include "frontend/audio_output.h"

#include <SDL2/SDL.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vantorelium {

static_assert(std::endian::native == std::endian::little, "samples are queued and captured as little-endian");

namespace {

constexpr char kFifoRejected[] = "AI DMA FIFO full, empty or unaligned";

// The real device behind the AudioDevice interface; AudioOutput sees only this interface, with id
// 0 meaning no device.
class SdlAudioDevice final : public AudioDevice {
public:
    Opened open(int32_t frequency, std::string& error) override {
        SDL_AudioSpec want{};
        want.freq = frequency;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = 1024;
        // Without a callback SDL plays what SDL_QueueAudio delivers.
        want.callback = nullptr;
        SDL_AudioSpec have{};
        // The final 0 allows no format changes: SDL converts internally if the hardware differs,
        // so queued data stays 16-bit stereo, four bytes per frame.
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (id == 0) {
            error = SDL_GetError();
            return {};
        }
        // SDL opens devices paused; without this the queue would never drain.
        SDL_PauseAudioDevice(id, 0);
        return {id, have.freq, have.samples};
    }
    void close(uint32_t id) override {
        // The static AudioOutput closes its device at program exit, when SDL's audio may already
        // have been shut down.
        if (SDL_WasInit(SDL_INIT_AUDIO) != 0) {
            SDL_CloseAudioDevice(id);
        }
    }
    bool stopped(uint32_t id) override { return SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED; }
    uint32_t queued_bytes(uint32_t id) override { return SDL_GetQueuedAudioSize(id); }
    bool queue(uint32_t id, const void* data, uint32_t bytes, std::string& error) override {
        if (SDL_QueueAudio(id, data, bytes) != 0) {
            error = SDL_GetError();
            return false;
        }
        return true;
    }
};

}  // namespace

// Swaps the two samples of each 32-bit word, so {R0, L0, R1, L1} becomes {L0, R0, L1, R1}. An odd
// last sample is copied as it is, though both callers refuse odd counts.
void samples_in_playing_order(const int16_t* image_samples, uint64_t count, std::vector<int16_t>& out) {
    out.resize(static_cast<std::size_t>(count));
    uint64_t i = 0;
    // Written as i + 1 < count because count - 1 would wrap for zero.
    for (; i + 1 < count; i += 2) {
        out[i] = image_samples[i + 1];  // left: high half of the host word
        out[i + 1] = image_samples[i];  // right: low half
    }
    if (i < count) {
        out[i] = image_samples[i];
    }
}

// Works out how many frames have been played since the last call and takes them from the oldest
// entries. With entries {100, 200, 300} and 350 frames still queued, 250 are gone: the first entry
// is dropped, the second shrinks to 50, and {50, 300} again adds up to 350.
void AiDmaFifo::reconcile(uint64_t frames_still_queued) {
    if (entries_.empty()) {
        return;
    }
    uint64_t sum = 0;
    for (uint64_t entry : entries_) {
        sum += entry;
    }
    // Nothing was played; this also keeps the subtraction below from wrapping.
    if (frames_still_queued >= sum) {
        return;
    }
    uint64_t consumed = sum - frames_still_queued;
    while (!entries_.empty()) {
        // An entry used up exactly is removed, not left at zero.
        if (consumed < entries_.front()) {
            entries_.front() -= consumed;
            return;
        }
        consumed -= entries_.front();
        entries_.pop_front();
    }
}

AudioDevice& sdl_audio_device() {
    static SdlAudioDevice device;
    return device;
}

// Accepts exactly "2", "3" or "4"; anything else, or no variable, means 8.
uint64_t audio_fifo_capacity_from_environment() {
    const char* value = std::getenv("VANTORELIUM_AUDIO_FIFO_CAPACITY");
    if (value != nullptr) {
        if (std::strcmp(value, "2") == 0) return 2;
        if (std::strcmp(value, "3") == 0) return 3;
        if (std::strcmp(value, "4") == 0) return 4;
    }
    return 8;
}

AudioOutput::~AudioOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    close_locked();
}

// Takes no lock: set_frequency, queue and handle_device_event call it with mutex_ held, and
// std::mutex must not be locked twice by one thread. Fifo and statistics start afresh. After a
// failure device_id_ stays 0, which makes the next queue call try again.
bool AudioOutput::open(std::string& error) {
    close_locked();
    fifo_capacity_ = audio_fifo_capacity_from_environment();
    fifo_.reset(fifo_capacity_);
    stats_ = AudioStats{};
    stats_.requested_hz = static_cast<uint32_t>(requested_rate_);

    std::string device_error;
    const AudioDevice::Opened opened = device_.open(requested_rate_, device_error);
    if (opened.id == 0) {
        error = "cannot open audio output: " + device_error;
        return false;
    }
    device_id_ = opened.id;
    stats_.obtained_hz = static_cast<uint32_t>(opened.frequency);
    stats_.device_buffer_frames = opened.buffer_frames;
    error.clear();
    return true;
}

void AudioOutput::close_locked() {
    if (device_id_ != 0) {
        device_.close(device_id_);
        device_id_ = 0;
    }
    fifo_.reset(fifo_capacity_);
}

uint64_t AudioOutput::queued_frames_locked() {
    // A frame is two 16-bit samples, four bytes.
    return device_id_ != 0 ? device_.queued_bytes(device_id_) / 4u : 0;
}

bool AudioOutput::set_frequency(int32_t rate, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate <= 0) {
        error = "invalid audio frequency";
        return false;
    }
    // Stored before opening, so later reopenings use the new rate even if this one fails.
    requested_rate_ = rate;
    return open(error);
}

// Accepts one buffer of interleaved stereo, `count` being samples and not frames. A stopped or
// missing device is opened again first, which empties the fifo.
bool AudioOutput::queue(const int16_t* image_samples, uint64_t count, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_id_ == 0 || device_.stopped(device_id_)) {
        if (!open(error)) {
            return false;
        }
    }
    // Read before the new buffer is added, so it shows what earlier submissions left; the
    // empty-queue count below relies on that.
    const uint64_t q = queued_frames_locked();
    // Must precede the full() test, or buffers already played would still take up room.
    fifo_.reconcile(q);
    // The upper limit keeps count * 2, the size in bytes, within uint32_t.
    if (image_samples == nullptr || count % 2 != 0 || count < 2 || fifo_.full() ||
        count > std::numeric_limits<uint32_t>::max() / 2) {
        error = kFifoRejected;
        return false;
    }
    fifo_.push(count / 2);
    samples_in_playing_order(image_samples, count, scratch_);
    std::string device_error;
    if (!device_.queue(device_id_, scratch_.data(), static_cast<uint32_t>(count * 2), device_error)) {
        error = "SDL audio queue failed: " + device_error;
        // The entry pushed above has no queued sound behind it, so the fifo is cleared.
        fifo_.reset(fifo_capacity_);
        return false;
    }
    // The first submission after opening finds an empty queue by nature and is not counted.
    if (stats_.submissions > 0 && q == 0) {
        ++stats_.empty_software_queue_count;
    }
    ++stats_.submissions;
    stats_.submitted_frames += count / 2;
    error.clear();
    return true;
}

uint64_t AudioOutput::head_bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    reconcile_locked();
    return 4 * fifo_.head();
}

uint64_t AudioOutput::buffered_frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    reconcile_locked();
    if (device_id_ == 0) {
        return 0;
    }
    const uint64_t queued = queued_frames_locked();
    // Leaves out one device buffer: 3000 queued frames with a buffer of 1024 give 1976, and 800
    // give 0.
    return queued > stats_.device_buffer_frames ? queued - stats_.device_buffer_frames : 0;
}

bool AudioOutput::fifo_full() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stopped or missing device counts as having room, since queue would reopen it with an empty
    // fifo.
    if (device_id_ == 0 || device_.stopped(device_id_)) {
        return false;
    }
    reconcile_locked();
    return fifo_.full();
}

// Reopens on the default output when the device in use is removed, or when an output appears while
// none is open. Returns true if the event was acted on, even when opening failed; `error` then
// holds the reason.
bool AudioOutput::handle_device_event(const SDL_Event& event, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event.type == SDL_AUDIODEVICEREMOVED && event.adevice.iscapture == 0 && device_id_ != 0 &&
        event.adevice.which == device_id_) {
        open(error);
        return true;
    }
    if (event.type == SDL_AUDIODEVICEADDED && event.adevice.iscapture == 0 && device_id_ == 0) {
        open(error);
        return true;
    }
    return false;
}

AudioStats AudioOutput::stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    AudioStats copy = stats_;
    if (device_id_ != 0) {
        copy.queued_frames = queued_frames_locked();
    }
    return copy;
}

void AudioOutput::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    close_locked();
}

AudioOutput& audio_output() {
    // sdl_audio_device() is evaluated first, so its static is built earlier and destroyed later
    // than this one, whose destructor still uses it.
    static AudioOutput output(sdl_audio_device());
    return output;
}

namespace {

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

}  // namespace

// Finishes a capture already running before it looks at the arguments, so a call with a null or
// empty path ends the old capture and returns false.
bool WavCapture::open(const char* path, uint32_t sample_rate) {
    if (file_ != nullptr) {
        write_header();
        std::fclose(file_);
        file_ = nullptr;
    }
    if (path == nullptr || path[0] == '\0' || sample_rate == 0) {
        return false;
    }
    file_ = std::fopen(path, "wb+");
    if (file_ == nullptr) {
        return false;
    }
    sample_rate_ = sample_rate;
    data_bytes_ = 0;
    if (!write_header()) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

// Rewrites the whole 44-byte header at the start, then returns to the end. It runs at opening and
// after each append, so the sizes on disk keep up with the data.
bool WavCapture::write_header() {
    if (file_ == nullptr) {
        return false;
    }
    uint8_t header[44];
    std::memcpy(header + 0, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 1000 data bytes give 1036.
    put_u32(header + 4, data_bytes_ + 36);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put_u32(header + 16, 16);
    // Format 1 is uncompressed PCM; two channels of 16 bits make the 4-byte frame used below.
    put_u16(header + 20, 1);
    put_u16(header + 22, 2);
    put_u32(header + 24, sample_rate_);
    put_u32(header + 28, sample_rate_ * 4u);
    put_u16(header + 32, 4);
    put_u16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes_);
    if (std::fseek(file_, 0, SEEK_SET) != 0) return false;
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) return false;
    if (std::fflush(file_) != 0) return false;
    return std::fseek(file_, 0, SEEK_END) == 0;
}

bool WavCapture::append(const int16_t* image_samples, uint64_t count) {
    if (file_ == nullptr || image_samples == nullptr || count % 2 != 0) {
        return false;
    }
    // The count is checked on its own first: count * 2 must not wrap around.
    if (count > 0xFFFFFFFFull || static_cast<uint64_t>(data_bytes_) + 36u + count * 2u > 0xFFFFFFFFull) {
        return false;
    }
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        return false;
    }
    samples_in_playing_order(image_samples, count, scratch_);
    if (std::fwrite(scratch_.data(), sizeof(int16_t), static_cast<std::size_t>(count), file_) != count) {
        return false;
    }
    // Grows only after the full write, so the header never counts samples that did not arrive.
    data_bytes_ += static_cast<uint32_t>(count * 2);
    return write_header();
}

void WavCapture::close() {
    if (file_ != nullptr) {
        write_header();
        std::fclose(file_);
        file_ = nullptr;
    }
}

WavCapture& wav_capture() {
    static WavCapture capture;
    return capture;
}

}  // namespace vantorelium
