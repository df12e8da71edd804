// Audio output: one SDL audio device in queue mode, a model of the console audio interface's
// DMA FIFO that the game paces itself against, and an optional WAV capture of what was queued.
//
// Sample buffers arrive as the guest runtime hands them over: 16-bit stereo samples in the
// order the guest memory image keeps its halfwords, so each 32-bit host word holds the right
// sample in its low half and the left sample in its high half. Both the device and the WAV
// capture receive them put back into playing order: left, then right.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

union SDL_Event;

namespace vantorelium {

// Puts `count` samples from the image's halfword order into playing order (left, right). An
// odd last sample is copied as it is.
void samples_in_playing_order(const int16_t* image_samples, uint64_t count, std::vector<int16_t>& out);

struct AudioStats {
    uint32_t requested_hz = 0;
    uint32_t obtained_hz = 0;
    uint16_t device_buffer_frames = 0;
    uint64_t submissions = 0;
    uint64_t submitted_frames = 0;
    uint64_t empty_software_queue_count = 0;
    uint64_t queued_frames = 0;
};

// Not-yet-played stereo frames of each submitted buffer, oldest first.
class AiDmaFifo {
public:
    void reset(uint64_t capacity) {
        capacity_ = capacity;
        entries_.clear();
    }
    void clear() { entries_.clear(); }
    // Learns from the frames still queued on the device how much of the oldest buffers played.
    void reconcile(uint64_t frames_still_queued);
    void push(uint64_t frames) { entries_.push_back(frames); }
    bool full() const { return entries_.size() >= capacity_; }
    uint64_t capacity() const { return capacity_; }
    std::size_t size() const { return entries_.size(); }
    uint64_t head() const { return entries_.empty() ? 0 : entries_.front(); }

private:
    uint64_t capacity_ = 8;
    std::deque<uint64_t> entries_;
};

// The device behind the output; SDL's audio queue in the game, a fake one in tests.
class AudioDevice {
public:
    struct Opened {
        uint32_t id = 0;  // 0: the open failed (the error text says why)
        int32_t frequency = 0;
        uint16_t buffer_frames = 0;
    };

    virtual ~AudioDevice() = default;
    // Opens the default output device: signed 16-bit little-endian stereo, 1024 frames per
    // buffer, queue mode, playing.
    virtual Opened open(int32_t frequency, std::string& error) = 0;
    virtual void close(uint32_t id) = 0;
    virtual bool stopped(uint32_t id) = 0;
    virtual uint32_t queued_bytes(uint32_t id) = 0;
    virtual bool queue(uint32_t id, const void* data, uint32_t bytes, std::string& error) = 0;
};

AudioDevice& sdl_audio_device();

// FIFO capacity from VANTORELIUM_AUDIO_FIFO_CAPACITY: exactly "2", "3" or "4", else 8.
uint64_t audio_fifo_capacity_from_environment();

class AudioOutput {
public:
    explicit AudioOutput(AudioDevice& device) : device_(device) {}
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    bool set_frequency(int32_t rate, std::string& error);
    // Queues `count` samples given in the image's halfword order (see above).
    bool queue(const int16_t* image_samples, uint64_t count, std::string& error);
    uint64_t head_bytes();
    uint64_t buffered_frames();
    bool fifo_full();
    // True when the event made the output reopen; the error text then tells whether it worked.
    bool handle_device_event(const SDL_Event& event, std::string& error);
    AudioStats stats();
    void close();

private:
    // (Re)opens the device at the requested rate; the mutex is held.
    bool open(std::string& error);
    void close_locked();
    // Frames still in the device's queue (0 with no device).
    uint64_t queued_frames_locked();
    void reconcile_locked() { fifo_.reconcile(queued_frames_locked()); }

    AudioDevice& device_;
    std::mutex mutex_;
    uint32_t device_id_ = 0;
    int32_t requested_rate_ = 48000;
    AudioStats stats_;
    uint64_t fifo_capacity_ = 8;
    AiDmaFifo fifo_;
    std::vector<int16_t> scratch_;
};

// The game's output, on SDL's audio queue.
AudioOutput& audio_output();

// A WAV file of every buffer the output accepted (16-bit stereo at the first rate).
class WavCapture {
public:
    WavCapture() = default;
    ~WavCapture() { close(); }
    WavCapture(const WavCapture&) = delete;
    WavCapture& operator=(const WavCapture&) = delete;

    bool open(const char* path, uint32_t sample_rate);
    // Appends `count` samples given in the image's halfword order, like AudioOutput::queue.
    bool append(const int16_t* image_samples, uint64_t count);
    bool write_header();
    void close();
    bool is_open() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    uint32_t sample_rate_ = 0;
    uint32_t data_bytes_ = 0;
    std::vector<int16_t> scratch_;
};

WavCapture& wav_capture();

}  // namespace vantorelium
