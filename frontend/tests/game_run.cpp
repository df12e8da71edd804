#include "frontend/tests/game_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include "frontend/tests/model_light.h"
#include "frontend/tests/x11_root_grab.h"
#include "frontend/tests/scenario_guest_cells.h"
#include "frontend/eeprom_store.h"
#include "frontend/frame_hold.h"
#include "frontend/save_container.h"
#include "frontend/options.h"
#include "generated/guest_globals.h"
#include "generated/system_layer/system_layer.h"
#include "runtime/message_queue.h"
#include "runtime/testing/child_process.h"

#include <nlohmann/json.hpp>
#include <stb/stb_image_write.h>

#include <cstring>
#include <map>
#include <set>

extern char** environ;

namespace vantorelium::scenario {

namespace fs = std::filesystem;
using vantorelium::testkit::split_lines;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

namespace {

constexpr uint32_t kRdramSize = 0x900000;
constexpr uint32_t kColourImageOffset = 0x1910;        // word in a frame record: its colour image
constexpr uint32_t kSignatureGuest = 0x80030000;       // fixture texts the game never writes
constexpr uint32_t kSignatureSize = 64;

}  // namespace

// The guest memory image of a running game, read through /proc/<pid>/mem (the test is its parent).
// Outside the anonymous namespace: a session's memory (SessionMemory, named in the header) is one.
class ChildMemory : public GuestPeek {
public:
    ChildMemory(pid_t pid, const std::string& image_path) : pid_(pid) {
        // The signature: the image's bytes of the fixture's texts as guest memory holds them
        // (4-byte words with their bytes in host order).
        const std::string image = read_text(image_path);
        const uint32_t rom = kSignatureGuest - 0x80025C50u + 0x1000u;
        if (image.size() >= rom + kSignatureSize) {
            signature_.resize(kSignatureSize);
            for (uint32_t i = 0; i < kSignatureSize; ++i) signature_[i ^ 3] = static_cast<char>(image[rom + i]);
        }
        fd_ = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    }
    ~ChildMemory() {
        if (fd_ >= 0) close(fd_);
    }

    // The host address of guest memory, found once by its signature.
    bool locate() {
        if (base_ != 0) return true;
        if (fd_ < 0 || signature_.empty()) return false;
        // A search reads every large writable mapping: at most one a second.
        const auto now = std::chrono::steady_clock::now();
        if (now - last_search_ < std::chrono::seconds(1)) return false;
        last_search_ = now;
        std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
        const int pagemap = open(("/proc/" + std::to_string(pid_) + "/pagemap").c_str(), O_RDONLY);
        std::vector<char> chunk;
        std::vector<uint64_t> pages;
        std::vector<std::pair<unsigned long, unsigned long>> ranges;
        bool found_it = false;
        for (std::string line; !found_it && std::getline(maps, line);) {
            unsigned long from = 0, to = 0, inode = 0;
            char perms[5] = {};
            // Range, permissions, (offset, device,) inode.
            if (std::sscanf(line.c_str(), "%lx-%lx %4s %*x %*x:%*x %lu", &from, &to, perms, &inode) != 4 || perms[0] != 'r' ||
                perms[1] != 'w') {
                continue;
            }
            // Not the sanitizer's shadow memory and other huge reservations: the image is 9 MiB.
            if (to - from < kRdramSize || to - from > (1ul << 30)) continue;
            // In a private anonymous mapping a page the process never touched reads as zeros, so the
            // signature (whose first byte is not zero) cannot begin there: the search reads only
            // from the pages the process holds (in memory or swapped out). The sanitizer reserves
            // far more than it touches, and reading all of it took seconds of processor time.
            const bool held_only = perms[3] == 'p' && inode == 0 && signature_[0] != '\0' && pagemap >= 0;
            constexpr size_t kChunk = 1 << 20;
            chunk.resize(kChunk + kSignatureSize);
            for (unsigned long at = from; !found_it && at < to; at += kChunk) {
                const unsigned long end = std::min<unsigned long>(at + kChunk, to);
                ranges.clear();
                if (!held_only || !held_runs(pagemap, at, end, pages, ranges)) ranges.assign(1, {at, end});
                bool unreadable = false;
                for (const auto& [begin, stop] : ranges) {
                    const size_t want = std::min<unsigned long>(stop - begin + kSignatureSize, to - begin);
                    const ssize_t got = pread(fd_, chunk.data(), want, static_cast<off_t>(begin));
                    if (got <= 0) {
                        unreadable = true;
                        break;
                    }
                    const void* hit = memmem(chunk.data(), static_cast<size_t>(got), signature_.data(), signature_.size());
                    if (hit == nullptr) continue;
                    const unsigned long found = begin + static_cast<unsigned long>(static_cast<const char*>(hit) - chunk.data());
                    const unsigned long base = found - (kSignatureGuest - 0x80000000u);
                    if (base >= from && base + kRdramSize <= to) {
                        base_ = base;
                        found_it = true;
                        break;
                    }
                }
                if (unreadable) break;
            }
        }
        if (pagemap >= 0) close(pagemap);
        return found_it;
    }

    // Guest bytes [address, address + size) in guest order.
    bool read(uint32_t address, uint32_t size, std::vector<uint8_t>& out) const {
        const uint32_t offset = address & 0x1FFFFFFF;
        if (offset + size > kRdramSize || (offset & 3) != 0 || (size & 3) != 0) return false;
        std::vector<uint8_t> host(size);
        if (pread(fd_, host.data(), size, static_cast<off_t>(base_ + offset)) != static_cast<ssize_t>(size)) return false;
        out.resize(size);
        for (uint32_t i = 0; i < size; ++i) out[i] = host[i ^ 3];
        return true;
    }
    bool word(uint32_t address, uint32_t& value) const {
        std::vector<uint8_t> b;
        if (!read(address, 4, b)) return false;
        value = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        return true;
    }
    uint32_t word(uint32_t address) const override {
        uint32_t value = 0;
        return word(address, value) ? value : 0;
    }
    bool bytes(uint32_t address, uint32_t size, std::vector<uint8_t>& out) const override { return read(address, size, out); }

private:
    // The runs of pages of [from, to) that are in memory or swapped out, by the process's page map
    // (one word a page: bit 63 present, bit 62 swapped); false when the map cannot be read.
    static bool held_runs(int pagemap, unsigned long from, unsigned long to, std::vector<uint64_t>& pages,
                          std::vector<std::pair<unsigned long, unsigned long>>& runs) {
        const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
        const unsigned long first = from / page, count = (to + page - 1) / page - first;
        pages.resize(count);
        const ssize_t bytes = static_cast<ssize_t>(count * sizeof(uint64_t));
        if (pread(pagemap, pages.data(), static_cast<size_t>(bytes), static_cast<off_t>(first * sizeof(uint64_t))) != bytes) {
            return false;
        }
        for (unsigned long k = 0; k < count; ++k) {
            if ((pages[k] >> 62) == 0) continue;
            const unsigned long begin = std::max(from, (first + k) * page), stop = std::min(to, (first + k + 1) * page);
            if (!runs.empty() && runs.back().second == begin) {
                runs.back().second = stop;
            } else {
                runs.emplace_back(begin, stop);
            }
        }
        return true;
    }

    pid_t pid_;
    int fd_ = -1;
    unsigned long base_ = 0;
    std::string signature_;
    std::chrono::steady_clock::time_point last_search_{};
};

namespace {

// FNV-1a of bytes (a picture's: the digest FramePicture and ShownFrame both carry), from `digest`
// to chain several blocks.
uint64_t fnv1a(const std::vector<uint8_t>& bytes, uint64_t digest = 1469598103934665603ull) {
    for (uint8_t b : bytes) digest = (digest ^ b) * 1099511628211ull;
    return digest;
}

}  // namespace

FramePicture FramePicture::of_pixels(const std::string& name, const std::vector<uint8_t>& pixels) {
    FramePicture p;
    p.name = name;
    if (pixels.size() != size_t(p.width) * p.height * 2) return p;
    p.rgba.resize(size_t(p.width) * p.height * 4);
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        const uint16_t px = uint16_t(pixels[2 * i] << 8 | pixels[2 * i + 1]);
        const uint32_t channels[3] = {uint32_t(px >> 11) & 31, uint32_t(px >> 6) & 31, uint32_t(px >> 1) & 31};
        for (int c = 0; c < 3; ++c) p.rgba[i * 4 + c] = uint8_t(channels[c] << 3 | channels[c] >> 2);
        p.rgba[i * 4 + 3] = 255;
    }
    p.digest = fnv1a(pixels);
    return p;
}

namespace {

// Follows the first frames the game builds as the renderer draws them (ShownFrame), from what the
// game keeps in guest memory:
// - Frame n is built in frame record (n + phase) & 1: the game flips its record index after each
//   frame it builds. Between two frames (as many frames traced as built) the record of the last
//   one built is the other one than the index names.
// - The scheduler runs one graphics task at a time, in the order the game sent them, and starts
//   the next only once the display shows the framebuffer of the last one reported done. A
//   record's task words say "needs a processor" (bits 0-1) from the moment the scheduler takes the
//   task into its list until it reports it done; the renderer draws into the record's
//   framebuffer only in between. The task reported done reaches the frame loop as a message on
//   its queue and is counted when the loop takes it.
// So the newest frame reported done is the frames counted done plus the done messages still
// queued (one taken and not yet counted may be missing), and its framebuffer holds its picture,
// whole, while its record needs no processor: no later task of that record has been taken up.
// - What the game handed the renderer for a frame stays in its record until the frame after the
//   next opens the record again; its vertex pool ends where the pool's cursor stands until the
//   next frame opens its own list and pool. The renderer edits a few commands of a list while it
//   draws it and puts them back: a list read meanwhile only fails to match the other run's.
class ShownFrameReader {
public:
    explicit ShownFrameReader(size_t frames) : limit_(frames) {}

    // Whether frames are still followed, with `traced` frames traced.
    bool following(size_t traced) const { return limit_ != 0 && newest_done_ < limit_ && traced <= limit_ + 2; }

    // Looked at while the game runs (a few words): whether there is something to read.
    bool worth_a_stop(const ChildMemory& memory, size_t traced) {
        const Due due = due_now(memory, traced);
        newest_done_ = std::max(newest_done_, due.done);
        return due.input != 0 || due.picture != 0 || (due.vote && votes_[0] == votes_[1]);
    }

    // With the game stopped and `traced` frames traced.
    void read(const ChildMemory& memory, size_t traced) {
        const Due due = due_now(memory, traced);
        if (due.vote) ++votes_[*due.vote];
        newest_done_ = std::max(newest_done_, due.done);
        if (due.input != 0) {
            if (const auto input = input_digest(memory, due.input_record)) frames_[due.input].input = input;
        }
        if (due.picture != 0) {
            ShownFrame& frame = frames_[due.picture];
            std::vector<uint8_t> pixels;
            if (memory.word(due.picture_record + kColourImageOffset, frame.address) &&
                memory.read(frame.address, 320 * 240 * 2, pixels)) {
                frame.picture = fnv1a(pixels);
                frame.pixels = std::move(pixels);
            }
        }
    }

    std::vector<ShownFrame> frames() const {
        std::vector<ShownFrame> out;
        for (const auto& [n, frame] : frames_) {
            out.push_back(frame);
            out.back().frame = n;
        }
        return out;
    }

private:
    // Words in a frame record: the display list's buffer and the vertex pool's start (set when
    // the frame opens), the graphics task's list address and size (set when it is closed), and
    // the segment-2 block, from its start up to the list's word.
    static constexpr uint32_t kListBuffer = 0x18E8;
    static constexpr uint32_t kPoolStart = 0x18EC;
    static constexpr uint32_t kTaskList = 0x40;
    static constexpr uint32_t kTaskListSize = 0x44;
    static constexpr uint32_t kSegment2 = 0x68;
    static constexpr uint16_t kDoneMessage = 2;  // the type of a frame record's done message

    // What can be read now: the frame whose inputs and the frame whose picture are due (0 for
    // none) with their records, the newest frame reported done, and the phase this look gives
    // (between two frames).
    struct Due {
        std::optional<uint32_t> vote;
        size_t done = 0, input = 0, picture = 0;
        uint32_t input_record = 0, picture_record = 0;
    };
    Due due_now(const ChildMemory& memory, size_t traced) const {
        using namespace guest_globals;
        Due due;
        uint32_t built = 0, counted = 0, index = 0;
        if (!memory.word(kFramesSent, built) || !memory.word(kFramesCompleted, counted) || !memory.word(kFrameIndex, index)) {
            return due;
        }
        // The phase, from every look between two frames (a look in the middle of the index's
        // flip and the count's step would give a wrong vote: the majority rules).
        if (traced == built && built >= 1) due.vote = ((index ^ 1u) ^ built) & 1u;
        int votes[2] = {votes_[0], votes_[1]};
        if (due.vote) ++votes[*due.vote];
        if (votes[0] == votes[1]) return due;
        const uint32_t phase = votes[1] > votes[0] ? 1u : 0u;
        const auto record_of = [&](size_t n) { return kFrameRecords + kFrameRecordSize * ((phase ^ n) & 1u); };
        const auto known = [&](size_t n, bool picture) {
            const auto it = frames_.find(n);
            return it != frames_.end() && (picture ? it->second.picture : it->second.input).has_value();
        };
        // The frame last built, until the next one opens its list (the game builds two frames
        // back to back when none is in flight).
        uint32_t open_list = 0, list_buffer = 0;
        if (built >= 1 && built <= limit_ && !known(built, false) && (traced == built || traced == built + 1) &&
            memory.word(kDisplayListStart, open_list) && memory.word(record_of(built) + kListBuffer, list_buffer) &&
            open_list == list_buffer) {
            due.input = built;
            due.input_record = record_of(built);
        }
        size_t queued = 0;
        if (!done_messages(memory, queued)) return due;
        due.done = size_t(counted) + queued;
        uint32_t state = 0;
        // And only while the frame after the next (the record's and the framebuffer's next user)
        // is not built yet: the count above can lag the frames reported done, and a picture read
        // then could be that frame's, drawn into the same framebuffer.
        if (due.done >= 1 && due.done <= limit_ && !known(due.done, true) && built <= due.done + 1 &&
            memory.word(record_of(due.done) + system_layer::task::kState, state) && (state & 3u) == 0) {
            due.picture = due.done;
            due.picture_record = record_of(due.done);
        }
        return due;
    }

    // The done messages waiting on the frame loop's queue; false when the queue cannot be read.
    static bool done_messages(const ChildMemory& memory, size_t& count) {
        using namespace guest_globals;
        namespace q = os_mesg_queue;
        uint32_t valid = 0, first = 0, slots = 0, messages = 0;
        if (!memory.word(kFrameMessageQueue + q::kValidCount, valid) || !memory.word(kFrameMessageQueue + q::kFirst, first) ||
            !memory.word(kFrameMessageQueue + q::kMsgCount, slots) || !memory.word(kFrameMessageQueue + q::kMsg, messages) ||
            slots == 0 || slots > 64 || valid > slots) {
            return false;
        }
        count = 0;
        for (uint32_t i = 0; i < valid; ++i) {
            uint32_t message = 0, type = 0;
            if (!memory.word(messages + 4 * ((first + i) % slots), message) || !memory.word(message & ~3u, type)) return false;
            count += ((message & 2u) != 0 ? type & 0xFFFF : type >> 16) == kDoneMessage ? 1 : 0;
        }
        return true;
    }

    // What the game handed the renderer for the frame in `record`: none when it cannot be read.
    static std::optional<uint64_t> input_digest(const ChildMemory& memory, uint32_t record) {
        uint32_t list = 0, list_size = 0, pool = 0, pool_top = 0;
        if (!memory.word(record + kTaskList, list) || !memory.word(record + kTaskListSize, list_size) ||
            !memory.word(record + kPoolStart, pool) || !memory.word(guest_globals::kFramePoolTop, pool_top)) {
            return std::nullopt;
        }
        pool_top = (pool_top + 3u) & ~3u;
        if (list_size == 0 || list_size > 0x40000 || (list & 3u) != 0 || (pool & 3u) != 0 || pool_top < pool ||
            pool_top - pool > 0x100000) {
            return std::nullopt;
        }
        std::vector<uint8_t> commands, segment, vertices;
        if (!memory.read(list, list_size, commands) || !memory.read(record + kSegment2, kListBuffer - kSegment2, segment) ||
            !memory.read(pool, pool_top - pool, vertices)) {
            return std::nullopt;
        }
        uint64_t digest = fnv1a(vertices, fnv1a(segment, fnv1a(commands)));
        size_t budget = 1u << 15;
        if (!fold_referenced(memory, commands, 0, budget, digest)) return std::nullopt;
        return digest;
    }

    // Folds into `digest` what the list's commands name by address outside the frame's own
    // buffers: the matrices, vertices and branched lists (segment 0, or a cached segment-0
    // address), with the branched lists' own. The scene renderer keeps a model's matrices and node
    // lists in the model's memory, not in the frame's vertex pool: without them two frames with the
    // same list could draw a model in two poses (its animation steps by retraces). At most
    // `budget` commands are walked; false when a named block cannot be read.
    static bool fold_referenced(const ChildMemory& memory, const std::vector<uint8_t>& commands, int depth, size_t& budget,
                                uint64_t& digest) {
        constexpr uint32_t kMatrix = 0x01, kVertices = 0x04, kBranch = 0x06, kEnd = 0xB8;
        const auto word_at = [&](size_t at) {
            return uint32_t(commands[at]) << 24 | uint32_t(commands[at + 1]) << 16 | uint32_t(commands[at + 2]) << 8 |
                   commands[at + 3];
        };
        for (size_t at = 0; at + 8 <= commands.size() && budget > 0; at += 8, --budget) {
            const uint32_t w0 = word_at(at), w1 = word_at(at + 4), op = w0 >> 24;
            if (op == kEnd) break;
            if ((op != kMatrix && op != kVertices && op != kBranch) || (w1 & 0x0F000000u) != 0) continue;
            const uint32_t address = 0x80000000u | (w1 & 0x00FFFFFFu);
            std::vector<uint8_t> block;
            const uint32_t size = op == kMatrix ? 64u : op == kVertices ? std::min<uint32_t>(w0 & 0xFFFFu, 0x400u) : 0x1000u;
            if (!memory.read(address, size, block)) return false;
            if (op == kBranch) {
                if (depth >= 4) continue;
                // The branched list up to its end, then what it names.
                for (size_t end = 0; end + 8 <= block.size(); end += 8) {
                    if (block[end] == kEnd) {
                        block.resize(end + 8);
                        break;
                    }
                }
                if (!fold_referenced(memory, block, depth + 1, budget, digest)) return false;
            }
            digest = fnv1a(block, digest);
        }
        return true;
    }

    size_t limit_;
    size_t newest_done_ = 0;
    int votes_[2] = {0, 0};
    std::map<size_t, ShownFrame> frames_;
};

// Words of a frame record: the graphics task's display list and its size (set when the frame is
// closed) and the task's state (bits 0-1: with the scheduler or the renderer).
constexpr uint32_t kRecordTaskList = 0x40;
constexpr uint32_t kRecordTaskListSize = 0x44;

// The display list handed over in `record` (its address and its commands), as a digest.
std::optional<uint64_t> record_list_digest(const GuestPeek& guest, uint32_t record) {
    const uint32_t list = guest.word(record + kRecordTaskList), size = guest.word(record + kRecordTaskListSize);
    std::vector<uint8_t> commands;
    if (size == 0 || size > 0x40000 || (list & 3u) != 0 || !guest.bytes(list, size, commands)) return std::nullopt;
    // While the renderer draws the list it turns the vertices of flat-shaded triangles (0xBF) in
    // place and turns them back after: their second words are left out, or a frame read during
    // its draw would seem written over.
    for (size_t k = 0; k + 8 <= commands.size(); k += 8) {
        if (commands[k] == 0xBF) std::fill(commands.begin() + static_cast<std::ptrdiff_t>(k) + 4, commands.begin() + static_cast<std::ptrdiff_t>(k) + 8, 0);
    }
    return fnv1a(commands, fnv1a({uint8_t(list >> 24), uint8_t(list >> 16), uint8_t(list >> 8), uint8_t(list)}));
}

}  // namespace

std::optional<FrameIdentity> frame_identity(const GuestPeek& guest, size_t built) {
    using namespace guest_globals;
    if (built == 0) return std::nullopt;
    // The next frame's record is the one the index names; the frame built last is in the other.
    const uint32_t record = kFrameRecords + kFrameRecordSize * ((guest.word(kFrameIndex) ^ 1u) & 1u);
    const auto digest = record_list_digest(guest, record);
    if (!digest) return std::nullopt;
    FrameIdentity id;
    id.frame = built;
    id.record = record;
    id.colour_image = guest.word(record + kColourImageOffset);
    id.list_digest = *digest;
    return id;
}

namespace {

// Why a later frame may have drawn over the framebuffer of `frame`: empty when none did.
std::string later_frame_reason(const GuestPeek& guest, const FrameIdentity& frame) {
    using namespace guest_globals;
    const uint32_t done = guest.word(kFramesCompleted);
    if (done < frame.frame) {
        return "frame " + std::to_string(frame.frame) + " not reported done (" + std::to_string(done) + " frames done)";
    }
    if ((guest.word(frame.record + system_layer::task::kState) & 3u) != 0) {
        return "the task of frame " + std::to_string(frame.frame) + "'s record is with the renderer";
    }
    const auto now = record_list_digest(guest, frame.record);
    if (!now || *now != frame.list_digest) {
        return "a later frame was built into the record of frame " + std::to_string(frame.frame);
    }
    return {};
}

}  // namespace

PictureRead read_frame_picture(const GuestPeek& guest, const FrameIdentity& frame, size_t held, size_t& skipped,
                               std::vector<uint8_t>& pixels, std::string& why) {
    if (held != frame.frame + 1) {
        why = "held with " + std::to_string(held) + " frames built, not " + std::to_string(frame.frame + 1);
        return PictureRead::wrong;
    }
    why = later_frame_reason(guest, frame);
    if (!why.empty()) return PictureRead::wrong;
    if (guest.word(frame.record + kColourImageOffset) != frame.colour_image) {
        why = "the record of frame " + std::to_string(frame.frame) + " has another framebuffer now";
        if (++skipped > kMostFramesSkipped) {
            why += " (" + std::to_string(skipped) + " frames skipped so in this look, more than the " +
                   std::to_string(kMostFramesSkipped) + " a look may skip)";
            return PictureRead::wrong;
        }
        return PictureRead::skipped;
    }
    if (!guest.bytes(frame.colour_image, 320 * 240 * 2, pixels)) {
        why = "its framebuffer could not be read";
        return PictureRead::wrong;
    }
    return PictureRead::read;
}

// The test's side of the frame hold (frontend/frame_hold.h): a control file the game maps, and the
// heartbeat that tells the game this test still lives.
class FrameHoldControl {
public:
    explicit FrameHoldControl(const fs::path& path) : path_(path) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (ftruncate(fd, sizeof(FrameHoldBlock)) == 0) {
            void* mapped = mmap(nullptr, sizeof(FrameHoldBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) block_ = static_cast<FrameHoldBlock*>(mapped);
        }
        close(fd);
        if (block_ != nullptr) {
            beats_ = std::jthread([block = block_](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    block->heartbeat.fetch_add(1);
                    std::this_thread::sleep_for(kHeartbeatPeriod);
                }
            });
        }
    }
    ~FrameHoldControl() {
        if (beats_.joinable()) {
            beats_.request_stop();
            beats_.join();
        }
        if (block_ != nullptr) munmap(block_, sizeof(FrameHoldBlock));
    }
    FrameHoldControl(const FrameHoldControl&) = delete;
    FrameHoldControl& operator=(const FrameHoldControl&) = delete;

    const fs::path& path() const { return path_; }
    // Whether the game follows the file (a test build that mapped it).
    bool followed() const { return block_ != nullptr && block_->magic.load() == FrameHoldBlock::kMagic; }
    // Asks for a hold at the first frame start with at least `built` frames built (a game held
    // before that goes on).
    void request(size_t built) {
        requested_ = std::max<size_t>(built, 1);
        if (block_ != nullptr) block_->hold_from.store(static_cast<uint32_t>(requested_));
    }
    // The frames built where the game holds as requested; none while it does not hold there yet.
    std::optional<size_t> held() const {
        const uint32_t held = block_ != nullptr ? block_->held.load() : 0u;
        if (held != 0 && held - 1 >= requested_) return held - 1;
        return std::nullopt;
    }
    // Requests a hold and waits until the game holds there: none when `go_on` says stop first.
    std::optional<size_t> hold_at(size_t built, const std::function<bool()>& go_on) {
        if (block_ == nullptr) return std::nullopt;
        request(built);
        for (int polls = 0;; ++polls) {
            if (const auto at = held()) return at;
            if ((polls & 63) == 0 && !go_on()) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    }
    void release() {
        if (block_ != nullptr) block_->hold_from.store(0);
    }

private:
    fs::path path_;
    FrameHoldBlock* block_ = nullptr;
    size_t requested_ = 0;
    std::jthread beats_;
};

namespace {

size_t distinct(const std::vector<uint8_t>& pixels, size_t channels) {
    std::set<uint32_t> seen;
    for (size_t i = 0; i + channels <= pixels.size(); i += channels) {
        seen.insert(uint32_t(pixels[i]) << 16 | uint32_t(pixels[i + 1]) << 8 | pixels[i + 2]);
        if (seen.size() > 256) break;
    }
    return seen.size();
}

}  // namespace

int16_t GuestPeek::half(uint32_t address) const {
    const uint32_t w = word(address & ~3u);
    return static_cast<int16_t>((address & 2) != 0 ? w & 0xFFFF : w >> 16);
}

float GuestPeek::single(uint32_t address) const {
    const uint32_t w = word(address);
    float f = 0;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

bool GuestPeek::bytes(uint32_t address, uint32_t size, std::vector<uint8_t>& out) const {
    if ((address & 3) != 0 || (size & 3) != 0) return false;
    out.resize(size);
    for (uint32_t k = 0; k < size; k += 4) {
        const uint32_t w = word(address + k);
        for (int b = 0; b < 4; ++b) out[k + b] = static_cast<uint8_t>(w >> (24 - 8 * b));
    }
    return true;
}

ModelDraw read_model_draw(const GuestPeek& guest, uint32_t instance) {
    using namespace guest_globals;
    ModelDraw d;
    d.instance = instance;
    if (instance < 0x80000400u || instance >= 0x80800000u) return d;
    d.frame = static_cast<int32_t>(guest.word(instance + 0x24));
    d.fade = guest.single(instance + 0x28);
    d.hidden = (guest.word(instance + 0x3C) >> 24) != 0;
    const uint32_t scene = guest.word(instance + 0x1C);
    if (scene >= 0x80000400u && scene < 0x80800000u) d.nodes = guest.word(scene + guest.word(scene + 8));

    // The draw in the display list of the frame just built (its record is the one the frame index
    // does not name): its node passes load the instance's projection of the buffer they draw in (a
    // physical address); the last such load in the list begins the draw the frame shows.
    const uint32_t record = kFrameRecords + kFrameRecordSize * ((guest.word(kFrameIndex) ^ 1u) & 1u);
    const uint32_t list_at = guest.word(record + kRecordTaskList), list_size = guest.word(record + kRecordTaskListSize);
    std::vector<uint8_t> list;
    if (list_size == 0 || list_size > 0x40000 || (list_at & 3u) != 0 || !guest.bytes(list_at, list_size, list)) list.clear();
    const auto at = [&](size_t k) {
        return uint32_t(list[k]) << 24 | uint32_t(list[k + 1]) << 16 | uint32_t(list[k + 2]) << 8 | list[k + 3];
    };
    uint32_t buffer = (guest.word(instance + 0x3C) >> 16) & 0xFF;
    size_t found = list.size();
    std::vector<size_t> projections;  // every model draw's start in the list
    // Where the list clears the depth buffer: a fill while the colour image is the depth image.
    std::vector<size_t> depth_clears;
    uint32_t colour_image = 0, depth_image = 0xFFFFFFFF;
    for (size_t k = 0; k + 8 <= list.size(); k += 8) {
        const uint32_t op = at(k) >> 24;
        if (op == 0xFF) colour_image = at(k + 4) & 0x00FFFFFF;
        if (op == 0xFE) depth_image = at(k + 4) & 0x00FFFFFF;
        if (op == 0xF6 && colour_image == depth_image) depth_clears.push_back(k);
        if (at(k) != 0x01030040) continue;
        projections.push_back(k);
        for (uint32_t b : {0u, 1u}) {
            if (at(k + 4) == ((instance + 0x78 + 64 * b) & 0x1FFFFFFF)) {
                found = k;
                buffer = b;
            }
        }
    }
    // Node origins on the screen: the display-list matrices are fixed point, integer halves first.
    const auto matrix = [&](uint32_t m) {
        std::array<float, 16> out{};
        for (int k = 0; k < 16; ++k) {
            const uint16_t whole = static_cast<uint16_t>(guest.half(m + 2 * k)), part = static_cast<uint16_t>(guest.half(m + 32 + 2 * k));
            out[k] = static_cast<float>(static_cast<int32_t>(uint32_t(whole) << 16 | part)) / 65536.0f;
        }
        return out;
    };
    const auto times = [](const std::array<float, 4>& v, const std::array<float, 16>& m) {
        std::array<float, 4> out{};
        for (int c = 0; c < 4; ++c) out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + v[3] * m[12 + c];
        return out;
    };
    const auto camera = matrix(instance + 0xF8 + 64 * buffer), projection = matrix(instance + 0x78 + 64 * buffer);
    const uint32_t states = guest.word(instance + 0x14);
    if (d.nodes > 0) d.root_yaw = guest.single(states + 0xB4);
    for (uint32_t n = 0; n < d.nodes && n < 64; ++n) {
        auto p = times(times(times({0, 0, 0, 1}, matrix(states + 288 * n + 64 * buffer)), camera), projection);
        const float w = p[3] != 0 ? p[3] : 1e-6f;
        d.node_screen.push_back({160.0f + 160.0f * p[0] / w, 120.0f - 120.0f * p[1] / w, p[3]});
    }
    if (found == list.size()) return d;
    // A draw from the light switch and the frame-wide modes before it (not the triangles of the
    // draw before) to the end of its passes: the next end of list, call or projection. What its
    // matrix (64 bytes), move-memory (its size) and vertex (16 a vertex) commands load at an
    // unsegmented address (the cached 0x80xxxxxx or the physical one) is read as guest memory
    // holds it now.
    const auto draw_at = [&](size_t start, std::vector<std::pair<uint32_t, uint32_t>>& commands, size_t& triangles) {
        for (size_t k = start >= 24 ? start - 24 : 0; k + 8 <= list.size() && commands.size() < 2000; k += 8) {
            const uint32_t w0 = at(k), w1 = at(k + 4), op = w0 >> 24;
            if (k > start && (op == 0xB8 || op == 0x06 || w0 == 0x01030040)) break;
            if (k < start && op == 0xBF) continue;
            commands.emplace_back(w0, w1);
            triangles += op == 0xBF ? 1 : 0;
            const uint32_t size = op == 0x01 ? 64 : (op == 0x03 || op == 0x04) ? (w0 & 0xFFFF) : 0;
            const uint32_t from = w1 & 0x00FFFFFF;
            std::vector<uint8_t> bytes;
            if (size > 0 && size <= 0x400 && (w1 & 0x0F000000u) == 0 && d.loads.count(w1) == 0 &&
                guest.bytes(0x80000000u | from, size, bytes)) {
                d.loads[w1] = std::move(bytes);
            }
        }
    };
    // Whether the depth buffer is cleared between the draw before the one at `start` and it.
    const auto cleared_before = [&](size_t start) {
        size_t previous = 0;
        for (size_t p : projections) {
            if (p < start) previous = p;
        }
        return std::any_of(depth_clears.begin(), depth_clears.end(), [&](size_t c) { return c > previous && c < start; });
    };
    draw_at(found, d.commands, d.triangles);
    d.depth_cleared_before = cleared_before(found);
    for (size_t start : projections) {
        if (start == found) continue;
        ModelDraw::OtherDraw other;
        other.after = start > found;
        other.depth_cleared_before = cleared_before(start);
        size_t triangles = 0;
        draw_at(start, other.commands, triangles);
        if (triangles > 0) d.others.push_back(std::move(other));
    }
    return d;
}

ModelPixels model_pixels(const FramePicture& picture, const ModelDraw& draw, int half) {
    ModelPixels m;
    if (draw.node_screen.empty() || picture.rgba.size() < size_t{4} * picture.width * picture.height) return m;
    m.x = static_cast<int>(draw.node_screen[0][0]);
    m.y = static_cast<int>(draw.node_screen[0][1]);
    for (int y = std::max(0, m.y - half); y < std::min(static_cast<int>(picture.height), m.y + half); ++y) {
        for (int x = std::max(0, m.x - half); x < std::min(static_cast<int>(picture.width), m.x + half); ++x) {
            const uint8_t* p = &picture.rgba[4 * (static_cast<size_t>(y) * picture.width + static_cast<size_t>(x))];
            m.yellow += in_yellow_texel_hue(p[0], p[1], p[2]) ? 1 : 0;
            m.blue += in_blue_texel_hue(p[0], p[1], p[2]) ? 1 : 0;
            m.red += in_plain_hue(p[0], p[1], p[2]) ? 1 : 0;
        }
    }
    return m;
}

namespace {

// Pixels within `half` of (x, y) whose colour differs between two pictures of one size (0 when
// their sizes differ).
size_t pixels_changed_around(const FramePicture& first, const FramePicture& second, int x, int y, int half) {
    if (first.rgba.size() != second.rgba.size() || first.width != second.width || first.height != second.height) return 0;
    const int width = static_cast<int>(first.width), height = static_cast<int>(first.height);
    size_t changed = 0;
    for (int row = std::max(0, y - half); row < std::min(height, y + half); ++row) {
        for (int column = std::max(0, x - half); column < std::min(width, x + half); ++column) {
            const size_t k = 4 * (static_cast<size_t>(row) * first.width + static_cast<size_t>(column));
            if (k + 3 <= first.rgba.size()) changed += std::memcmp(&first.rgba[k], &second.rgba[k], 3) != 0 ? 1 : 0;
        }
    }
    return changed;
}

}  // namespace

size_t changed_around(const FramePicture& first, const FramePicture& second, const ModelDraw& draw) {
    if (draw.node_screen.empty()) return 0;
    return pixels_changed_around(first, second, static_cast<int>(draw.node_screen[0][0]),
                                 static_cast<int>(draw.node_screen[0][1]), 16);
}

std::string ModelDraw::text(const std::string& screen, uint32_t scene_entry, size_t last) const {
    char line[240];
    std::snprintf(line, sizeof line, "%s: scene %u, model %08x: frame %d, fade %.2f, %s, %u nodes, %zu commands, %zu triangles",
                  screen.c_str(), scene_entry, instance, frame, fade, hidden ? "hidden" : "shown", nodes, commands.size(), triangles);
    std::string out = line;
    for (size_t n = 0; n < node_screen.size(); ++n) {
        std::snprintf(line, sizeof line, "; node %zu at (%.1f, %.1f) %.1f ahead", n, node_screen[n][0], node_screen[n][1], node_screen[n][2]);
        out += line;
    }
    if (commands.empty()) return out + "; no draw of it in the frame's display list";
    // What its draw puts in view, the frame's choice.
    const ModelView view = model_view(*this);
    if (view.unjudged.empty()) {
        std::snprintf(line, sizeof line,
                      "; in view by the frame's draws: %zu textured and %zu plain pixels, faces of %zu and "
                      "%zu pixels towards and away from the light; %zu other model draws",
                      view.textured, view.plain, view.towards, view.away, others.size());
        out += line;
        if (view.others_left_out != 0) out += " (" + std::to_string(view.others_left_out) + " not worked out)";
    }
    out += "; its last commands:";
    for (size_t k = commands.size() > last ? commands.size() - last : 0; k < commands.size(); ++k) {
        std::snprintf(line, sizeof line, " %08X:%08X", commands[k].first, commands[k].second);
        out += line;
    }
    return out;
}

size_t FramePicture::colours() const { return distinct(rgba, 4); }
bool FramePicture::blank() const { return colours() <= 1; }

bool FramePicture::write_png(const std::string& path) const {
    if (rgba.empty()) return false;
    return stbi_write_png(path.c_str(), int(width), int(height), 4, rgba.data(), int(width * 4)) != 0;
}

bool FramePicture::write_window_png(const std::string& path) const {
    if (window_rgb.empty()) return false;
    return stbi_write_png(path.c_str(), window_width, window_height, 3, window_rgb.data(), window_width * 3) != 0;
}

std::vector<std::pair<uint32_t, size_t>> FramePicture::common_colours(size_t n) const {
    std::map<uint32_t, size_t> counts;
    for (size_t i = 0; i + 4 <= rgba.size(); i += 4) ++counts[uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]];
    std::vector<std::pair<uint32_t, size_t>> out(counts.begin(), counts.end());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > n) out.resize(n);
    return out;
}

size_t FramePicture::pixels_near(uint32_t rgb, int x, int y, int w, int h, int tolerance) const {
    if (rgba.empty()) return 0;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min<int>(x + w, int(width)), y1 = std::min<int>(y + h, int(height));
    size_t n = 0;
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
            const uint8_t* p = &rgba[(size_t(py) * width + size_t(px)) * 4];
            bool near = true;
            for (int c = 0; c < 3; ++c) near = near && std::abs(int(p[c]) - int((rgb >> (16 - 8 * c)) & 0xFF)) <= tolerance;
            n += near ? 1 : 0;
        }
    }
    return n;
}

namespace {

// Per-thread processor time of a process, summed by thread name.
std::vector<std::pair<std::string, double>> thread_times(pid_t pid) {
    std::map<std::string, double> by_name;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name = read_text(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        const std::string stat = read_text(task.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        by_name[name] += static_cast<double>(utime + stime) / tick;
    }
    return {by_name.begin(), by_name.end()};
}

}  // namespace

size_t count_gameplay_frames(const std::string& trace) {
    size_t n = 0;
    std::string last = "0000000000000000";
    const std::string key = "context_steps_p1=";
    for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1)) {
        const std::string value = trace.substr(at + key.size(), 16);
        if (value.size() == 16 && value != last && value != "0000000000000000") ++n;
        last = value;
    }
    return n;
}

std::string GameRun::report() const {
    std::ostringstream s;
    s << "frames " << frames << ", " << seconds << " s" << (ended_by_itself ? ", ended by itself, status " : "")
      << (ended_by_itself ? std::to_string(status) : "") << "; stopped by the test " << stops << " times, "
      << stopped_seconds << " s in all\n";
    if (!cue_waited.empty()) s << "picture cue " << cue_waited << "\n";
    if (frames_skipped != 0) s << skipped_text() << "\n";
    for (const std::string* stream : {&out, &err}) {
        const auto lines = split_lines(*stream);
        const size_t from = lines.size() > 12 ? lines.size() - 12 : 0;
        for (size_t i = from; i < lines.size(); ++i) s << "  " << lines[i].substr(0, 300) << "\n";
    }
    for (const auto& line : split_lines(err)) {
        if (line.rfind("{\"event\":\"fatal_", 0) == 0) s << "fatal: " << line << "\n";
    }
    return s.str();
}

std::string GameRun::skipped_text() const {
    return std::to_string(frames_skipped) + " frames not judged (their record got another framebuffer)";
}

namespace {

// A host path as the game is given it: as it stands, or, for a game started through a runner
// (wine), absolute on wine's drive Z:, the host's root ("/tmp/x" reads as C:\tmp\x there).
std::string game_path(const fs::path& path, bool runner) {
    if (!runner) return path.string();
    std::string windows = "Z:" + fs::absolute(path).lexically_normal().string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// The game's environment for a run in `folder`: its data, trace and virtual controllers' actions
// file (when given) there, in the game's form of paths, then `extra` (NAME=value) over those, then
// the test's own environment.
std::vector<std::string> game_environment(const fs::path& folder, const std::vector<std::string>& extra,
                                          const fs::path& actions, bool runner) {
    std::vector<std::string> env = {
        "VANTORELIUM_DATA_DIR=" + game_path(folder / "data", runner),
        "XDG_DATA_HOME=" + (folder / "xdg").string(),
        "VANTORELIUM_TRACE_PATH=" + game_path(folder / "trace.txt", runner),
        "VANTORELIUM_FRAME_METRICS=1",
        "SDL_AUDIODRIVER=dummy",
    };
    if (!actions.empty()) env.push_back("VANTORELIUM_QA_CONTROLLERS=" + game_path(actions, runner));
    for (const std::string& own : extra) {
        const std::string name = own.substr(0, own.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
        env.push_back(own);
    }
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& own : env) replaced = replaced || entry.substr(0, entry.find('=')) == own.substr(0, own.find('='));
        if (!replaced) env.push_back(entry);
    }
    return env;
}

// Starts `game` windowed on `image` with `env` (through `runner`, when given), its output and error
// streams in folder/out.txt and folder/err.txt. The child's id, or 0 when it could not be started.
pid_t spawn_game(const std::string& game, const std::string& image, const fs::path& folder, std::vector<std::string> env,
                 const std::vector<std::string>& extra_args, const std::vector<std::string>& runner) {
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = runner;
    args.insert(args.end(), {game, "--windowed"});
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(game_path(image, !runner.empty()));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// The peak resident memory of a running process (KiB), from the kernel's own account of it.
long peak_resident_kb(pid_t pid) {
    std::ifstream proc_status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(proc_status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Stops the game so that what is read of it is one state; false when it had ended instead (its
// exit status is then in `status`: the wait collects it, so it must not be thrown away).
bool stop_game(pid_t pid, int& status) {
    kill(pid, SIGSTOP);
    return waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
}

// Brings `text`, what was read of the file at `path`, up to the file's whole content, reading only
// what was appended since (the game only appends to its trace); a file that shrank, or that cannot
// be opened, is read again from its start as `read_text` does.
void read_growth(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        text.clear();
        return;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uintmax_t>(size) < text.size()) text.clear();
    if (size <= static_cast<std::streamoff>(text.size())) return;
    const size_t had = text.size();
    in.seekg(static_cast<std::streamoff>(had));
    text.resize(static_cast<size_t>(size));
    in.read(text.data() + had, static_cast<std::streamsize>(text.size() - had));
    text.resize(had + static_cast<size_t>(in.gcount()));
}

// The lines of the diagnostics files in `data`, the files in the order of their names.
std::string diagnostics_of(const fs::path& data) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "diagnostics", ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& file : files) text += read_text(file);
    return text;
}

}  // namespace

GameRun run_game(const std::string& game, const std::string& image, const fs::path& folder,
                 const GameRunOptions& options) {
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "xdg");
    const fs::path trace = folder / "trace.txt";
    if (options.qa_controllers) {
        // An actions file with no command: the virtual controllers stay connected, nothing held.
        std::ofstream((folder / "data" / "qa-actions.jsonl").string());
    }
    const fs::path actions = options.qa_controllers ? folder / "data" / "qa-actions.jsonl" : fs::path();
    const auto start = std::chrono::steady_clock::now();
    const bool runner = !options.runner.empty();
    FrameHoldControl hold(folder / "frame-hold");
    std::vector<std::string> extra = options.extra_env;
    extra.insert(extra.begin(), "VANTORELIUM_TEST_FRAME_HOLD=" + game_path(hold.path(), runner));
    const pid_t pid = spawn_game(game, image, folder, game_environment(folder, extra, actions, runner),
                                 options.extra_args, options.runner);
    GameRun run;
    if (pid == 0) {
        run.ended_by_itself = true;
        run.status = -1;
        return run;
    }
    ChildMemory memory(pid, image);
    // The cues are judged frame by frame: the game is held at the start of each frame in turn while
    // a cue waits, its `when` read with the frame just built, and once it holds, the game is held
    // again where that frame has been drawn, and its picture read (FrameIdentity).
    size_t next_cue = 0;
    bool cue_asked = false;        // a hold has been asked for the current cue
    std::optional<FrameIdentity> cue_frame;  // the frame whose picture is read next
    std::string cue_state;                   // what the current cue's state names of that frame
    size_t cue_looks = 0, cue_holds = 0, cue_skipped = 0, cue_in_a_row = 0;  // of the current cue
    size_t last_held = 0;
    std::string cue_failure;
    std::string traced;
    ShownFrameReader shown(options.shown_frames);
    std::chrono::steady_clock::time_point stopped_at;
    const auto resume = [&] {
        kill(pid, SIGCONT);
        ++run.stops;
        run.stopped_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count();
    };
    while (true) {
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            run.ended_by_itself = true;
            run.status = status;
            run.peak_rss_kb = usage.ru_maxrss;
            break;
        }
        // Read again only when it grew: while frames are followed, this runs every millisecond.
        std::error_code size_error;
        const uintmax_t trace_size = fs::file_size(trace, size_error);
        if (size_error || trace_size != traced.size()) {
            read_growth(trace, traced);
            run.frames = count_of(traced, "end-canonical-frame\n");
        }
        // Frames followed: a stop whenever something is there to read (about twice a frame).
        const bool following = shown.following(run.frames);
        if (following && memory.locate() && shown.worth_a_stop(memory, run.frames)) {
            stopped_at = std::chrono::steady_clock::now();
            if (!stop_game(pid, status)) {
                run.ended_by_itself = true;
                run.status = status;
                break;
            }
            read_growth(trace, traced);
            run.frames = count_of(traced, "end-canonical-frame\n");
            shown.read(memory, run.frames);
            resume();
        }
        const bool cue_waits = next_cue < options.picture_cues.size() && cue_failure.empty();
        if (cue_waits && run.frames > 0 && memory.locate()) {
            if (!hold.followed()) {
                cue_failure = "the game does not follow the frame hold file (not a test build?)";
            } else if (!cue_asked) {
                hold.request(memory.word(guest_globals::kFramesSent) + 1u);
                cue_asked = true;
            } else if (const auto built = hold.held()) {
                last_held = *built;
                const PictureCue& cue = options.picture_cues[next_cue];
                if (!cue_frame) {
                    // The state of the frame just built.
                    ++cue_looks;
                    const bool holds = cue.when(memory);
                    cue_holds += holds ? 1 : 0;
                    cue_in_a_row = holds ? cue_in_a_row + 1 : 0;
                    if (holds && cue_in_a_row >= cue.frames_in_a_row) {
                        cue_frame = frame_identity(memory, *built);
                        if (!cue_frame) cue_failure = "frame " + std::to_string(*built) + ": its frame record could not be read";
                        cue_state = cue.state ? cue.state(memory) : std::string();
                    }
                    hold.request(*built + 1);
                } else {
                    // Its picture, with the frame after it built (so this one is done).
                    std::vector<uint8_t> pixels;
                    std::string why;
                    const PictureRead got = read_frame_picture(memory, *cue_frame, *built, cue_skipped, pixels, why);
                    if (got == PictureRead::skipped) {
                        ++run.frames_skipped;
                        std::printf("%s: frame %zu not judged: %s\n", cue.name.c_str(), cue_frame->frame, why.c_str());
                    } else if (got == PictureRead::wrong) {
                        cue_failure = "frame " + std::to_string(cue_frame->frame) + ": " + why;
                    } else {
                        FramePicture picture = FramePicture::of_pixels(cue.name, pixels);
                        picture.frame = cue_frame->frame;
                        picture.state = cue_state;
                        picture.address = cue_frame->colour_image;
                        grab_x11_root(picture.window_rgb, picture.window_width, picture.window_height);
                        picture.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                        picture.thread_cpu = thread_times(pid);
                        picture.peak_rss_kb = peak_resident_kb(pid);
                        std::error_code ec;
                        picture.out_bytes = static_cast<size_t>(fs::file_size(folder / "out.txt", ec));
                        run.pictures.push_back(std::move(picture));
                        cue_looks = cue_holds = cue_skipped = cue_in_a_row = 0;
                        ++next_cue;
                    }
                    cue_frame.reset();
                    // The next look (this cue's or the next one's) reads the frame held now.
                    if (next_cue >= options.picture_cues.size() || !cue_failure.empty()) {
                        hold.release();
                    } else {
                        hold.request(*built);
                    }
                }
            }
        }
        const bool played = options.gameplay_frames != 0 && count_gameplay_frames(traced) >= options.gameplay_frames;
        const bool counted = options.frames != 0 && run.frames >= options.frames;
        if (counted || played || std::chrono::steady_clock::now() - start > options.limit) {
            run.thread_cpu = thread_times(pid);
            // Peak resident memory before the stop.
            run.peak_rss_kb = peak_resident_kb(pid);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        // At once while a cue holds the game frame by frame or frames are followed (a game frame
        // lasts a few milliseconds and more).
        std::this_thread::sleep_for(std::chrono::milliseconds(following || cue_waits ? 1 : 200));
    }
    hold.release();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (next_cue < options.picture_cues.size()) {
        run.cue_waited = "\"" + options.picture_cues[next_cue].name + "\" not taken: " +
                         (cue_failure.empty() ? "" : cue_failure + "; ") + "looked at " + std::to_string(cue_looks) +
                         " frames, held at " + std::to_string(cue_holds) + ", the last frame looked at " +
                         std::to_string(last_held) + " of " + std::to_string(run.frames) + " traced";
    }
    run.out = read_text(folder / "out.txt");
    run.err = read_text(folder / "err.txt");
    run.trace = read_text(trace);
    run.frames = count_of(run.trace, "end-canonical-frame\n");
    run.gameplay_frames = count_gameplay_frames(run.trace);
    run.diagnostics = diagnostics_of(folder / "data");
    run.shown = shown.frames();
    return run;
}

bool holds_valid_save(const std::string& bytes) {
    constexpr size_t kHeader = 12;  // the container's header before the save image
    if (bytes.size() != kHeader + kEepromSize) return false;
    const auto* image = reinterpret_cast<const uint8_t*>(bytes.data()) + kHeader;
    return image[1] == 'K' && image[2] == '7' && image[3] == 'V' &&
           save_image_whole(std::span<const uint8_t, kEepromSize>(image, kEepromSize));
}

bool holds_valid_save(const fs::path& container) { return holds_valid_save(read_text(container)); }

bool wait_for_file(const fs::path& path, std::chrono::seconds most) {
    const auto deadline = std::chrono::steady_clock::now() + most;
    std::error_code ec;
    while (!fs::exists(path, ec)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool rewrite_save(const fs::path& container, const std::function<void(std::span<uint8_t, 512>)>& change,
                  std::string& error) {
    static_assert(kEepromSize == kSavePayloadSize && kSavePayloadSize == 512);
    SavePayload image{};
    if (!read_save_container(container, image)) {
        error = "no valid save container in " + container.string();
        return false;
    }
    change(image);
    const uint32_t sum = save_image_checksum(image);
    for (int k = 0; k < 4; ++k) image[0x1FC + k] = static_cast<uint8_t>(sum >> (24 - 8 * k));
    const auto bytes = build_save_container(image);
    std::ofstream out(container, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        error = "cannot write " + container.string();
        return false;
    }
    return true;
}

std::string first_frames(const std::string& trace, size_t n) {
    size_t at = 0;
    for (size_t k = 0; k < n; ++k) {
        at = trace.find("end-canonical-frame\n", at);
        if (at == std::string::npos) return trace;
        at += 20;
    }
    return trace.substr(0, at);
}

std::vector<std::string> event_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(text)) {
        if (line.rfind("{\"event\":", 0) == 0) lines.push_back(line);
    }
    return lines;
}

EventsByKind events_by_kind(const GameRun& run, const std::map<std::string, std::vector<std::string>>& varying,
                            const std::set<std::string>& left_out) {
    EventsByKind by_kind;
    for (const auto& [stream, text] : {std::pair{"out", &run.out}, std::pair{"err", &run.err}}) {
        for (const std::string& line : event_lines(*text)) {
            nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
            if (!event.is_object() || !event["event"].is_string()) {
                by_kind[std::string(stream) + ":unreadable"].push_back(line);
                continue;
            }
            const std::string kind = event["event"].get<std::string>();
            if (left_out.count(kind) != 0) continue;
            if (const auto it = varying.find(kind); it != varying.end()) {
                for (const std::string& member : it->second) event.erase(member);
            }
            by_kind[std::string(stream) + ":" + kind].push_back(event.dump());
        }
    }
    return by_kind;
}

bool write_settings_with_resolution(const fs::path& data, int32_t resolution, std::string& error) {
    Settings settings;
    settings.graphics.resolution = resolution;
    fs::create_directories(data);
    return write_settings(data / kSettingsFileName, settings, error);
}

bool write_settings_family_override(const fs::path& data, const std::string& family, std::string& error) {
    Settings settings;
    if (!read_settings(data / kSettingsFileName, settings, error)) return false;
    settings.family_override = family;
    return write_settings(data / kSettingsFileName, settings, error);
}

// The running game's guest memory for a session.
class SessionMemory : public ChildMemory {
public:
    using ChildMemory::ChildMemory;
};

GameSession::GameSession(const std::string& game, const std::string& image, const fs::path& folder,
                         const GameRunOptions& options)
    : folder_(folder), data_(folder / "data"), actions_(folder / "data" / "actions.jsonl"), limit_(options.limit),
      image_(image) {
    fs::create_directories(data_);
    fs::create_directories(folder / "xdg");
    fs::remove(folder / "trace.txt");
    // A fresh file: the game reads it from its start, and an earlier run's commands left in it
    // would reach this one (or be refused as unacknowledged).
    std::ofstream(actions_, std::ios::binary | std::ios::trunc).flush();
    start_ = std::chrono::steady_clock::now();
    const bool runner = !options.runner.empty();
    hold_ = std::make_unique<FrameHoldControl>(folder / "frame-hold");
    std::vector<std::string> extra = options.extra_env;
    extra.insert(extra.begin(), "VANTORELIUM_TEST_FRAME_HOLD=" + game_path(hold_->path(), runner));
    const pid_t pid = spawn_game(game, image, folder, game_environment(folder, extra, actions_, runner),
                                 options.extra_args, options.runner);
    if (pid != 0) {
        pid_ = pid;
    } else {
        ended_ = true;
        status_ = -1;
    }
}

GameSession::~GameSession() {
    if (pid_ > 0 && !ended_) kill_now();
}

bool GameSession::time_left() const { return std::chrono::steady_clock::now() - start_ < limit_; }

void GameSession::collect_exit(int status) {
    ended_ = true;
    status_ = status;
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool GameSession::poll_end() {
    if (ended_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) collect_exit(status);
    return ended_;
}

size_t GameSession::frames() {
    std::ifstream in(folder_ / "trace.txt", std::ios::binary);
    if (!in) return frames_;
    in.seekg(static_cast<std::streamoff>(trace_read_));
    std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    trace_read_ += fresh.size();
    trace_tail_ += fresh;
    frames_ += count_of(trace_tail_, "end-canonical-frame\n");
    // Keep only what may be the start of a marker cut at the end of the read.
    const size_t keep = std::min<size_t>(trace_tail_.size(), 19);
    const size_t last = trace_tail_.rfind("end-canonical-frame\n");
    const size_t from = last == std::string::npos ? trace_tail_.size() - keep
                                                  : std::max(last + 20, trace_tail_.size() - keep);
    trace_tail_.erase(0, from);
    return frames_;
}

bool GameSession::wait_for_frames(size_t n) {
    if (held_at_) release();
    while (frames() < n) {
        if (poll_end() || !time_left()) return frames() >= n;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void GameSession::append_action_text(const std::string& text) {
    std::ofstream out(actions_, std::ios::binary | std::ios::app);
    out << text;
}

bool GameSession::send(int port, const std::string& button, bool pressed) {
    const uint64_t seq = next_seq_++;
    append_action_text("{\"seq\":" + std::to_string(seq) + ",\"port\":" + std::to_string(port) + ",\"button\":\"" +
                       button + "\",\"pressed\":" + (pressed ? "true" : "false") + "}\n");
    const std::string ack = "\"seq\":" + std::to_string(seq) + ",";
    while (true) {
        const std::string out = read_text(folder_ / "out.txt");
        for (size_t at = out.find("{\"event\":\"qa_virtual_action\""); at != std::string::npos;
             at = out.find("{\"event\":\"qa_virtual_action\"", at + 1)) {
            const size_t end = out.find('\n', at);
            if (end != std::string::npos && out.substr(at, end - at).find(ack) != std::string::npos) return true;
        }
        if (poll_end() || !time_left()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool GameSession::tap(const std::string& button, size_t hold, size_t after, int port) {
    return send(port, button, true) && wait_frames(hold) && send(port, button, false) && wait_frames(after);
}

bool GameSession::wait_for_end() {
    if (held_at_) release();
    while (!poll_end()) {
        if (!time_left()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void GameSession::kill_now() {
    if (pid_ <= 0 || poll_end()) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    collect_exit(status);
}

bool GameSession::peek_word(uint32_t address, uint32_t& value) {
    if (pid_ <= 0 || poll_end()) return false;
    if (!memory_) memory_ = std::make_unique<SessionMemory>(pid_, image_);
    return memory_->locate() && memory_->word(address, value);
}

bool GameSession::peek_half(uint32_t address, int16_t& value) {
    uint32_t word = 0;
    if (!peek_word(address & ~3u, word)) return false;
    value = static_cast<int16_t>((address & 2u) != 0 ? word & 0xFFFF : word >> 16);
    return true;
}

bool GameSession::peek_bytes(uint32_t address, uint32_t n, std::vector<uint8_t>& bytes) {
    bytes.clear();
    uint32_t word = 0;
    for (uint32_t at = address; at < address + n; ++at) {
        // Each word read once, at its first byte in the range.
        if ((at == address || (at & 3u) == 0) && !peek_word(at & ~3u, word)) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(word >> (8 * (3 - (at & 3u)))));
    }
    return true;
}

bool GameSession::hold_frame(const std::function<bool(const GuestPeek&)>& when, std::chrono::seconds most) {
    const auto since = std::chrono::steady_clock::now();
    const auto go_on = [&] {
        return !poll_end() && time_left() && (most.count() == 0 || std::chrono::steady_clock::now() - since <= most);
    };
    uint32_t probe = 0;
    while (!peek_word(0x80000000u, probe)) {
        if (!go_on()) {
            look_failure_ = "the game's memory was not found";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!hold_->followed()) {
        look_failure_ = "the game does not follow the frame hold file (not a test build?)";
        return false;
    }
    // The frame held at first, if any; then from the next frame start on, one frame at a time.
    size_t next = held_at_ ? *held_at_ : memory_->word(guest_globals::kFramesSent) + 1u;
    size_t looked = 0;
    while (true) {
        const auto held = hold_->hold_at(next, go_on);
        if (!held) {
            release();
            look_failure_ = poll_end() ? "the game ended" : "no frame held within the time";
            if (looked != 0) look_failure_ += " (the last frame looked at: " + std::to_string(looked) + ")";
            return false;
        }
        held_at_ = looked = *held;
        frames();
        if (when(*memory_)) return true;
        next = looked + 1;
    }
}

void GameSession::release() {
    hold_->release();
    held_at_.reset();
}

bool GameSession::look(const std::string& name, const std::function<bool(const GuestPeek&)>& when, FramePicture& picture,
                       std::chrono::seconds most) {
    picture = FramePicture();
    picture.name = name;
    const auto since = std::chrono::steady_clock::now();
    const auto left = [&] {
        if (most.count() == 0) return std::chrono::seconds(0);
        const auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since);
        return std::max(most - spent, std::chrono::seconds(1));
    };
    size_t skipped = 0;
    while (true) {
        if (!hold_frame(when, left())) return false;
        const size_t built = *held_at_;
        const auto id = frame_identity(*memory_, built);
        if (!id) {
            release();
            look_failure_ = "frame " + std::to_string(built) + ": its frame record could not be read";
            return false;
        }
        // The frame after it is built in the other record; at the start of the one after that,
        // this frame is done (the game builds a frame only while fewer than two are in flight) and
        // its framebuffer not drawn over yet.
        const auto held = hold_->hold_at(built + 1, [&] { return !poll_end() && time_left(); });
        if (!held) {
            release();
            look_failure_ = "frame " + std::to_string(built) + ": the game " + (poll_end() ? "ended" : "ran out of time") +
                            " before its picture was drawn";
            return false;
        }
        held_at_ = *held;
        std::vector<uint8_t> pixels;
        std::string why;
        const PictureRead got = read_frame_picture(*memory_, *id, *held, skipped, pixels, why);
        if (got == PictureRead::skipped) {
            ++frames_skipped_;
            std::printf("%s: frame %zu not judged: %s\n", name.c_str(), built, why.c_str());
            continue;
        }
        if (got == PictureRead::wrong) {
            release();
            look_failure_ = "frame " + std::to_string(built) + ": " + why;
            return false;
        }
        picture = FramePicture::of_pixels(name, pixels);
        picture.frame = built;
        picture.address = id->colour_image;
        picture.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return true;
    }
}

bool GameSession::press(const std::string& button, const std::function<bool(const GuestPeek&)>& ready,
                        const std::function<bool(const GuestPeek&)>& taken, std::chrono::seconds most, int port) {
    const auto any = [](const GuestPeek&) { return true; };
    if (!hold_frame(ready ? ready : any, most)) {
        look_failure_ = "no frame taking " + button + ": " + look_failure_;
        return false;
    }
    const size_t at = *held_at_;
    const auto failed = [&](const std::string& what) {
        look_failure_ = button + " pressed at frame " + std::to_string(at) + ": " + what;
        return false;
    };
    // The game digests the controllers once a frame, from the last controller read (one a
    // retrace, by guest code that waits while the game is held): a frame can digest a read from
    // before the press, and two frames built back to back can digest the same read. So the button
    // stays down until a frame's digest has found it held, and up until one has found it released.
    const uint32_t held_word = cells::kPortHeld + 4u * static_cast<uint32_t>(port);
    const uint32_t before = memory_->word(held_word);
    uint32_t down = 0;
    if (!send(port, button, true)) return failed("no acknowledgement of the press");
    ++presses_;
    if (!hold_frame([&](const GuestPeek& g) { return (down = g.word(held_word) & ~before) != 0; }, most)) {
        return failed("the controller digest never found it held: " + look_failure_);
    }
    if (!send(port, button, false)) return failed("no acknowledgement of the release");
    if (!hold_frame([&](const GuestPeek& g) { return (g.word(held_word) & down) == 0; }, most)) {
        return failed("the controller digest never found it released: " + look_failure_);
    }
    if (!hold_frame(taken, most)) return failed("not taken: " + look_failure_);
    return true;
}

GameRun GameSession::result() {
    GameRun run;
    poll_end();
    run.ended_by_itself = ended_;
    run.status = status_;
    run.frames = frames();
    run.frames_skipped = frames_skipped_;
    run.seconds = ended_ ? seconds_ : std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    run.out = read_text(folder_ / "out.txt");
    run.err = read_text(folder_ / "err.txt");
    run.trace = read_text(folder_ / "trace.txt");
    run.diagnostics = diagnostics_of(data_);
    return run;
}

ScenarioGame scenario_game(const std::string& built) {
    ScenarioGame chosen{built, {}};
    const char* game = std::getenv("VANTORELIUM_SCENARIO_GAME");
    if (game == nullptr || *game == '\0') return chosen;
    chosen.path = game;
    if (const char* runner = std::getenv("VANTORELIUM_SCENARIO_RUNNER"); runner != nullptr && *runner != '\0') {
        chosen.runner = {runner};
    }
    return chosen;
}

bool is_guest_thread(const std::string& name) { return name.rfind("Game Thread", 0) == 0; }

std::vector<ThreadClock> thread_clocks(int pid) {
    std::vector<ThreadClock> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadClock t;
        try {
            t.tid = std::stoi(task.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        t.name = read_text(task.path() / "comm");
        if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
        std::istringstream schedstat(read_text(task.path() / "schedstat"));
        if (!(schedstat >> t.ns)) continue;  // the thread ended meanwhile
        out.push_back(std::move(t));
    }
    return out;
}

bool reach_main_menu(GameSession& game) {
    using namespace cells;
    constexpr uint32_t kScreenClock = 0x800E1208;  // the running screen's clock, in retraces
    return game.press(
        "south",
        [](const GuestPeek& g) {
            return g.half(kStartupDone) == 0 && g.half(kLogosDone) != 0 && static_cast<int32_t>(g.word(kScreenClock)) >= 250;
        },
        [](const GuestPeek& g) { return g.half(kStartupDone) != 0 && g.half(kMenuChoice) == 0 && g.half(kTextFade) >= 192; });
}

FramePicture picture_model(GameSession& game, const std::string& name, uint32_t model_word, ModelDraw& draw, bool lit,
                           const std::function<bool(const GuestPeek&)>& also) {
    FramePicture picture;
    std::string out_of_sight;
    const bool seen = game.look(
        name,
        [&](const GuestPeek& g) {
            draw = read_model_draw(g, g.word(model_word));
            if (draw.triangles == 0 || (also && !also(g))) return false;
            out_of_sight = out_of_view(model_view(draw), lit);
            return out_of_sight.empty();
        },
        picture, std::chrono::seconds(30));
    if (!seen) {
        std::printf("%s: %s (the last draw looked at: %s)\n", name.c_str(), game.look_failure().c_str(),
                    out_of_sight.empty() ? "no draw with triangles" : out_of_sight.c_str());
        return FramePicture();
    }
    const ModelPixels pixels = model_face_pixels(picture, draw);
    const ModelView view = model_view(draw);
    std::printf("%s: frame %zu, model frame %d, %zu yellow, %zu blue, %zu red pixels on its faces in view; its draw put "
                "%zu textured and %zu plain pixels in view, lit faces of %zu and %zu pixels towards and away from the "
                "light (textured %zu and %zu)\n",
                name.c_str(), picture.frame, draw.frame, pixels.yellow, pixels.blue, pixels.red, view.textured, view.plain,
                view.towards, view.away, view.textured_towards, view.textured_away);
    return picture;
}

}  // namespace vantorelium::scenario
