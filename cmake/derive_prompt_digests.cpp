// Finds the game's button-prompt image and its two training fonts in a canonical cartridge image
// and writes their FNV-1a 64 digests, as the game holds those pictures once it has loaded them,
// into a header of build constants. A build step of the build machine runs it before the game
// executable compiles (cmake/RomConstants.cmake); the fixture build runs it over the synthetic image.
//
//   derive_prompt_digests IMAGE.z64 SHA256|@SHA256-FILE HEADER [PROMPT_IMAGE FONT_A FONT_B]
//
// The image is laid out as the game lays it (the boot image at 0x80025C50, the bump heap's bounds),
// and every entry of the archives the 2-D pictures come from is unpacked by the game's own loader
// and decoder, in child processes: a damaged entry that makes a decoder stop (exit 71) or crash
// only makes that entry not found. What is found depends on the image alone, never on the
// machine's speed: the decoder bounds its own work (each pass runs over the input it has, writes
// no further than its buffer and reads nothing outside the memory image: the process stops first),
// so every entry's unpacking ends by itself. A decoder that went on regardless is a fault of the
// decoder: after kProcessorSecondsPerEntry of processor time on one entry the program stops with
// an error naming the entry and writes no header.
// A picture is recognised by its exact size and header; of two fonts, font A is the one whose
// 'A', 'B' and 'C' glyphs the game measures narrower (its glyphs sit in a 7-texel cell, font B's in
// the whole 20-texel row). The three optional values are the ones set by hand (16 hexadecimal
// digits, zeros for none): each wins over what is found. A picture not found leaves a placeholder
// (zeros), a line that says why and, at the end of the output, a warning naming the constant and
// what the player loses; the warnings are also written to HEADER.warnings (empty when there are
// none), which the build prints again once the game has linked. Exit status 1 refuses the image
// (unreadable, or not the image of the given SHA-256) or reports a decoder that did not end.
//
// For the tests of this program: DERIVE_PROMPT_DIGESTS_TEST_CPU_LIMIT_MS replaces the processor
// time an entry may take, and DERIVE_PROMPT_DIGESTS_TEST_PICTURES=sleep (twice that limit of wall
// time) or =spin (without end) plants a stall in the unpacking of every picture looked for.
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/rom_image.h"
#include "common/rom_constants.h"
#include "generated/guest_globals.h"
#include "port/fnv1a.h"
#include "runtime/fatal.h"
#include "runtime/rdram.h"
#include "runtime/recomp.h"
#include "runtime/recomp_context.h"
#include "vantorelium/guest_functions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The archives the game's 2-D pictures are loaded from: the front end's and the in-game images.
struct ArchiveToScan {
    const char* name;
    uint32_t rom;
};
constexpr ArchiveToScan kArchives[] = {{"front-end images", 0x736C50}, {"in-game images", 0x7D6C00}};
// More entries than any archive of the game holds: a table that claims more is damaged.
constexpr uint32_t kMostEntries = 4096;

constexpr uint32_t kHeapFirst = 0x80166F20, kHeapLast = 0x80266000;  // the game thread's bump heap
constexpr uint32_t kDestination = kHeapFirst;
constexpr uint32_t kStack = 0x80380000;
// An entry takes milliseconds; only a decoder that never ends comes near this.
constexpr unsigned kProcessorSecondsPerEntry = 60;

constexpr size_t kPromptBytes = 788;
constexpr uint8_t kPromptHeader[8] = {0x00, 0x41, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x00};
constexpr size_t kFontBytes = 20488;
constexpr uint8_t kFontHeader[8] = {0x00, 0x14, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00};

uint32_t be32(const Bytes& rom, uint64_t at) {
    return uint32_t{rom[at]} << 24 | uint32_t{rom[at + 1]} << 16 | uint32_t{rom[at + 2]} << 8 | rom[at + 3];
}

// The console services the loader calls, answered from the image (the program links with --wrap
// of their C++ names).
const Bytes* g_rom = nullptr;
bool g_transfer_done = false;
bool g_refused = false;

}  // namespace

extern "C" {
// A cartridge read: the bytes are in place at once, as the runtime does it.
void __wrap__Z19osPiStartDma_recompPhP14recomp_context(uint8_t* rdram, recomp_context* ctx) {
    const uint64_t offset = static_cast<uint32_t>(ctx->gpr[reg::a3]);
    const uint32_t sp = static_cast<uint32_t>(ctx->gpr[reg::sp]);
    const uint32_t destination = mem_read_u32(rdram, static_cast<int32_t>(sp + 16));
    const uint64_t count = mem_read_u32(rdram, static_cast<int32_t>(sp + 20));
    if (offset > g_rom->size() || count > g_rom->size() - offset || (destination & 0xFF800000u) != 0x80000000u ||
        count > 0x800000u - (destination & 0x7FFFFFu)) {
        std::_Exit(71);  // the runtime ends the game here too
    }
    const uint64_t start = destination & 0x7FFFFFu;
    for (uint64_t j = 0; j < count; ++j) rdram[(start + j) ^ 3] = (*g_rom)[offset + j];
    g_transfer_done = true;
    ctx->gpr[reg::v0] = 0;
}

// The completion message of the read just started, if any.
void __wrap__Z17osRecvMesg_recompPhP14recomp_context(uint8_t*, recomp_context* ctx) {
    ctx->gpr[reg::v0] = g_transfer_done ? 0 : -1;
    g_transfer_done = false;
}

// The game's fatal error (an entry packed with the refused method): the game cannot load it.
void __wrap__Z13func_8002AF20PhP14recomp_context(uint8_t*, recomp_context*) { g_refused = true; }
}

namespace {

// What one entry unpacked to, as the child reports it.
struct Found {
    uint8_t kind = 0;  // 0 nothing, 1 prompt image, 2 font
    uint64_t digest = 0;
    uint32_t widths = 0;  // fonts: the measured widths of 'A', 'B' and 'C', summed
};

// The width the game's font registration measures for glyph `g` of a 20 x 1024 font.
uint32_t measured_width(const Bytes& font, uint32_t g) {
    constexpr uint32_t kCellWidth = 20, kCellHeight = 16;
    for (int column = kCellWidth - 1; column >= 0; --column) {
        if (font[8 + g * kCellHeight * kCellWidth + static_cast<uint32_t>(column)] < 240) {
            return column < 2 ? kCellWidth - 1 : static_cast<uint32_t>(column);
        }
    }
    return kCellWidth - 1;
}

// What the child reports for each entry, in order.
struct Report {
    uint32_t index = 0;
    Found found;
};

// Exit status of a child that could not hand its report over (any other end is the decoder's).
constexpr int kChildLostItsPipe = 3;

// The test plant: how long an entry may take (microseconds of processor time) and what the
// unpacking of a picture does before it is reported.
enum class Plant { none, sleep, spin };
struct TestPlant {
    uint64_t limit_us = uint64_t{kProcessorSecondsPerEntry} * 1000000;
    Plant pictures = Plant::none;
};

TestPlant test_plant() {
    TestPlant plant;
    if (const char* ms = std::getenv("DERIVE_PROMPT_DIGESTS_TEST_CPU_LIMIT_MS")) {
        plant.limit_us = std::max<uint64_t>(1, std::strtoull(ms, nullptr, 10)) * 1000;
    }
    if (const char* what = std::getenv("DERIVE_PROMPT_DIGESTS_TEST_PICTURES")) {
        plant.pictures = std::strcmp(what, "sleep") == 0 ? Plant::sleep
                         : std::strcmp(what, "spin") == 0 ? Plant::spin
                                                          : Plant::none;
    }
    return plant;
}

// Processor time (user and system) after which SIGPROF ends the process; 0 stops the clock.
void arm_processor_limit(uint64_t microseconds) {
    itimerval limit{};
    limit.it_value.tv_sec = static_cast<time_t>(microseconds / 1000000);
    limit.it_value.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
    setitimer(ITIMER_PROF, &limit, nullptr);
}

// Child side: unpacks the entries one after another with the game's loader, as the game loads
// them into one memory image, and reports what each is.
[[noreturn]] void unpack_entries(uint8_t* rdram, uint32_t archive, const std::vector<uint32_t>& entries, size_t first,
                                 int out, const TestPlant& plant) {
    std::signal(SIGPROF, SIG_DFL);
    for (size_t k = first; k < entries.size(); ++k) {
        arm_processor_limit(plant.limit_us);
        g_refused = false;
        recomp_context ctx;
        reset_context(&ctx);
        ctx.gpr[reg::sp] = static_cast<int32_t>(kStack);
        ctx.gpr[reg::a0] = static_cast<int32_t>(archive);
        ctx.gpr[reg::a1] = static_cast<int32_t>(kDestination);
        ctx.gpr[reg::a2] = static_cast<int32_t>(entries[k]);
        func_8002AB74(rdram, &ctx);
        const uint64_t size = static_cast<uint32_t>(ctx.gpr[reg::v0]);
        Report report{entries[k], {}};
        if (!g_refused && (size == kPromptBytes || size == kFontBytes)) {
            Bytes bytes(size);
            const uint64_t start = kDestination - 0x80000000u;
            for (uint64_t i = 0; i < size; ++i) bytes[i] = rdram[(start + i) ^ 3];
            if (size == kPromptBytes && std::memcmp(bytes.data(), kPromptHeader, 8) == 0) {
                report.found = {1, vantorelium::fnv1a64(bytes.data(), size), 0};
            } else if (size == kFontBytes && std::memcmp(bytes.data(), kFontHeader, 8) == 0) {
                report.found = {2, vantorelium::fnv1a64(bytes.data(), size),
                                measured_width(bytes, 33) + measured_width(bytes, 34) + measured_width(bytes, 35)};
            }
        }
        if (report.found.kind != 0 && plant.pictures == Plant::sleep) {
            usleep(static_cast<useconds_t>(std::min<uint64_t>(2 * plant.limit_us, 10000000)));
        }
        for (volatile uint64_t spun = 0; report.found.kind != 0 && plant.pictures == Plant::spin;) {
            spun = spun + 1;
        }
        arm_processor_limit(0);
        if (write(out, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(kChildLostItsPipe);
    }
    _exit(0);
}

// What each entry unpacked to, or empty for an entry whose unpacking the decoder stopped or
// crashed (the entries after it are unpacked by a new child); `failure` names what kept the scan
// from its end: a decoder that did not end, or a process that could not be started.
struct Unpacked {
    std::vector<std::optional<Found>> results;
    std::string failure;
};

// Parent side.
Unpacked unpack_in_children(uint8_t* rdram, uint32_t archive, const std::vector<uint32_t>& entries,
                            const TestPlant& plant) {
    Unpacked unpacked;
    unpacked.results.resize(entries.size());
    size_t next = 0;
    while (next < entries.size()) {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) {
            unpacked.failure = std::string("cannot open a pipe to a child process: ") + std::strerror(errno);
            return unpacked;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = fork();
        if (child == 0) {
            close(pipe_ends[0]);
            // The decoders' own stop lines would only repeat what the summary says.
            if (!std::getenv("DERIVE_PROMPT_DEBUG")) std::freopen("/dev/null", "w", stderr);
            unpack_entries(rdram, archive, entries, next, pipe_ends[1], plant);
        }
        const int fork_error = errno;
        close(pipe_ends[1]);
        if (child < 0) {
            close(pipe_ends[0]);
            unpacked.failure = std::string("cannot start a child process: ") + std::strerror(fork_error);
            return unpacked;
        }
        for (;;) {
            Report report;
            size_t got = 0;
            while (got < sizeof report) {
                const ssize_t n = read(pipe_ends[0], reinterpret_cast<char*>(&report) + got, sizeof report - got);
                if (n > 0) {
                    got += static_cast<size_t>(n);
                } else if (n == 0 || errno != EINTR) {
                    break;
                }
            }
            if (got != sizeof report || next >= entries.size() || report.index != entries[next]) break;
            unpacked.results[next++] = report.found;
        }
        close(pipe_ends[0]);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (next >= entries.size()) break;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPROF) {
            const uint64_t ms = plant.limit_us / 1000;
            unpacked.failure = "unpacking entry " + std::to_string(entries[next]) + " did not end after " +
                               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                               " of processor time: the game's decoder loops on it, a fault of the decoder";
            return unpacked;
        }
        if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kChildLostItsPipe)) {
            unpacked.failure = "lost the report of the child process that unpacked entry " + std::to_string(entries[next]);
            return unpacked;
        }
        ++next;  // the decoder stopped or crashed on this entry: left empty
    }
    return unpacked;
}

struct Candidate {
    uint64_t digest;
    uint32_t widths;
    std::string where;
};

struct Scan {
    std::vector<Candidate> prompts;
    std::vector<Candidate> fonts;
    std::vector<std::string> notes;  // damaged tables and entries that could not be unpacked
    std::string failure;             // the scan could not be finished: no digest may be written
};

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

Scan scan_archives(uint8_t* rdram, const Bytes& rom, const TestPlant& plant) {
    Scan scan;
    for (const ArchiveToScan& a : kArchives) {
        const std::string name = std::string(a.name) + " archive at " + hex32(a.rom);
        // The first offset points past the table: it gives the number of entries.
        if (uint64_t{a.rom} + 6 > rom.size()) {
            scan.notes.push_back(name + ": outside the image");
            continue;
        }
        const uint32_t first = be32(rom, a.rom + 2);
        if (first < 10 || (first - 2) % 4 != 0 || (first - 2) / 4 - 1 > kMostEntries ||
            uint64_t{a.rom} + first > rom.size()) {
            scan.notes.push_back(name + ": no valid offset table");
            continue;
        }
        const uint32_t entries = (first - 2) / 4 - 1;
        std::vector<uint32_t> faults, loadable;
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t from = be32(rom, a.rom + 2 + 4 * i);
            const uint32_t to = be32(rom, a.rom + 6 + 4 * i);
            if (to <= from || uint64_t{a.rom} + to > rom.size()) {
                faults.push_back(i);  // empty, reversed or past the image: the game cannot load it either
            } else {
                loadable.push_back(i);
            }
        }
        const Unpacked unpacked = unpack_in_children(rdram, a.rom, loadable, plant);
        if (!unpacked.failure.empty()) {
            scan.failure = name + ": " + unpacked.failure;
            return scan;
        }
        const std::vector<std::optional<Found>>& results = unpacked.results;
        for (size_t k = 0; k < loadable.size(); ++k) {
            if (!results[k]) {
                faults.push_back(loadable[k]);
                continue;
            }
            const std::string where =
                std::string(a.name) + " archive " + hex32(a.rom) + " entry " + std::to_string(loadable[k]);
            if (results[k]->kind == 1) scan.prompts.push_back({results[k]->digest, 0, where});
            if (results[k]->kind == 2) scan.fonts.push_back({results[k]->digest, results[k]->widths, where});
        }
        std::sort(faults.begin(), faults.end());
        if (!faults.empty()) {
            std::string list;
            for (size_t k = 0; k < faults.size() && k < 8; ++k) list += (k ? ", " : "") + std::to_string(faults[k]);
            if (faults.size() > 8) list += ", ...";
            scan.notes.push_back(name + ": " + std::to_string(faults.size()) + " of " + std::to_string(entries) +
                                 " entries could not be unpacked (" + list + ")");
        }
    }
    return scan;
}

// The distinct pictures among the candidates (the same bytes may sit in several entries).
std::vector<Candidate> distinct(const std::vector<Candidate>& all) {
    std::vector<Candidate> out;
    std::set<uint64_t> seen;
    for (const Candidate& c : all) {
        if (seen.insert(c.digest).second) out.push_back(c);
    }
    return out;
}

struct Derived {
    std::optional<Candidate> value;
    std::string why_not;
};

struct Digests {
    Derived prompt, font_a, font_b;
};

Digests identify(const Scan& scan) {
    Digests d;
    const std::vector<Candidate> prompts = distinct(scan.prompts);
    if (prompts.size() == 1) {
        d.prompt.value = prompts[0];
    } else {
        d.prompt.why_not = prompts.empty() ? "no 788-byte image with the prompt header"
                                           : std::to_string(prompts.size()) + " different prompt images";
    }
    const std::vector<Candidate> fonts = distinct(scan.fonts);
    if (fonts.size() == 2 && fonts[0].widths != fonts[1].widths) {
        const bool first_narrower = fonts[0].widths < fonts[1].widths;
        d.font_a.value = fonts[first_narrower ? 0 : 1];
        d.font_b.value = fonts[first_narrower ? 1 : 0];
    } else if (fonts.size() == 1) {
        // One font alone: its glyphs either fit the narrow cell or they do not.
        (fonts[0].widths <= 3 * 7 ? d.font_a : d.font_b).value = fonts[0];
        (fonts[0].widths <= 3 * 7 ? d.font_b : d.font_a).why_not = "only one 20,488-byte font, " + fonts[0].where;
    } else {
        const std::string why = fonts.empty()       ? "no 20,488-byte image with the font header"
                                : fonts.size() == 2 ? "two fonts whose 'A', 'B' and 'C' are equally wide"
                                                    : std::to_string(fonts.size()) + " different fonts";
        d.font_a.why_not = why;
        d.font_b.why_not = why;
    }
    return d;
}

std::optional<uint64_t> parse_hex64(const std::string& text) {
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    return std::stoull(text, nullptr, 16);
}

bool read_file(const char* path, Bytes& out) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_if_changed(const char* path, const std::string& text) {
    Bytes old;
    if (read_file(path, old) && std::string(old.begin(), old.end()) == text) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 7) {
        std::fprintf(stderr, "usage: derive_prompt_digests IMAGE.z64 SHA256|@SHA256-FILE HEADER [PROMPT_IMAGE FONT_A FONT_B]\n");
        return 2;
    }
    Bytes rom;
    if (!read_file(argv[1], rom)) {
        std::fprintf(stderr, "derive_prompt_digests: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string expected = argv[2];
    if (!expected.empty() && expected[0] == '@') {
        Bytes text;
        if (!read_file(expected.c_str() + 1, text)) {
            std::fprintf(stderr, "derive_prompt_digests: cannot read %s\n", expected.c_str() + 1);
            return 1;
        }
        expected.assign(text.begin(), text.end());
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' ')) expected.pop_back();
    }
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string actual = vantorelium::sha256_hex(rom);
    if (actual != expected || rom.size() != 8u << 20) {
        std::fprintf(stderr, "derive_prompt_digests: %s is not the canonical image of SHA-256 %s (its SHA-256 is %s)\n",
                     argv[1], expected.c_str(), actual.c_str());
        return 1;
    }
    uint64_t by_hand[3] = {0, 0, 0};
    for (int k = 0; argc == 7 && k < 3; ++k) {
        const std::optional<uint64_t> v = parse_hex64(argv[4 + k]);
        if (!v) {
            std::fprintf(stderr, "derive_prompt_digests: %s is not 16 hexadecimal digits\n", argv[4 + k]);
            return 2;
        }
        by_hand[k] = *v;
    }

    // The memory image as the game has it when its screens load pictures: the boot image copied
    // from the cartridge, the heap's bounds set.
    vantorelium::RdramPtr image = vantorelium::allocate_rdram();
    uint8_t* rdram = image.get();
    using namespace vantorelium::rom_constants;
    if (!vantorelium::copy_to_rdram_swizzled({rom.data(), rom.size()}, {rdram, vantorelium::kRdramSize},
                                             kBootImageRomOffset, kBootImageRdramOffset, kBootImageSize)) {
        std::fprintf(stderr, "derive_prompt_digests: %s is too short for the boot image\n", argv[1]);
        return 1;
    }
    mem_write_u32(rdram, static_cast<int32_t>(guest_globals::kHeapTop), kHeapFirst);
    mem_write_u32(rdram, static_cast<int32_t>(guest_globals::kHeapStart), kHeapFirst);
    mem_write_u32(rdram, static_cast<int32_t>(guest_globals::kHeapEnd), kHeapLast);
    g_rom = &rom;
    std::signal(SIGPIPE, SIG_IGN);

    const Scan scan = scan_archives(rdram, rom, test_plant());
    if (!scan.failure.empty()) {
        std::fprintf(stderr, "derive_prompt_digests: %s, %s; no digests are written\n", argv[1], scan.failure.c_str());
        return 1;
    }
    const Digests derived = identify(scan);
    for (const std::string& note : scan.notes) std::printf("derive_prompt_digests: %s\n", note.c_str());

    const struct {
        const char* cache_name;
        const char* constant;
        const Derived* derived;
        uint64_t by_hand;
        const char* without_it;  // what the player loses while the constant is a placeholder
    } rows[] = {
        {"VANTORELIUM_PROMPT_IMAGE_FNV", "kPromptImageFnv", &derived.prompt, by_hand[0],
         "the menus keep the console's button pictures instead of the player's controller or keys"},
        {"VANTORELIUM_FONT_A_FNV", "kFontAFnv", &derived.font_a, by_hand[1],
         "messages in font A keep the console's letters A, B and C instead of the buttons the player bound"},
        {"VANTORELIUM_FONT_B_FNV", "kFontBFnv", &derived.font_b, by_hand[2],
         "messages in font B keep the console's letters A, B and C instead of the buttons the player bound"}};
    std::ostringstream header;
    std::string warnings;
    header << "// Generated by derive_prompt_digests from " << argv[1] << ".\n#pragma once\n\n"
           << "namespace vantorelium::prompt_digest_constants {\n";
    for (const auto& row : rows) {
        uint64_t value = 0;
        if (row.by_hand != 0) {
            value = row.by_hand;
            std::printf("  %s %016" PRIx64 " (set in the CMake cache%s)\n", row.cache_name, value,
                        row.derived->value && row.derived->value->digest != value ? "; the image's differs" : "");
        } else if (row.derived->value) {
            value = row.derived->value->digest;
            std::printf("  %s %016" PRIx64 " (from %s, %s)\n", row.cache_name, value, argv[1],
                        row.derived->value->where.c_str());
        } else {
            std::printf("  %s 0000000000000000 (placeholder, not found in %s: %s; the game keeps its own prompts and "
                        "letters)\n",
                        row.cache_name, argv[1], row.derived->why_not.c_str());
            warnings += std::string("derive_prompt_digests: warning: ") + row.constant + " (" + row.cache_name +
                        ") was not found in " + argv[1] + ", so " + row.without_it + "; set " + row.cache_name +
                        " in the CMake cache to give it by hand\n";
        }
        char line[128];
        std::snprintf(line, sizeof line, "inline constexpr unsigned long long %s = 0x%016" PRIx64 "ull;\n", row.constant,
                      value);
        header << line;
    }
    header << "}  // namespace vantorelium::prompt_digest_constants\n";
    const std::string header_text = header.str();
    const std::string warnings_path = std::string(argv[3]) + ".warnings";
    const std::pair<const char*, const std::string*> outputs[] = {{warnings_path.c_str(), &warnings},
                                                                   {argv[3], &header_text}};
    for (const auto& [path, text] : outputs) {
        if (!write_if_changed(path, *text)) {
            std::fprintf(stderr, "derive_prompt_digests: cannot write %s\n", path);
            return 1;
        }
    }
    // Last, so that they end the step's output.
    std::fflush(stdout);
    std::fputs(warnings.c_str(), stderr);
    return 0;
}
