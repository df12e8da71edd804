#include "generated/system_layer/tests/cartridge_image.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/rom_image.h"

namespace cartridge_image {

namespace {

using sound_fixture::f32;
using sound_fixture::f64;
using sound_fixture::u16;
using sound_fixture::u32;
using sound_fixture::u8;

// Made-up bytes for a block the translated code never interprets (microcode).
Bytes pattern(uint32_t size, uint32_t seed) {
    Bytes out(size);
    uint32_t state = seed;
    for (uint32_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out[i] = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

// A w x h RGBA 16-bit picture: a frame of `edge` around a field of `fill` with a diagonal stripe.
Bytes framed_picture(uint32_t w, uint32_t h, uint16_t edge, uint16_t fill) {
    Bytes out;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const bool border = x < 2 || y < 2 || x + 2 >= w || y + 2 >= h;
            const uint16_t c = border ? edge : (x == y ? edge : fill);
            out.push_back(static_cast<uint8_t>(c >> 8));
            out.push_back(static_cast<uint8_t>(c));
        }
    }
    return out;
}

// An image with its 8-byte header (width, height, format, unused) before the texels.
Bytes headed(uint16_t width, uint16_t height, uint16_t format, const Bytes& texels) {
    Bytes out(8 + texels.size(), 0);
    const uint16_t fields[3] = {width, height, format};
    for (int k = 0; k < 3; ++k) {
        out[2 * k] = static_cast<uint8_t>(fields[k] >> 8);
        out[2 * k + 1] = static_cast<uint8_t>(fields[k]);
    }
    std::copy(texels.begin(), texels.end(), out.begin() + 8);
    return out;
}

// A font: 64 glyph cells of 8 x 10 intensity-alpha texels stacked vertically. Each glyph's top
// row marks its width with ink (below 240); the glyph is a box of that width with a bar whose
// height follows the character code, so glyphs differ visibly. Background 0xF0 is transparent.
Bytes font_image() {
    constexpr uint16_t kCellWidth = 8, kCellHeight = 10;
    constexpr uint8_t kInk = 0xEF, kPaper = 0xF0;
    Bytes texels(static_cast<size_t>(kCellWidth) * kCellHeight * 64, kPaper);
    for (uint32_t g = 0; g < 64; ++g) {
        const uint32_t width = 3 + g % 5;
        for (uint32_t row = 0; row < kCellHeight; ++row) {
            for (uint32_t x = 0; x < width; ++x) {
                const bool edge = row == 0 || row + 1 == kCellHeight || x == 0 || x + 1 == width;
                const bool bar = row >= kCellHeight - 1 - g % (kCellHeight - 1);
                if (edge || bar) texels[(g * kCellHeight + row) * kCellWidth + x] = kInk;
            }
        }
    }
    return headed(kCellWidth, kCellHeight * 64, 2, texels);
}

// The button prompts' letters as 5 x 5 patterns ("1" = set).
using LetterRows = std::array<const char*, 5>;
constexpr LetterRows kLetterA = {"01110", "10001", "11111", "10001", "10001"};
constexpr LetterRows kLetterB = {"11110", "10001", "11110", "10001", "11110"};
constexpr LetterRows kLetterC = {"01111", "10000", "10000", "10000", "01111"};

// The button-prompt image (front-end entry 71, the top layer of the menu's picture at (206, 210)):
// 65 x 12 intensity-alpha texels, the confirm button in columns 0-11 and the cancel button in
// columns 53-64, each an opaque white disc with its console letter (A, B) in black at rows 3-7,
// columns 3-7 of its cell; transparent elsewhere, so the picture below shows between them.
Bytes prompt_image() {
    Bytes texels(kPromptImageWidth * 12, 0x00);
    for (const auto& [cell, letter] : {std::pair{0u, &kLetterA}, std::pair{53u, &kLetterB}}) {
        for (uint32_t y = 0; y < 12; ++y) {
            for (uint32_t x = 0; x < 12; ++x) {
                const int dx = 2 * static_cast<int>(x) - 11, dy = 2 * static_cast<int>(y) - 11;
                if (dx * dx + dy * dy <= 12 * 12) texels[y * kPromptImageWidth + cell + x] = 0xFF;
            }
        }
        for (uint32_t y = 0; y < 5; ++y) {
            for (uint32_t x = 0; x < 5; ++x) {
                if ((*letter)[y][x] == '1') texels[(3 + y) * kPromptImageWidth + cell + 3 + x] = 0x0F;
            }
        }
    }
    return headed(kPromptImageWidth, 12, 2, texels);
}

// A font of the training texts: 64 glyph cells of 20 x 16 intensity-alpha texels. Each glyph's
// top row is inked up to its width (narrow: 4 to 6 texels, within a 7-texel cell; wide: 9 to 16);
// 'A', 'B' and 'C' show their letters (narrow at scale 1 from row 5, wide at scale 2 from row 3),
// every other glyph a box with a bar that follows the character code. Background 0xF0 is
// transparent.
Bytes training_font(bool narrow) {
    constexpr uint32_t kStride = 20, kCellHeight = 16;
    constexpr uint8_t kInk = 0xEF, kPaper = 0xF0;
    Bytes texels(static_cast<size_t>(kStride) * kCellHeight * 64, kPaper);
    auto at = [&](uint32_t g, uint32_t row, uint32_t x) -> uint8_t& { return texels[(g * kCellHeight + row) * kStride + x]; };
    for (uint32_t g = 0; g < 64; ++g) {
        const uint32_t width = narrow ? 4 + g % 3 : 9 + g % 8;
        for (uint32_t x = 0; x < width; ++x) at(g, 0, x) = kInk;
        const LetterRows* letter = g == 33 ? &kLetterA : g == 34 ? &kLetterB : g == 35 ? &kLetterC : nullptr;
        if (letter != nullptr) {
            const uint32_t scale = narrow ? 1 : 2, top = narrow ? 5 : 3;
            for (uint32_t y = 0; y < 5 * scale; ++y) {
                for (uint32_t x = 0; x < 5 * scale; ++x) {
                    if ((*letter)[y / scale][x / scale] == '1') at(g, top + y, x) = kInk;
                }
            }
            continue;
        }
        for (uint32_t row = 2; row < kCellHeight; ++row) {
            for (uint32_t x = 0; x < width; ++x) {
                const bool edge = row == 2 || row + 1 == kCellHeight || x == 0 || x + 1 == width;
                const bool bar = row >= kCellHeight - 1 - g % (kCellHeight - 3);
                if (edge || bar) at(g, row, x) = kInk;
            }
        }
    }
    return headed(kStride, kCellHeight * 64, 2, texels);
}

// The 160 x 120 intensity-alpha transition picture (no header): vertical bands.
Bytes transition_picture() {
    Bytes out(160 * 120);
    for (uint32_t y = 0; y < 120; ++y) {
        for (uint32_t x = 0; x < 160; ++x) out[y * 160 + x] = static_cast<uint8_t>(((x / 20) * 0x20) | 0x0F);
    }
    return out;
}

// A 16 x 16 colour-indexed block texture: index 1 on the frame, `fill` inside.
Bytes block_texture(uint8_t fill) {
    Bytes out(256);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 16; ++x) {
            out[y * 16 + x] = (x == 0 || y == 0 || x == 15 || y == 15) ? 1 : fill;
        }
    }
    return out;
}

// 256 RGB triplets: black, white, then a ramp from `from` to `to`.
Bytes palette(const uint8_t from[3], const uint8_t to[3]) {
    Bytes out(768);
    for (uint32_t i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            uint8_t v = static_cast<uint8_t>(from[c] + (static_cast<int>(to[c]) - from[c]) * static_cast<int>(i) / 255);
            if (i == 0) v = 0;
            if (i == 1) v = 255;
            out[3 * i + c] = v;
        }
    }
    return out;
}

// The fixture's texts in the code range: the default ranking names, 9 bytes apart.
constexpr uint32_t kCodeTextBase = 0x80025C50;
constexpr uint32_t kRankingNameTexts = 0x80030000;
constexpr uint32_t kSilentEffects = 0x80031000;  // 256 x 11 zero bytes
// Training games' button scripts and the mode-3 marker list (records of x, y, kind).
constexpr uint32_t kTrainingMarkers = 0x80030500;
constexpr uint32_t kTrainingScript = 0x80030600;

// A training script: pairs of halfwords (frames, buttons). It waits, then moves and turns the
// piece and drops it, over and over, for well over the 600 frames a demonstration is watched, and
// ends with the end-of-script code.
Bytes training_script() {
    std::vector<std::pair<uint16_t, uint16_t>> pairs = {{40, 0}};
    const uint16_t moves[] = {0x0100, 0x8000, 0x0200, 0x0200, 0x4000, 0x0400};  // right, A, left, left, B, down
    for (int round = 0; round < 40; ++round) {
        for (uint16_t m : moves) {
            pairs.push_back({1, m});
            pairs.push_back({6, 0});
        }
    }
    pairs.push_back({1, 0x0300});
    Bytes out;
    for (const auto& [frames, buttons] : pairs) {
        for (uint16_t h : {frames, buttons}) {
            out.push_back(static_cast<uint8_t>(h >> 8));
            out.push_back(static_cast<uint8_t>(h));
        }
    }
    return out;
}

// Three markers on the training field.
Bytes training_markers() {
    const uint16_t records[3][3] = {{40, 60, 0}, {120, 100, 1}, {200, 140, 2}};
    Bytes out;
    for (const auto& r : records) {
        for (uint16_t h : r) {
            out.push_back(static_cast<uint8_t>(h >> 8));
            out.push_back(static_cast<uint8_t>(h));
        }
    }
    return out;
}

// The main menu's item and sub-list texts, 16 bytes apart.
constexpr uint32_t kMenuTexts = 0x80030200;
struct MenuTextTable {
    uint32_t table;  // the data image's word table of text pointers
    std::vector<const char*> texts;
    const char* what;
};
const MenuTextTable kMenuTextTables[] = {
    {0x800E10B8, {"SINGLE", "VS", "PRACTICE", "OPTIONS", "TRAINING"}, "main item text pointer"},
    {0x800E10E4, {"RANKING", "SOUND", "HELP", "CONTROLS"}, "options list text pointer"},
    {0x800E11E0, {"BASIC", "ADVANCED", "EXPERT"}, "training list text pointer"},
    // Three words, up to the reset request at 0x800E11F8: `vs_list_extra` + 2 entries are shown.
    {0x800E11EC, {"2 PLAYERS", "TEAMS", "3 PLAYERS"}, "VS list text pointer"},
    // The one-player set-up screen's five game types and the two answers of its dialog.
    {0x800E10CC, {"RESCUE", "HIDE&SEEK", "PUZZLE", "TIME TRIAL", "LINES"}, "set-up game type text pointer"},
    {0x800E11D8, {"YES", "NO"}, "set-up dialog answer text pointer"},
};
const char* const kRankingNames[20] = {"ALMA", "BODO", "CERI", "DUNE", "ELKA", "FINN", "GRETA", "HUGO", "ISLA", "JONAS",
                                       "KIRA", "LEIF", "MIRA", "NILS", "OSKAR", "PIA", "QUINN", "RUNE", "SIV", "TORE"};

// The one-player set-up screen's name keyboard: 18 row texts (rows 0-8 page 0, rows 9-17 page 1),
// each at most eight characters, drawn flush right. Row 8 of each page holds the special keys:
// the double quote types a space, "/" (the game writes it at index 2 itself) clears, ")" deletes
// and "_" finishes; the keyboard opens on index 4 of row 8, the finishing key. Only characters
// 32-94 are kept by the save's name packing, so the rows hold no lower case.
constexpr uint32_t kKeyboardRowTexts = 0x80031C00;  // 16 bytes apart
const char* const kKeyboardRows[18] = {"ABCDEFG", "HIJKLMN", "OPQRSTU", "VWXYZ", "01234", "56789", ".,!?-", "'&+*#",
                                       "\"-/)_",  "0123",    "4567",    "89",    ":;<=",  ">@[",   "]^",    "$%(",
                                       "AEIOU",   "\"-/)_"};
// The five name codes' texts (codes A-E), 16 bytes apart after the keyboard's rows; none of them
// is a name the scenarios type.
constexpr uint32_t kNameCodeTexts = kKeyboardRowTexts + 18 * 16;
const struct {
    uint32_t pointer;
    const char* text;
} kNameCodes[5] = {{0x800E12D8, "STAGES"}, {0x800E12E0, "SIXTH"}, {0x800E12E8, "ROLL"}, {0x800E12F8, "TRACKS"},
                   {0x800E12F0, "SCENE"}};

// The game-over screen's choices (the word table at 0x800E1144, 16 bytes apart after the name
// codes): play again, back to the menu, the training game.
constexpr uint32_t kGameOverChoiceTexts = kNameCodeTexts + 5 * 16;
const char* const kGameOverChoices[3] = {"TRY AGAIN", "MENU", "TRAINING"};

// The round against the computer (game mode 6): the names of the game's eight opponents (the
// seven of the stages and the last one), 16 bytes apart, drawn on the match screen before a game.
constexpr uint32_t kOpponentNameTexts = 0x80032800;
const char* const kOpponentNames[8] = {"RIVAL 1", "RIVAL 2", "RIVAL 3", "RIVAL 4", "RIVAL 5", "RIVAL 6", "RIVAL 7", "CHAMPION"};
// The two choices shown after a game of the match, 16 bytes apart after the names.
constexpr uint32_t kMatchChoiceTexts = kOpponentNameTexts + 8 * 16;
const char* const kMatchChoices[2] = {"CONTINUE", "QUIT"};
// The ranking pages' titles, 16 bytes apart after the match choices.
constexpr uint32_t kRankingTitleTexts = kMatchChoiceTexts + 2 * 16;
const char* const kRankingTitles[4] = {"SINGLE", "QUEST", "TIMES", "VERSUS"};
// The seven lines of the pre-game scene of a game of mode 5, 16 bytes apart after the ranking
// titles, each revealed letter by letter until its end time.
constexpr uint32_t kPregameTexts = kRankingTitleTexts + 4 * 16;
const char* const kPregameLines[7] = {"THE QUEST", "BEGINS", "FIND", "THE HIDDEN", "BLOCKS", "GOOD", "LUCK"};

// The stage of game modes 1 and 10 at level 0 (stage entries 0-9, one per stage of the level):
// two generated layers, three kinds from the kind table below, the three first colour indexes,
// the given theme index and size level, no message and no between-rounds screen.
Bytes one_player_stage_entry(uint8_t theme_index = 0, uint8_t size_level = 1, uint8_t interlude = 0) {
    Bytes entry(272, 0);
    entry[0x00] = 2;     // layers the starting field fills
    entry[0x02] = 3;     // kind count M: pieces are dealt from three kinds
    entry[0x03] = 1;     // colour code 1: colour index 0
    entry[0x04] = 2;     // colour code 2: colour index 1
    entry[0x05] = 3;     // colour code 3: colour index 2
    entry[0x06] = 1;     // pattern bit 0
    entry[0x07] = 2;     // pitch (read for theme 1 only; at least 1 there)
    entry[0x08] = interlude;  // 1: the between-rounds screen runs after the stage is won
    entry[0x09] = size_level;   // player size 2 x level (2 at level 1, the smallest)
    entry[0x0A] = theme_index;  // the theme is the halfword at 0x800E4520 + 2 x index
    entry[0x0B] = 0x07;  // kind mask: the first three words of the kind table
    return entry;
}
// The kind table a stage entry's kind mask selects from: the six multi-cell pieces, in the order
// of the option list of game modes 7 and 12 (kinds 33, 32, 34, 35, 36, 37). Not the one-cell kinds
// 1 to 7: those are the special kinds (taking a kind-3 piece off the field, as every drop test
// does, starts the player's finish), so a round dealt from them ends at its first drop.
constexpr uint32_t kStageKindRecords[6] = {0x80127CF0, 0x80128458, 0x80128BC0, 0x80129328, 0x80129A90, 0x8012A1F8};

// The block archive's entries the data-image tables below point at.
constexpr uint16_t kBaseTexture = 564, kBasePalette = 565, kFirstSetPalette = 611;
constexpr uint16_t kTexturesA = 0, kTexturesB = 9, kTexturesC = 25;  // 9, 16 and 25 slots
constexpr uint32_t kBlockEntries = kFirstSetPalette + 8;

// A zero-terminated text in a room of `room` bytes.
DataValue text(uint32_t address, const std::string& value, uint32_t room, const char* what) {
    if (value.size() + 1 > room) throw std::length_error(std::string(what) + ": text longer than its room");
    Bytes bytes(value.begin(), value.end());
    bytes.push_back(0);
    return {address, bytes, what};
}

}  // namespace

ImageBuilder::ImageBuilder() : image_(kImageSize, 0) {
    const uint8_t mark[4] = {0x80, 0x37, 0x12, 0x40};  // big-endian byte order
    std::copy(mark, mark + 4, image_.begin());
}

void ImageBuilder::place(const std::string& name, uint32_t rom, const Bytes& bytes) {
    if (rom > image_.size() || bytes.size() > image_.size() - rom) {
        throw std::length_error(name + ": " + std::to_string(bytes.size()) + " bytes at ROM " + std::to_string(rom) +
                                " run past the image");
    }
    std::copy(bytes.begin(), bytes.end(), image_.begin() + rom);
}

void ImageBuilder::lay_exact(const std::string& name, uint32_t rom, const Bytes& bytes, uint32_t size) {
    if (bytes.size() != size) {
        throw std::length_error(name + ": " + std::to_string(bytes.size()) + " bytes where the code reads " +
                                std::to_string(size));
    }
    place(name, rom, bytes);
}

void ImageBuilder::set_values(const std::vector<DataValue>& values) {
    for (const DataValue& v : values) {
        const uint32_t rom = rom_of_guest(v.address);
        if (v.address < 0x80025C50u || rom < kDataImageRom || rom + v.bytes.size() > kDataImageEnd) {
            throw std::out_of_range(std::string(v.what) + ": guest address outside the data image");
        }
        place(v.what, rom, v.bytes);
    }
}

void ImageBuilder::set_code_range_texts(const std::vector<DataValue>& texts) {
    for (const DataValue& v : texts) {
        if (v.address < kCodeTextBase || rom_of_guest(v.address) + v.bytes.size() > kGfxTextRom) {
            throw std::out_of_range(std::string(v.what) + ": guest address outside the code range");
        }
        place(v.what, rom_of_guest(v.address), v.bytes);
    }
}

void ImageBuilder::lay_archive(const Archive& archive) {
    std::vector<Bytes> packed;
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        const Entry& e = archive.entries[i];
        const std::string name = archive.name + " entry " + std::to_string(i);
        if (e.data.empty()) throw std::length_error(name + ": empty (the loaders refuse it)");
        if (e.exact != 0 && e.data.size() != e.exact) {
            throw std::length_error(name + ": " + std::to_string(e.data.size()) + " bytes where the code reads " +
                                    std::to_string(e.exact));
        }
        if (e.limit != 0 && e.data.size() > e.limit) {
            throw std::length_error(name + ": " + std::to_string(e.data.size()) + " bytes where the code has room for " +
                                    std::to_string(e.limit));
        }
        packed.push_back(e.raw ? e.data : asset_encoder::pack(e.letters, e.data));
    }
    const Bytes bytes = asset_encoder::rom_archive(packed);
    if (archive.end < archive.rom || bytes.size() > archive.end - archive.rom) {
        throw std::length_error(archive.name + ": " + std::to_string(bytes.size()) + " bytes do not fit in its room of " +
                                std::to_string(archive.end - archive.rom));
    }
    place(archive.name, archive.rom, bytes);
}

namespace {

// The model's two textures: 16 x 16 RGBA 16-bit checkers of 4-texel squares with an 8 x 8 level of
// 2-texel squares after them, the second with the colours swapped.
Bytes model_checker(uint16_t first, uint16_t second) {
    Bytes out;
    for (uint32_t size : {16u, 8u}) {
        const uint32_t square = size / 4;
        for (uint32_t y = 0; y < size; ++y) {
            for (uint32_t x = 0; x < size; ++x) {
                const uint16_t c = ((x / square + y / square) % 2 == 0) ? first : second;
                out.push_back(static_cast<uint8_t>(c >> 8));
                out.push_back(static_cast<uint8_t>(c));
            }
        }
    }
    return out;
}

// Constants of the data image that the matrix routines and the scene renderer read.
std::vector<DataValue> model_values() {
    using sound_fixture::f32;
    using sound_fixture::f64;
    std::vector<DataValue> v;
    // Sine and cosine: the odd polynomial of a sine on the reduced argument (highest order first,
    // downward from the address), the range reduction by 1/pi and pi in two parts.
    const double poly[4] = {2.605780637968037e-06, -1.980840831726239e-04, 8.333066246082155e-03, -0.16666659550427756};
    for (uint32_t base : {0x800F1240u, 0x800F1290u}) {
        for (uint32_t k = 0; k < 4; ++k) v.push_back(f64(base - 8 * k, poly[k], "sine and cosine: polynomial coefficient"));
    }
    for (uint32_t base : {0x800F1248u, 0x800F1298u}) {
        v.push_back(f64(base, 0.31830988618379067, "sine and cosine: range reduction by 1/pi"));
        v.push_back(f64(base + 8, 3.1415926218032837, "sine and cosine: pi, first part"));
        v.push_back(f64(base + 16, 3.178650954705639e-08, "sine and cosine: pi, second part"));
    }
    v.push_back(f32(0x800F1260, 0.0f, "cosine of 2^28 or more"));
    v.push_back(f32(0x800F12B0, 0.0f, "sine of 2^28 or more"));
    v.push_back(f32(0x800F14D0, 0.0f, "sine and cosine of NaN"));
    constexpr double kRadiansPerDegree = 0.017453292519943295;
    v.push_back(f32(0x800F12C0, static_cast<float>(kRadiansPerDegree), "axis rotation: degrees to radians"));
    v.push_back(f32(0x800F12F0, static_cast<float>(kRadiansPerDegree), "three-angle rotation: degrees to radians"));
    v.push_back(f64(0x800F12D0, kRadiansPerDegree, "perspective: field of view in degrees to radians"));
    v.push_back(f64(0x800F12E0, 127.0, "look-at: upper clamp of the axis bytes"));
    // The scene renderer: the camera scalar's 0-1 as a byte, node alpha from transparency (K of
    // both node-alpha paths), angles in degrees (light rotations and node matrices) and the tinted
    // lights' divisor, so that a white material gives the light's own colour.
    v.push_back(f64(0x800EBEE8, 255.0, "scene: camera scalar to camera byte"));
    for (uint32_t k : {0x800EBEF0u, 0x800EBEF8u, 0x800EBF00u}) v.push_back(f64(k, 255.0, "scene: node alpha of transparency 0"));
    for (uint32_t k = 0x800EBF08; k <= 0x800EBF30; k += 8) v.push_back(f64(k, kRadiansPerDegree, "scene: light angle to radians"));
    v.push_back(f64(0x800EBF38, 255.0, "scene: tinted light divisor"));
    v.push_back(f64(0x800EBF40, kRadiansPerDegree, "scene: node angle to radians"));
    return v;
}

// The one-player set-up screen's style model: where it stands (after the camera: x, y in the
// view, then a uniform scale), the same at both of its placements (blend 0, and blend 1 while the
// style panel is open), for the seven styles; and the rate at which the idle model fades in from
// its start at fully faded (20 frames), or it stays hidden.
std::vector<DataValue> style_model_values() {
    using sound_fixture::f32;
    std::vector<DataValue> v;
    for (uint32_t c = 0; c < 7; ++c) {
        for (uint32_t blend : {0u, 0x54u}) {
            v.push_back(f32(0x800E0C80 + blend + 4 * c, -160.0f, "set-up style model: x (left of the panels)"));
            v.push_back(f32(0x800E0C9C + blend + 4 * c, -70.0f, "set-up style model: y (below the middle)"));
            v.push_back(f32(0x800E0CB8 + blend + 4 * c, 1.0f, "set-up style model: scale"));
        }
    }
    v.push_back(f32(0x800EDAD8, -0.05f, "set-up style model: fade-in rate of the idle model"));
    // Viewport records (scale x, y, z, 0, then translation x, y, z, 0, in quarter pixels) that
    // play loads before drawing in 3-D, each the whole 320 x 240 picture as segment 1's: the
    // player's view of training games (game mode 3), loaded by every update pass; and the one the
    // fade rectangle of play loads, which the models drawn after it keep. With zeros every vertex
    // drawn under them lands on one point and nothing shows.
    for (uint32_t viewport : {0x800E92C8u, 0x800E0770u}) {
        const char* what = viewport == 0x800E92C8u ? "training games' player view: viewport" : "play's fade rectangle: viewport";
        const uint16_t halves[8] = {640, 480, 511, 0, 640, 480, 511, 0};
        for (uint32_t k = 0; k < 8; ++k) v.push_back(sound_fixture::u16(viewport + 2 * k, halves[k], what));
    }
    // The turning model of training games stands in the view right of and below the middle
    // (120, -35) at this uniform scale; at 0 it would shrink to a point and show nothing.
    v.push_back(f32(0x800EE0C0, 1.0f, "training games' turning model: scale"));
    // The match screen's two player models start fully faded (blend level 1.0) and fade in at
    // these rates, over 20 frames each (player 2's once its model starts after its 10-frame
    // delay); at a rate of 0 they would stay fully faded and draw nothing that shows.
    v.push_back(f32(0x800EDBFC, -0.05f, "match screen: fade-in rate of player 1's model"));
    v.push_back(f32(0x800EDC00, -0.05f, "match screen: fade-in rate of player 2's model"));
    return v;
}

}  // namespace

scene_writer::Scene model_scene(uint32_t entry) {
    scene_writer::Scene s;
    s.name = "scene " + std::to_string(entry);
    // The styles' scene, the match screen's own and the training games' model play for a while
    // (see the style tables), the title's first model and the opponent's following model longer
    // (see kTitleSceneEntry, kOpponentFollowingSceneEntry and kModeTwoStageSceneEntry); the others
    // end at once (the logos wait for their scenes' ends).
    const bool long_scene = entry == kStyleSceneEntry || entry == kMatchScreenSceneEntry || entry == kTrainingModelSceneEntry;
    const bool title_length =
        entry == kTitleSceneEntry || entry == kOpponentFollowingSceneEntry || entry == kModeTwoStageSceneEntry;
    s.length = long_scene ? kStyleSceneLengthFrames : title_length ? kTitleSceneLengthFrames : 0;
    // The camera kModelCameraDistance in front of the origin, looking down -z, unrotated, unscaled.
    for (float& c : s.camera) c = 0.0f;
    s.camera[2] = kModelCameraDistance;
    for (int k = 6; k < 9; ++k) s.camera[k] = 1.0f;
    // A warm directional light from the upper right (and, as the game stores its direction, from
    // behind the model) and, last, the ambient light.
    scene_writer::Light sun;
    sun.angles[0] = 40.0f;   // about y
    sun.angles[1] = -30.0f;  // about x
    sun.colour[0] = kModelLightColour[0];
    sun.colour[1] = kModelLightColour[1];
    sun.colour[2] = kModelLightColour[2];
    scene_writer::Light ambient;
    ambient.colour[0] = kModelAmbientColour[0];
    ambient.colour[1] = kModelAmbientColour[1];
    ambient.colour[2] = kModelAmbientColour[2];
    s.lights = {sun, ambient};
    // Three levels: the root cube swings about y, a half-size cube to its right turned about z, and
    // a half cube above that one, tilted about x. Transparency 0 (opaque) on all.
    scene_writer::Node root;
    float root_values[10] = {0, 0, 0, kModelRootYaw, 20, 0, 1, 1, 1, 0};
    if (entry == kOpponentFollowingSceneEntry) {
        root_values[0] = kOpponentFollowingRootX;
        for (int k = 6; k < 9; ++k) root_values[k] = kOpponentFollowingScale;
    }
    std::copy(root_values, root_values + 10, root.values);
    root.children = {1};
    // Root mark and loop: two linear segments on the angle about y (channel 3), out and back.
    const int16_t half = kModelSwingFrames / 2;
    const float step = kModelSwingDegrees / half;
    root.vector = {0x10 | 2, kModelSwingFrames, {}, {{1u << 3, half, 1, {step}}, {1u << 3, kModelSwingFrames, 1, {-step}}}};
    scene_writer::Node arm;
    const float arm_values[10] = {70, 0, 0, 0, 0, 45, 0.5f, 0.5f, 0.5f, 0};
    std::copy(arm_values, arm_values + 10, arm.values);
    arm.children = {2};
    scene_writer::Node tip;
    const float tip_values[10] = {0, 90, 0, 0, 30, 0, 1, 1, 1, 0};
    std::copy(tip_values, tip_values + 10, tip.values);
    tip.mesh = 1;
    s.nodes = {root, arm, tip};
    return s;
}

scene_writer::MeshGroup model_mesh_group(uint32_t entry) {
    scene_writer::MeshGroup g;
    g.name = "mesh group " + std::to_string(entry);
    // Mesh 0: the whole cube (both materials); mesh 1: its plain half.
    g.meshes = {{0, 0, 0, {0, 0, 0}, {0, 1}}, {0, 0, 0, {0, 0, 0}, {1}}};
    // Material 0: white, textured with two frames of kModelTextureFrames scene frames each,
    // clamped (a wrapping texture is drawn again in the translucent pass), lit by the scene's
    // lights tinted by its colour; its block 0 holds the three faces towards +x, +y and +z.
    // Material 1: a solid colour, lit the same way, block 1: the other three faces. Both opaque,
    // no culling (the depth test sorts the faces), but for the opponent's mesh group, drawn
    // without the depth test: it culls the faces turned away (flag 0x01, back faces).
    scene_writer::MaterialRecord textured;
    textured.flags = 0x08;
    textured.wrap = 0;
    textured.period = kModelTextureFrames;
    textured.frames = {0, 1};
    textured.blocks = {0};
    scene_writer::MaterialRecord solid;
    for (int c = 0; c < 3; ++c) solid.colour[c] = kModelSolidColour[c];
    solid.flags = 0x08;
    solid.blocks = {1};
    if (entry == kOpponentMeshEntry) {
        textured.flags |= 0x01;
        solid.flags |= 0x01;
    }
    g.materials = {textured, solid};
    const uint16_t a = rgba5551(kModelTexelColours[0][0], kModelTexelColours[0][1], kModelTexelColours[0][2]);
    const uint16_t b = rgba5551(kModelTexelColours[1][0], kModelTexelColours[1][1], kModelTexelColours[1][2]);
    g.textures = {{0, 1, 16, 16, model_checker(a, b)}, {0, 1, 16, 16, model_checker(b, a)}};
    // The cube: four vertices a face, counter-clockwise seen from outside, normals as signed bytes;
    // texture coordinates span the 16 texels once at the material's texture scale of 0.5.
    const int16_t h = kModelCubeHalf;
    struct Face {
        int n[3], u[3], v[3];
    };
    const Face faces[6] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
                           {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    const int corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const Face& f : faces) {
        for (const auto& c : corners) {
            scene_writer::Vertex vx{};
            int16_t* xyz[3] = {&vx.x, &vx.y, &vx.z};
            for (int k = 0; k < 3; ++k) *xyz[k] = static_cast<int16_t>(h * (f.n[k] + c[0] * f.u[k] + c[1] * f.v[k]));
            vx.s = static_cast<int16_t>((c[0] + 1) * 512);
            vx.t = static_cast<int16_t>((c[1] + 1) * 512);
            vx.colour = {static_cast<uint8_t>(127 * f.n[0]), static_cast<uint8_t>(127 * f.n[1]), static_cast<uint8_t>(127 * f.n[2]), 255};
            g.vertices.push_back(vx);
        }
    }
    for (int16_t half = 0; half < 2; ++half) {
        scene_writer::Block block;
        block.batches = {{static_cast<int16_t>(12 * half), 0, 12, 6}};
        for (uint8_t face = 0; face < 3; ++face) {
            const uint8_t q = static_cast<uint8_t>(4 * face);
            block.triangles.push_back({q, static_cast<uint8_t>(q + 1), static_cast<uint8_t>(q + 2)});
            block.triangles.push_back({q, static_cast<uint8_t>(q + 2), static_cast<uint8_t>(q + 3)});
        }
        g.blocks.push_back(block);
    }
    return g;
}

std::vector<DataValue> data_image_values() {
    std::vector<DataValue> v = sound_fixture::sound_data_values();
    const std::vector<DataValue> game = {
        u32(0x800DF70C, 1, "first buffer swap unblanks the screen"),
        // The menu starts its demonstration after this many idle retraces; the game itself sets
        // 5400 after a button press and 900 once a demonstration has run. The shorter of the
        // two, so the idle demonstration starts within seconds of the menu, yet the menu shows
        // faded in for a while first: its first frames stall (models loaded, the renderer's
        // first 2-D drawing) and its transition comes in frame by frame, while the retraces go
        // on counting (many of them on a loaded machine).
        u16(0x800DFD48, 900, "demo_idle_limit: idle retraces before the menu's demonstration"),
        text(0x800EB504, "%s: %s", 8, "fatal error: message format"),
        // Player names of the games the menu starts: a demonstration's, and a player's.
        text(0x800ECC44, "DEMO", 8, "demonstration player name"),
        text(0x800ECC4C, "PLAYER", 8, "menu player name"),
        // Nothing runs inside the menu at boot: every screen phase and the open sub-list read "none".
        u16(0x800E1220, 0xFFFF, "game_type_choice: no sub-list open"),
        u16(0x800E1236, 0xFFFF, "options screen D phase: not running"),
        u16(0x800E1230, 0xFFFF, "options screen B phase: not running"),
        u16(0x800E122E, 0xFFFF, "aux_screen_phase: not running"),
        u16(0x800E1222, 0xFFFF, "setup_screen_phase: not running"),
        u16(0x800E1224, 0xFFFF, "menu_choice_c: none"),
        u16(0x800E122C, 0xFFFF, "text_screen_phase: not running"),
        u16(0x800E1228, 0xFFFF, "screen_phase: not running"),
        u16(0x800E122A, 0xFFFF, "inner_screen_phase: not running"),
        u16(0x800E1232, 0xFFFF, "practice_screen_phase: not running"),
        u16(0x800E121E, 0xFFFF, "VS extra screen phase: not running"),
        // Effect tables: 256 entries of 11 zero bytes in the code range, so every effect has no
        // sub-sound and starts nothing.
        u32(0x800E2818, kSilentEffects, "front-end effect table"),
        u32(0x800E2828, kSilentEffects, "game effect table"),
        u32(0x800E2838, kSilentEffects, "game effect table, second bank"),
        // The title model's turning limits in degrees: below -180 add 360, above 180 take 360.
        f64(0x800EDD50, -180.0, "yaw: lower limit"), f64(0x800EDD58, 360.0, "yaw: step up"),
        f64(0x800EDD60, -180.0, "yaw: add until not below"), f64(0x800EDD68, 180.0, "yaw: upper limit"),
        f64(0x800EDD70, 360.0, "yaw: step down"), f64(0x800EDD78, 180.0, "yaw: take until not above"),
        f64(0x800EDD80, -180.0, "pitch: lower limit"), f64(0x800EDD88, 360.0, "pitch: step up"),
        f64(0x800EDD90, -180.0, "pitch: add until not below"), f64(0x800EDD98, 180.0, "pitch: upper limit"),
        f64(0x800EDDA0, 360.0, "pitch: step down"), f64(0x800EDDA8, 180.0, "pitch: take until not above"),
        // The archive loaders' message formats (entry index and archive offset) and fixed texts.
        text(0x800EB0A4, "size %d %x", 20, "loader: entry size format"),
        text(0x800EB0B8, "bad entry size", 28, "loader: entry size text"),
        text(0x800EB0D4, "heap %d %x", 32, "loader: heap before unpacking format"),
        text(0x800EB0F4, "heap full before", 28, "loader: heap before unpacking text"),
        text(0x800EB110, "method %x %d", 20, "loader: method H format"),
        text(0x800EB124, "method H", 16, "loader: method H text"),
        text(0x800EB134, "heap after %d %x", 32, "loader: heap after unpacking format"),
        text(0x800EB154, "heap full after", 28, "loader: heap after unpacking text"),
        text(0x800EB170, "method %x %d", 20, "buffer loader: method H format"),
        text(0x800EB184, "method H", 16, "buffer loader: method H text"),
    };
    v.insert(v.end(), game.begin(), game.end());
    const std::vector<DataValue> model = model_values();
    v.insert(v.end(), model.begin(), model.end());
    const std::vector<DataValue> style_models = style_model_values();
    v.insert(v.end(), style_models.begin(), style_models.end());
    // The video modes the boot selects by TV type (entries 16, 2 and 30 of the 80-byte mode
    // table): each a 320 x 240 16-bit non-interlaced picture scaled to the full scan width.
    for (uint32_t mode : {0x800E9AB0u, 0x800E9650u, 0x800E9F10u}) {
        const std::pair<uint32_t, uint32_t> words[] = {
            {4, 0x311E},          // control: 16-bit pixels, gamma, dither, anti-aliasing, pixel advance 3
            {8, 320},             // WIDTH: pixels per framebuffer line
            {12, 0x03E52239},     // BURST
            {16, 0x20D},          // V_SYNC: 525 half-lines
            {20, 0xC15},          // H_SYNC
            {24, 0x0C150C15},     // LEAP
            {28, 0x006C02EC},     // H_START: scan pixels 108 to 748
            {32, 0x200},          // X_SCALE: 320 framebuffer pixels over 640 scan pixels
            {40, 640},            // field 1: origin offset of its first line (one 640-byte line)
            {44, 0x400},          // field 1: Y_SCALE, one framebuffer line per line
            {48, 0x002501FF},     // field 1: V_START
            {52, 0x000E0204},     // field 1: V_BURST
            {56, 2},              // field 1: V_INTR
            {60, 640}, {64, 0x400}, {68, 0x002501FF}, {72, 0x000E0204}, {76, 2},  // field 2, the same
        };
        for (const auto& [offset, value] : words) v.push_back(u32(mode + offset, value, "video mode record word"));
    }
    // Default rankings: 4 rows (modes 5, 1, 4, 2) of 5 name pointers and 5 results, best first
    // (the third row holds times, smaller is better). The row of game mode 1 holds low scores, the
    // last of them 1, so that the scenarios' short one-player round, which clears a few pieces,
    // enters its ranking behind the better defaults; a score of 0 (the game-over screen offers
    // the result again once it has cleared it) enters nowhere.
    const uint32_t mode_one_scores[5] = {5000, 1000, 200, 50, 1};
    for (uint32_t row = 0; row < 4; ++row) {
        for (uint32_t j = 0; j < 5; ++j) {
            const uint32_t k = 5 * row + j;
            const uint32_t result = row == 2 ? 6000 + 600 * j : row == 1 ? mode_one_scores[j] : 50000 - 10000 * j;
            v.push_back(u32(0x800E1568 + 4 * k, kRankingNameTexts + 9 * k, "default ranking name pointer"));
            v.push_back(u32(0x800E15B8 + 4 * k, result, "default ranking result"));
        }
    }
    // A ranking insertion writes the save. The fresh image turns this off only while it enters the
    // defaults and turns it on after them; held on from the start, a result entered in a run that
    // found a valid save reaches the EEPROM too, not only the guest's copy.
    v.push_back(u16(0x800E1608, 1, "save_write_enabled: a ranking insertion writes the save"));
    // The ranking pages' titles (tables of game modes 1, 5, 4 and 2).
    for (uint32_t p = 0; p < 4; ++p) v.push_back(u32(0x800E031C + 4 * p, kRankingTitleTexts + 16 * p, "ranking page title pointer"));
    uint32_t menu_text = kMenuTexts;
    for (const MenuTextTable& t : kMenuTextTables) {
        for (size_t k = 0; k < t.texts.size(); ++k, menu_text += 16) v.push_back(u32(t.table + 4 * k, menu_text, t.what));
    }
    // Training variants 1 (4 stages), 2 (3 stages) and 3 (1 stage): the marker list and the
    // button script of each stage; all stages share one script.
    const struct { uint32_t markers, scripts, stages; } variants[] = {{0x800E4B2C, 0x800E4B3C, 4}, {0x800E4B4C, 0x800E4B58, 3},
                                                                      {0x800E4B64, 0x800E4B68, 1}};
    for (const auto& t : variants) {
        for (uint32_t n = 0; n < t.stages; ++n) {
            v.push_back(u32(t.markers + 4 * n, kTrainingMarkers, "training stage: marker list"));
            v.push_back(u32(t.scripts + 4 * n, kTrainingScript, "training stage: button script"));
        }
    }
    for (uint16_t k = 0; k < 8; ++k) {
        v.push_back(u16(0x800E6CB0 + 2 * k, static_cast<uint16_t>(kFirstSetPalette + k), "RGB colour set of colour index k"));
        v.push_back(u16(0x800E6C10 + 2 * k, kTexturesA, "first block texture of the 9 slots of set k"));
        v.push_back(u16(0x800E6C20 + 2 * k, kTexturesB, "first block texture of the 16 slots of set k"));
        v.push_back(u16(0x800E6C30 + 2 * k, kTexturesC, "first block texture of the 25 slots of set k"));
    }
    for (uint32_t k = 0; k < 7; ++k) {
        // Ramp colour sets 0-6: from a dark to a light shade of one hue per set.
        const uint8_t ramp[6] = {static_cast<uint8_t>(32 * k), 16, static_cast<uint8_t>(192 - 24 * k), 255,
                                 static_cast<uint8_t>(128 + 16 * k), 64};
        for (uint32_t c = 0; c < 6; ++c) v.push_back(u8(0x800E6BE4 + 6 * k + c, ramp[c], "ramp colour set start and end"));
    }
    // Theme index 1 of the stage entries is theme 8, one of the two (3 and 8) with which the
    // game's preparation loads a one-player game's opponent models: a kind-10 floor with the ramp
    // palette and square rules and, unlike theme 3, no stage text of its own. Index 0 stays theme 0.
    v.push_back(u16(0x800E4522, kOpponentTheme, "stage theme of theme index 1"));
    // The opponent models by opponent (the round index / 5, the player's own style skipped, so
    // 0-7): the textures (the mesh group that culls, see kOpponentMeshEntry), the first model by
    // the three size classes, the training model's scene, which loops for 60 frames (a scene of 0
    // frames would stand still), and the model that follows it once the stage is won (see
    // kOpponentFollowingSceneEntry).
    for (uint32_t k = 0; k < 8; ++k) {
        v.push_back(u8(0x800E9128 + k, kOpponentMeshEntry, "opponent: model texture entry"));
        for (uint32_t table : {0x800E9130u, 0x800E9138u, 0x800E9140u}) {
            v.push_back(u8(table + k, kOpponentModelEntry, "opponent: first model entry of a size class"));
        }
        v.push_back(u8(0x800E9148 + k, kOpponentFollowingSceneEntry, "opponent: the model that follows the first"));
    }
    // Stage 0 of the stage table has theme 8, the mode-5 stages' (the table's key is the game
    // variant, which the round set-up sets to the stage's theme): the level set-up loads its
    // stage model, which plays over the darkened play before the stage's message, keeping the
    // music (stage music 0 stays 0), with the front-end archive's entry 0 as its picture (stage
    // extra entry 0 stays 0). Its scene is the title's (1,200 frames), so that the model stays
    // until A is pressed, which sets its fade rate to this; at 0 a press would leave it playing.
    v.push_back(u16(0x800DFE04, kOpponentTheme, "stage table 0: key (the game variant)"));
    v.push_back(u16(0x800DFE06, kStageModelSceneEntry, "stage table 0: the stage model's scene entry"));
    v.push_back(u16(0x800DFE08, kStageModelMeshEntry, "stage table 0: the stage model's mesh group entry"));
    v.push_back(f32(0x800EDF68, 0.05f, "stage model: fade rate a press of A gives it"));
    // Game mode 5's between-rounds screen: the block model of each of the seven blocks of stages
    // is the title's long scene, so that it plays until its time passes 450 retraces or a press
    // of A cuts it short (at a length of 0 the scene would end on its first frame and the screen
    // fade to black at once). The style model beside it is placed from a point of the backdrop's
    // scene divided by these (the markers' divisor, 12): at 0 it would stand at an infinite
    // distance.
    for (uint32_t b = 0; b < 7; ++b) v.push_back(u16(0x800E0984 + 2 * b, kTitleSceneEntry, "between rounds: block model scene of block b"));
    // The stage scene screen that follows a level's last stage: its looping second part (the
    // stage's file of the table at 0x800E0AE8, by stage) is the styles' 60-frame scene, so that it
    // turns while it waits for A (the other parts' files end at once and move the scene on).
    for (uint32_t stage = 0; stage < 5; ++stage) {
        v.push_back(u16(0x800E0AE8 + 2 * stage, kStyleSceneEntry, "stage scene: looping second part of stage s"));
    }
    v.push_back(f64(0x800EDCA0, 0.0, "between rounds: marker offset along y"));
    v.push_back(f64(0x800EDCA8, 0.0, "between rounds: marker offset along z"));
    v.push_back(f64(0x800EDCB0, 12.0, "between rounds: style model divisor along x"));
    v.push_back(f64(0x800EDCB8, 0.0, "between rounds: style model offset along y"));
    v.push_back(f64(0x800EDCC0, 12.0, "between rounds: style model divisor along y"));
    v.push_back(f64(0x800EDCC8, 0.0, "between rounds: style model offset along z"));
    v.push_back(f64(0x800EDCD0, 12.0, "between rounds: style model divisor along z"));
    // The one-player set-up screen's notice and the two lines of its no-free-slot dialog.
    v.push_back(text(0x800ECC10, "!", 4, "set-up screen: notice"));
    v.push_back(text(0x800ECC14, "NO FREE SLOT", 16, "set-up screen: dialog line 1"));
    v.push_back(text(0x800ECC24, "CONTINUE?", 16, "set-up screen: dialog line 2"));
    // The one-player path: the set-up screen's pre-game scene does not run at boot, and the name
    // keyboard's rows and the name codes point at the texts above.
    v.push_back(u16(0x800E1234, 0xFFFF, "pregame_screen_phase: not running"));
    for (uint32_t r = 0; r < 18; ++r) v.push_back(u32(0x800E1160 + 4 * r, kKeyboardRowTexts + 16 * r, "name keyboard row pointer"));
    for (uint32_t k = 0; k < 5; ++k) v.push_back(u32(kNameCodes[k].pointer, kNameCodeTexts + 16 * k, "name code text pointer"));
    for (uint32_t k = 0; k < 6; ++k) v.push_back(u32(0x800E4508 + 4 * k, kStageKindRecords[k], "stage kind mask: kind record"));
    for (uint32_t k = 0; k < 3; ++k) v.push_back(u32(0x800E1144 + 4 * k, kGameOverChoiceTexts + 16 * k, "game-over choice text pointer"));
    // The player's drop gauge: a gauge level at or above the first fires the drop by itself; the
    // gauge grows only while its target is at most the second. Both above the levels a round
    // starts with (17,050) and the drop sets (20,150), so pieces drop when the player presses A.
    v.push_back(f64(kDropGaugeFull, 30000.0, "drop gauge: full level"));
    v.push_back(f64(0x800F10B8, 32000.0, "drop gauge: highest target that still grows"));
    // The play camera: its eye's height above the field rises from the record's base (+0x2454) at
    // a gauge level of 31,000 to 4,096 at an empty gauge, over this divisor (the gauge's own span
    // from 31,000, so the eye stays between the two); the lift follows the eye by this scale (a
    // ten-thousandth). At 0.0 the eye's height is infinite and the lift not a number: the field's
    // view and every model placed from it (the opponent's) draw nothing that can be seen.
    v.push_back(f32(0x800F1134, 31000.0f, "play camera: eye height divisor"));
    v.push_back(f64(0x800F1138, 0.0001, "play camera: lift scale"));
    // The player's level is 600 times its speed over the first (600 once the speed reaches it,
    // when the speed is set to the second, the same): the speeds the scenarios' rounds reach stay
    // far below it, so their level stays near 0. At 0.0 the level is not a number.
    v.push_back(f32(0x800F1168, 100000.0f, "player level: speed divisor"));
    v.push_back(f32(0x800F116C, 100000.0f, "player level: top speed"));
    // The opponent model of a one-player game stands at z = -1024 - (eye height + lift) x this
    // factor from its scene's camera: at the eye's height when play begins (4,096) that is where
    // the other screens' models stand (800 in front of the camera); it comes nearer as the view
    // rises. The scales of size classes 1 and 2 (class 0 draws at 1.0): the model that follows
    // draws smaller for larger players.
    v.push_back(f64(0x800F1108, -0.25, "opponent model: depth factor"));
    v.push_back(f32(0x800F1110, 0.75f, "opponent model: scale of size class 1"));
    v.push_back(f32(0x800F1114, 0.5f, "opponent model: scale of size class 2"));
    // The computer player's gauge gate: once 100 times its shown gauge level reaches this, each
    // decision drops what it was doing for the nearest-drop search. At 27,000 the gauge is close to
    // full (above the round's 17,050 and the drop's 20,150). At 0.0 the gate fires at every
    // decision, so the computer never wanders and never follows the plans of its other searches:
    // on a field with nothing for that one search near its cursor it only searches, and neither
    // presses a button nor moves its cursor for the whole round.
    v.push_back(f64(kComputerGaugeGate, 100.0 * 27000.0, "computer player: gauge gate"));
    // The special object's cell breaks into twelve quads: the first flies at this speed over the
    // length of the cell's centre, the speed the other break-ups of a two-player round give their
    // quads ((0x18000 << 12) / 336), and each lives this share of the one before. The first
    // lives the staged lifetime of the break-up that found the cell, 36 ticks at the shortest:
    // at 0.9 the twelfth still lives 8 (a share that runs down to 0 takes the division trap).
    v.push_back(f32(kSpecialBreakUpSpeed, 1198372.0f, "special object break-up: speed"));
    v.push_back(f32(kSpecialBreakUpLifeShare, 0.9f, "special object break-up: each quad's share of the last one's lifetime"));
    // The one-player round played through. The cursor's auto-repeat delays of a held D-pad
    // direction, one per player style (the player initialisation copies entry style mod 7): the
    // first step after 12 input samples, then one every 8 (every 4 while B is held), slow enough
    // that a held direction can be let go on the cell a player wants (a step every 133 ms).
    for (uint32_t k = 0; k < 7; ++k) {
        v.push_back(u16(0x800E6C80 + 2 * k, 12, "cursor auto-repeat: first delay"));
        v.push_back(u16(0x800E6C90 + 2 * k, 8, "cursor auto-repeat: repeat delay"));
        v.push_back(u16(0x800E6CA0 + 2 * k, 4, "cursor auto-repeat: delay while B is held"));
    }
    // The in-game menu that Start opens over the round draws its four entries from the word table
    // at 0x800E1134 (go on, the stage message of game mode 5, the sound settings, back to the
    // menu). The texts stand where the port's label table knows the game's own strings.
    const struct {
        uint32_t address, room;
        const char* text;
    } in_game_menu[4] = {{0x800ECA20, 12, "CONTINUE"}, {0x800ECA2C, 8, "GOAL"}, {0x800ECA34, 8, "AUDIO"}, {0x800ECA3C, 8, "EXIT"}};
    for (uint32_t k = 0; k < 4; ++k) {
        v.push_back(text(in_game_menu[k].address, in_game_menu[k].text, in_game_menu[k].room, "in-game menu entry text"));
        v.push_back(u32(0x800E1134 + 4 * k, in_game_menu[k].address, "in-game menu entry text pointer"));
    }
    // The VS list's count stage starts at two entrants, the least it offers (up and down run 2 to
    // 8); at 0 the entrant set-up screen would take the second entrant of its first pair as absent.
    v.push_back(u32(0x800E0B0C, 2, "seat_count: entrants of a VS match"));
    // The round against the computer: the match screen's word table of opponent name pointers.
    for (uint32_t o = 0; o < 8; ++o) v.push_back(u32(0x800E08B4 + 4 * o, kOpponentNameTexts + 16 * o, "opponent name pointer"));
    // The play record table a record's partner index selects from (the computer compares its
    // progress with its partner's): player 1's record, then player 2's.
    v.push_back(u32(0x800E4470, 0x80110220, "play record table: player 1"));
    v.push_back(u32(0x800E4474, 0x80113488, "play record table: player 2"));
    // The computer opponent's pace by stage and round (7 a stage): 40 countdown steps before its
    // next decision, a slow opponent (other computer players keep 12), so that a round against it
    // lasts well over the 480 frames a scenario watches.
    for (uint32_t k = 0; k < 49; ++k) v.push_back(u16(0x800E6DD4 + 2 * k, 40, "computer opponent: countdown between decisions"));
    // The two choices of the screen after a game of the match (read as text pointers).
    for (uint32_t k = 0; k < 2; ++k) v.push_back(u32(0x800E11B4 + 4 * k, kMatchChoiceTexts + 16 * k, "match choice text pointer"));
    // The match screen's music by style (0-7): tracks 1-8, below the driver's limit of 13. A track
    // never started leaves its player without a song, which the screen's restart would then read.
    for (uint16_t s = 0; s < 8; ++s) v.push_back(u16(0x800E0A98 + 2 * s, static_cast<uint16_t>(1 + s), "match screen music track"));
    // The match screen's models, by style: one scene that plays 60 frames before its end. The
    // screen restarts a player's music whenever that player's model animation ends, each restart a
    // sound request that waits for the audio thread; at a length of 0 every frame is an end, and on
    // a loaded machine the retrace tick then finds a request in flight at nearly every retrace and
    // the screen's clock stands still. The same idle scene loops on the set-up screens and under
    // the in-game menu.
    for (uint32_t s = 0; s < 8; ++s) {
        for (uint32_t table : {kStyleIdleScenes, kStyleDrawScenes, kStyleResultScenes}) {
            v.push_back(u16(table + 2 * s, kStyleSceneEntry, "style scene entry"));
        }
    }
    // The versus result screen after a round of two players, by style (0-6): the winner's win
    // animation is the styles' 60-frame scene, then the same scene loops; the loser loops it too.
    // Each winner's animation advances only while its music plays (a track of 0 would leave it on
    // its first frame), so each style has a track below the driver's limit, as the match screen's.
    // Player 1's half: the winner stands below the stage model, which the screen draws 120 to the
    // left at eye height (below it, the model's lit top face is in view); player 2's model is the
    // mirror image of player 1's about its own origin, drawn at the same offsets. So the loser
    // stands 120 to the right, at three quarters of its scale, clear of the winner's stage (at a
    // scale of 0 a model is drawn at a point).
    for (uint32_t s = 0; s < 7; ++s) {
        v.push_back(u16(0x800E0934 + 2 * s, kStyleSceneEntry, "versus result: win animation scene entry"));
        v.push_back(u16(0x800E0954 + 2 * s, kStyleSceneEntry, "versus result: scene entry looped after the win"));
        v.push_back(u16(0x800E0964 + 2 * s, kStyleSceneEntry, "versus result: losing scene entry"));
        v.push_back(u16(0x800E0A48 + 2 * s, static_cast<uint16_t>(1 + s), "versus result: win music track"));
        v.push_back(f32(0x800E0ECC + 4 * s, 1.0f, "versus result: losing scale"));
        v.push_back(f32(0x800E0EE8 + 4 * s, 120.0f, "versus result: losing x"));
        v.push_back(f32(0x800E0F04 + 4 * s, 0.0f, "versus result: losing y"));
        v.push_back(f32(0x800E0F20 + 4 * s, 1.0f, "versus result: win scale"));
        v.push_back(f32(0x800E0F3C + 4 * s, -120.0f, "versus result: win x"));
        v.push_back(f32(0x800E0F58 + 4 * s, -130.0f, "versus result: win y"));
    }
    // The pre-game scene of a game of mode 5: its last step, the style's own scene, is the title's
    // long scene (1,200 frames), so the screen holds that step, with the model, for about twenty
    // seconds (with the styles' 60 frames it would fade out a second after the step began). Its
    // first step (scene 234), the four steps picked from the candidate table (0, the model scene)
    // and the looping model (292) end at once. The looping model starts faded out and fades in by
    // a twentieth every animated frame once its text is revealed. The seven lines end at retraces
    // 60 to 240 of the screen's clock, 30 apart.
    for (uint32_t s = 0; s < 8; ++s) {
        v.push_back(u16(kPregameStyleScenes + 2 * s, kTitleSceneEntry, "pre-game scene: the style's own scene entry"));
    }
    v.push_back(f32(0x800EDD4C, -0.05f, "pre-game scene: fade step of the looping model while text is revealed"));
    for (uint32_t line = 0; line < 7; ++line) {
        v.push_back(u32(0x800E14B0 + 4 * line, kPregameTexts + 16 * line, "pre-game scene: text pointer of a line"));
        v.push_back(u16(0x800E14CC + 4 * line, static_cast<uint16_t>(60 + 30 * line), "pre-game scene: end time of a line"));
    }
    // The game-over screen's models by style: the animation it plays first and the pose that loops
    // after it, both the styles' scene. The screen draws the first until its end and then only
    // the pose, so with a scene that ends at once and no pose it would draw its model in its first
    // frame only.
    for (uint32_t s = 0; s < 8; ++s) {
        for (uint32_t table : {kGameOverScenes, kGameOverPoseScenes}) {
            v.push_back(u16(table + 2 * s, kStyleSceneEntry, "game-over scene entry"));
        }
    }
    return v;
}

std::vector<DataValue> code_range_texts() {
    std::vector<DataValue> out;
    for (uint32_t k = 0; k < 20; ++k) out.push_back(text(kRankingNameTexts + 9 * k, kRankingNames[k], 9, "default ranking name"));
    out.push_back({kTrainingMarkers, training_markers(), "training markers"});
    out.push_back({kTrainingScript, training_script(), "training button script"});
    uint32_t menu_text = kMenuTexts;
    for (const MenuTextTable& t : kMenuTextTables) {
        for (const char* label : t.texts) {
            out.push_back(text(menu_text, label, 16, "main menu text"));
            menu_text += 16;
        }
    }
    for (uint32_t r = 0; r < 18; ++r) out.push_back(text(kKeyboardRowTexts + 16 * r, kKeyboardRows[r], 16, "name keyboard row"));
    for (uint32_t k = 0; k < 5; ++k) out.push_back(text(kNameCodeTexts + 16 * k, kNameCodes[k].text, 16, "name code text"));
    for (uint32_t k = 0; k < 3; ++k) out.push_back(text(kGameOverChoiceTexts + 16 * k, kGameOverChoices[k], 16, "game-over choice"));
    for (uint32_t o = 0; o < 8; ++o) out.push_back(text(kOpponentNameTexts + 16 * o, kOpponentNames[o], 16, "opponent name"));
    for (uint32_t k = 0; k < 2; ++k) out.push_back(text(kMatchChoiceTexts + 16 * k, kMatchChoices[k], 16, "match choice"));
    for (uint32_t p = 0; p < 4; ++p) out.push_back(text(kRankingTitleTexts + 16 * p, kRankingTitles[p], 16, "ranking page title"));
    for (uint32_t line = 0; line < 7; ++line) out.push_back(text(kPregameTexts + 16 * line, kPregameLines[line], 16, "pre-game scene line"));
    return out;
}

std::vector<Archive> archives(Models models) {
    std::vector<Archive> out;

    Archive songs{"songs", kSongArchive, kSampleArchive, {}};
    for (int i = 0; i < 512; ++i) songs.entries.push_back({sound_fixture::song_zero(), 0, 0, "", true});
    out.push_back(songs);

    Archive samples{"samples", kSampleArchive, kSceneArchive, {}};
    for (int i = 0; i < 512; ++i) samples.entries.push_back({sound_fixture::sample_zero(), 0, 0, "D"});
    out.push_back(samples);

    // Scenes and mesh groups: every scene the model scene, every mesh group the model's block
    // (see model_scene and model_mesh_group), so that whichever entries a screen's tables name,
    // it draws the model.
    // Empty ones have the model scene's length (a big-endian word at +0x0C) and nothing else.
    Archive scenes{"scenes", kSceneArchive, kMeshArchive, {}};
    for (uint32_t i = 0; i < 512; ++i) {
        if (models == Models::kDrawn) {
            scenes.entries.push_back({scene_writer::scene_bytes(model_scene(i))});
        } else {
            Bytes scene(256, 0);
            scene[0x0F] = static_cast<uint8_t>(model_scene(i).length);
            scenes.entries.push_back({scene});
        }
    }
    out.push_back(scenes);
    Archive meshes{"mesh groups", kMeshArchive, kLevelArchive, {}};
    for (uint32_t i = 0; i < 512; ++i) {
        meshes.entries.push_back(
            {models == Models::kDrawn ? scene_writer::mesh_group_bytes(model_mesh_group(i)) : Bytes(256, 0)});
    }
    out.push_back(meshes);

    // Level files unpack into the round set-up's work buffer of 16,640 bytes.
    Archive levels{"level files", kLevelArchive, kFrontEndArchive, {}};
    for (int i = 0; i < 256; ++i) levels.entries.push_back({Bytes(1024, 0), 0, 16640});
    out.push_back(levels);

    // Front-end images and pictures: framed 32 x 32 pictures, each in its own colours.
    Archive front{"front-end images", kFrontEndArchive, kBlockArchive, {}};
    for (uint32_t i = 0; i < 512; ++i) {
        if (i == 0) {
            front.entries.push_back({transition_picture(), 160 * 120, 0, "S"});
        } else if (i == 22) {
            front.entries.push_back({font_image(), 0, 0, "S"});  // the front end's font
        } else if (i == kPromptImageEntry) {
            front.entries.push_back({prompt_image(), 0, 0, "S"});
        } else if (i == kNarrowFontEntry || i == kWideFontEntry) {
            // The training texts' fonts: the menu's slot-1 font (narrow) and the font of slot 2 in
            // the menu and in games, slot 1 in training games (wide).
            front.entries.push_back({training_font(i == kNarrowFontEntry), 0, 0, "S"});
        } else {
            front.entries.push_back(
                {headed(32, 32, 0, framed_picture(32, 32, kFrontEndPictureEdge, front_end_picture_fill(i))), 0, 0, "S"});
        }
    }
    out.push_back(front);

    // Block graphics: 256-byte textures, 768-byte palettes at the entries the tables name.
    Archive blocks{"block graphics", kBlockArchive, kStageArchive, {}};
    for (uint32_t i = 0; i < kBlockEntries; ++i) {
        if (i == kBasePalette || i >= kFirstSetPalette) {
            const uint8_t from[3] = {static_cast<uint8_t>(20 * (i % 8)), 40, 120};
            const uint8_t to[3] = {255, static_cast<uint8_t>(200 - 20 * (i % 8)), 40};
            blocks.entries.push_back({palette(from, to), 768});
        } else {
            blocks.entries.push_back({block_texture(static_cast<uint8_t>(2 + (i * 37) % 254)), 256});
        }
    }
    (void)kBaseTexture;
    out.push_back(blocks);

    // Stage entries: 272 bytes each, unpacked into the stage entry buffer.
    Archive stages{"stage entries", kStageArchive, kModeAssetArchive, {}};
    // Entries 0-221: up to the last stage of game mode 5's first level.
    for (int i = 0; i < 222; ++i) stages.entries.push_back({Bytes(272, 0), 272});
    for (int i = 0; i < 10; ++i) stages.entries[i].data = one_player_stage_entry();  // game mode 1, level 0
    // The round against the computer (game mode 6) loads stage entry 150 + the opponent's number
    // (0-6): each the stage of mode 1 above, so its rounds too deal from three kinds.
    for (int i = 150; i < 157; ++i) stages.entries[i].data = one_player_stage_entry();
    // Game mode 2 (the set-up screen's fourth game type) loads entry 157 for its stage: the stage
    // of mode 1 above (at a kind count of 0 its deal would divide by zero).
    stages.entries[157].data = one_player_stage_entry();
    // Game mode 5 (the set-up screen's second game type) at its first level loads entry 192 + the
    // stage counter (0-29): the stage of mode 1 above with theme index 1, theme 8 (see
    // kOpponentTheme), so that the game loads and draws its opponent model during play; size
    // level 2 (player size 4, size class 0), so that theme 8's squares wanted (the size level)
    // start at 2: at 1 its square rules would end the stage at the first square the play forms.
    for (int i = 192; i < 222; ++i) stages.entries[i].data = one_player_stage_entry(1, 2);
    // Its first stage, once won, is followed by the between-rounds screen (the stage's interlude
    // flag), which plays the block model of the level's first block before the next stage.
    stages.entries[192].data = one_player_stage_entry(1, 2, 1);
    out.push_back(stages);

    // In-game mode assets: 32 x 32 RGBA 16-bit images (entries 7 and 8 are drawn as such).
    Archive modes{"in-game images", kModeAssetArchive, kImageSize, {}};
    for (uint32_t i = 0; i < 64; ++i) {
        modes.entries.push_back({framed_picture(32, 32, rgba5551(0, 0, 0),
                                                rgba5551(static_cast<uint8_t>(255 - 3 * i), static_cast<uint8_t>(4 * i), 128)),
                                 2048});
    }
    out.push_back(modes);
    return out;
}

namespace {

// The segment-1 block (guest 0x80164FE0, mapped to display-list segment 1 by every frame): the
// frame's two set-up lists, which every opened display list calls at 0x01000010 and 0x01000030.
// Every other 8-byte slot is an end-of-list command.
Bytes segment_one_block() {
    Bytes block(kSegmentOneSize, 0);
    for (uint32_t at = 0; at < kSegmentOneSize; at += 8) block[at] = 0xB8;
    const auto put = [&block](uint32_t at, uint32_t word) {
        for (int k = 0; k < 4; ++k) block[at + k] = static_cast<uint8_t>(word >> (24 - 8 * k));
    };
    const auto halves = [&put](uint32_t at, uint16_t a, uint16_t b) { put(at, uint32_t(a) << 16 | b); };
    // +0x00: the full-screen viewport, in quarter pixels: scale and translation (640, 480, 511, 0)
    // each, which maps the projected cube -1..1 onto the 320 x 240 picture and depths onto 0-1022.
    halves(0x00, 640, 480);
    halves(0x04, 511, 0);
    halves(0x08, 640, 480);
    halves(0x0C, 511, 0);
    // +0x10: the signal processor's set-up: load that viewport (G_MOVEMEM of the viewport, 16
    // bytes, from segment 1), then end.
    put(0x10, 0x03800010);
    put(0x14, 0x01000000);
    // +0x30: the display processor's set-up: the scissor over the whole picture, (0, 0) to
    // (320, 240) in quarter pixels, then end.
    put(0x30, 0xED000000);
    put(0x34, (320u * 4) << 12 | 240u * 4);
    return block;
}

}  // namespace

Bytes build_image(Models models) {
    ImageBuilder b;
    b.lay_exact("graphics microcode text", kGfxTextRom, pattern(kGfxTextSize, 0x6E7A1C35u), kGfxTextSize);
    b.lay_exact("audio microcode", kAudioMicrocodeRom, pattern(kAudioMicrocodeSize, 0x0A0D1005u), kAudioMicrocodeSize);
    b.set_values(data_image_values());
    b.set_code_range_texts(code_range_texts());
    b.lay_exact("graphics microcode data", kGfxDataRom, pattern(kGfxDataSize, 0x0DA7A123u), kGfxDataSize);
    b.lay_exact("mask tables", kMaskTablesRom, Bytes(kMaskTablesSize, 0), kMaskTablesSize);
    b.lay_exact("segment-1 block", kSegmentOneRom, segment_one_block(), kSegmentOneSize);
    for (const Archive& a : archives(models)) b.lay_archive(a);
    return b.bytes();
}

Digests digests_of(const Bytes& image) {
    auto guest_view = [&image](uint32_t rom, uint32_t size) {
        Bytes out(size);
        for (uint32_t i = 0; i < size; ++i) out[i ^ 3] = image.at(rom + i);
        return out;
    };
    Digests d;
    d.sha256 = vantorelium::sha256_hex(image);
    const Bytes audio = guest_view(kAudioMicrocodeRom, kAudioMicrocodeSize);
    d.audio_microcode_xxh3 = XXH3_64bits(audio.data(), audio.size());
    const Bytes text = guest_view(kGfxTextRom, kGfxTextPrefix);
    d.gfx_text_xxh3 = XXH3_64bits(text.data(), text.size());
    const Bytes data = guest_view(kGfxDataRom, kGfxDataPrefix);
    d.gfx_data_xxh3 = XXH3_64bits(data.data(), data.size());
    return d;
}

}  // namespace cartridge_image
