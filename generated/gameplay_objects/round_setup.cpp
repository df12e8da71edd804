// The round set-up of the current player: stage, music, piece table, colours and palettes, the
// piece queue, the generated or copied field with the level files of game modes 3 and 4, and the
// cursor words; the per-colour values of a play record and the level files' byte swaps.
#include "generated/gameplay_objects/objects_kit.h"
#include "runtime/fatal.h"
#include "runtime/threads.h"

using namespace gameplay;
using namespace gameplay::objects;

namespace {

constexpr uint32_t kRoundSetupHeapTop = guest_globals::kHeapTop;
constexpr uint32_t kRoundSetupHeapEnd = guest_globals::kHeapEnd;
// The level file needs 28 bytes of head and eight layers of 1024 halfwords, 16412 bytes in all, so
// 0x4100 (16640) holds it with 228 bytes to spare.
constexpr int64_t kWorkBufferSize = 0x4100;
constexpr uint32_t kStageSetFlag = 0x800E44B0;
constexpr uint32_t kStageIndexFifth = 0x800E44F4;  // byte
constexpr uint32_t kStageIndexRest = 0x800E44F8;   // byte
constexpr uint32_t kVariantWord = 0x800E23D0;
constexpr uint32_t kLastTrack = 0x800E6BE0;
constexpr uint32_t kMusicChoice = guest_globals::kMusicMode;
constexpr uint32_t kChosenTrack = guest_globals::kMusicTrackChoice;
constexpr uint32_t kTrackCount = guest_globals::kMusicTrackLimit;
constexpr uint32_t kRoundSetupPlayStyle = 0x800DFD4C;
constexpr uint32_t kMusicPlayer = 0x80107290;
constexpr uint32_t kRoundSetupColourIndices[3] = {0x801309F0, 0x80130A1C, 0x80130A24};
constexpr uint32_t kColourSetEntries = 0x800E6CB0;
constexpr uint32_t kPalettes123[3] = {0x80130F28, 0x80131128, 0x80131328};
constexpr uint32_t kRoundSetupRgbScratch = 0x80130A28;
constexpr int64_t kRoundSetupBlockGraphicsArchive = 0x7B55B0;
constexpr int64_t kLevelArchive = 0x72A5A0;
constexpr uint32_t kRoundSetupSharedRecord = 0x801317C0;
constexpr uint32_t kKind7Record = 0x80134BF8;
constexpr uint32_t kRoundSetupKind9Record = 0x80135AD0;
constexpr uint32_t kPlayer1Colour = 0x80113322;  // player 1's +0x3102
constexpr uint32_t kPlayer1Extra = 0x80113323;   // player 1's +0x3103
constexpr uint32_t kListKinds = 0x800E6CD0;      // 14 halfwords
constexpr uint32_t kPlayer2 = guest_globals::kPlayRecord2;

int64_t round_setup_game_mode(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kGameMode)); }
int64_t mode_variant(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kModeVariant)); }
int64_t round_setup_stage_counter(const uint8_t* rdram) { return lh(rdram, g(guest_globals::kRoundLevel)); }
int64_t stage_field(const uint8_t* rdram, int16_t offset) { return lh(rdram, addiu(g(guest_globals::kStageRecord), offset)); }
void set_stage_field(uint8_t* rdram, int16_t offset, int64_t v) { sh(rdram, addiu(g(guest_globals::kStageRecord), offset), v); }
// The halfword is read signed at table + 2 x index. The index is used as it comes, so the caller
// must pass one that the table holds.
int64_t table_half(const uint8_t* rdram, uint32_t table, int64_t index) { return lh(rdram, addu(g(table), sll(index, 1))); }
int64_t random(uint8_t* rdram, recomp_context* ctx, int64_t n) { return call(rdram, ctx, func_80081E90, n); }
void deal(uint8_t* rdram, recomp_context* ctx, int times) {
    for (int i = 0; i < times; ++i) call(rdram, ctx, func_8008A6E4);
}

[[noreturn]] void round_setup_refuse(const char* phase) { fatal_unsupported("func_800906E8", 0x800906E8, 0, phase); }

void variant_values(uint8_t* rdram, int64_t record, int64_t n) {
    // Each word table starts 16, 12 or 4 bytes before its record table, so it has room for n from
    // 0 to 3, from 0 to 2, or 0 alone. With any other variant both destinations keep their earlier
    // values.
    uint32_t record_table = 0, word_table = 0;
    switch (mode_variant(rdram)) {
        case 1: record_table = 0x800E4B3C; word_table = 0x800E4B2C; break;
        case 2: record_table = 0x800E4B58; word_table = 0x800E4B4C; break;
        case 3: record_table = 0x800E4B68; word_table = 0x800E4B64; break;
        default: return;  // reported to the empty debug print only
    }
    sw(rdram, addiu(record, 0x23C8), lw(rdram, addu(g(record_table), sll(n, 2))));
    sw(rdram, g(kVariantWord), lw(rdram, addu(g(word_table), sll(n, 2))));
}

void stage_routine(uint8_t* rdram, recomp_context* ctx, int64_t n) {
    switch (round_setup_game_mode(rdram)) {
        case 1: case 10: call(rdram, ctx, func_800898D4, n); break;
        case 2: call(rdram, ctx, func_80089C0C, n); break;
        case 3: call(rdram, ctx, func_80088E50, n); break;
        case 4: call(rdram, ctx, func_80088C90, n); break;
        case 5: call(rdram, ctx, func_800890B8, n); break;
        case 6: call(rdram, ctx, func_80089B94, n); break;
        case 7: case 11: call(rdram, ctx, func_80089494, n); break;
        case 9: call(rdram, ctx, func_80089AE8, n); break;
        case 12: call(rdram, ctx, func_800896F0, n); break;
        // A mode without a case of its own shares the routine of modes 1 and 10, but gets 0
        // instead of n.
        default: call(rdram, ctx, func_800898D4, 0); break;
    }
}

void stage_values(uint8_t* rdram) {
    const int64_t level = lh(rdram, g(guest_globals::kStage));
    // The second value, at +0xF6, is the track that music reads afterwards and may replace. Modes
    // 6 and 7 set only the track, and modes without a case leave both fields as they were.
    auto both = [&](int64_t scene, int64_t track) {
        set_stage_field(rdram, 0xF4, scene);
        set_stage_field(rdram, 0xF6, track);
    };
    switch (round_setup_game_mode(rdram)) {
        case 1: case 9: case 10: both(table_half(rdram, 0x800E94C4, level), table_half(rdram, 0x800E94D8, level)); break;
        case 2: both(lh(rdram, g(0x800E94A4)), lh(rdram, g(0x800E94A0))); break;
        case 3: both(lh(rdram, g(0x800E949C)), lh(rdram, g(0x800E9498))); break;
        case 12: both(lh(rdram, g(0x800E94C0)), lh(rdram, g(0x800E94BC))); break;
        case 4: {
            // One table entry serves ten stages: counter 37 gives 3, so the halfwords at
            // 0x800E9476 and 0x800E948A are taken.
            const int64_t tens = div32(round_setup_stage_counter(rdram), 10).lo;
            both(table_half(rdram, 0x800E9470, tens), table_half(rdram, 0x800E9484, tens));
            break;
        }
        case 5: {
            const int64_t theme = stage_field(rdram, 0xD8);
            both(table_half(rdram, 0x800E9528, theme), table_half(rdram, 0x800E9540, theme));
            break;
        }
        case 6: set_stage_field(rdram, 0xF6, table_half(rdram, 0x800E9558, round_setup_stage_counter(rdram))); break;
        case 7: set_stage_field(rdram, 0xF6, lh(rdram, g(0x800E94A8))); break;
        default: break;
    }
}

// Only player 1 draws the random track, so the two players' generated fields differ; kept.
void music(uint8_t* rdram, recomp_context* ctx, int64_t record) {
    const int64_t mode = round_setup_game_mode(rdram);
    // Leaving here means that no track is drawn or started and +0xF6 keeps what stage_values gave
    // it. It also means one call fewer to the random routine, which shifts the later draws of the
    // field.
    if (lh(rdram, addiu(record, 0x23B2)) != 1 || mode == 10 || (mode == 3 && lb(rdram, g(kPlayer1Extra)) != 0)) {
        return;
    }
    // Choice 1 overrides the stage's track with a draw. The added 1 turns a draw of 0 into track
    // 1, because 0 has a meaning of its own below.
    if (lw(rdram, g(kMusicChoice)) == 1) {
        set_stage_field(rdram, 0xF6, random(rdram, ctx, lh(rdram, g(kTrackCount))) + 1);
    }
    if (lw(rdram, g(kMusicChoice)) == 2) {
        set_stage_field(rdram, 0xF6, lw(rdram, g(kChosenTrack)));
    }
    const int64_t player = g(kMusicPlayer);
    const int64_t track = stage_field(rdram, 0xF6);
    // Track 0 asks for the last track again and leaves kLastTrack alone. Any other track becomes
    // the new last track, which the comparison below depends on.
    if (track == 0) {
        call(rdram, ctx, func_8007F720, lhu(rdram, g(kLastTrack)), player);
    } else {
        call(rdram, ctx, func_8007F720, track, player);
        sh(rdram, g(kLastTrack), stage_field(rdram, 0xF6));
    }
    call(rdram, ctx, func_8007ACFC, player);
    // Taken only when the player's halfword +0x157C differs from the last track. Byte +0x1581
    // stays 0 while func_8007FE4C is repeated until +0x1580 turns non-zero. It must be back at 1
    // before func_8007ACFC is called the second time. The set-up does not go on until then.
    if (lhu(rdram, g(kLastTrack)) != lhu(rdram, addiu(player, 0x157C))) {
        sb(rdram, addiu(player, 0x1581), 0);
        while (lbu(rdram, addiu(player, 0x1580)) == 0) {
            call(rdram, ctx, func_8007FE4C, player);
            // The load may finish on another thread (the audio thread): let it run between passes.
            if (lbu(rdram, addiu(player, 0x1580)) == 0 && vantorelium::is_game_thread()) {
                vantorelium::yield_briefly(rdram);
            }
        }
        sb(rdram, addiu(player, 0x1581), 1);
        call(rdram, ctx, func_8007ACFC, player);
    }
}

void fill_piece_table(uint8_t* rdram, int64_t kinds) {
    const int64_t table = g(guest_globals::kObjectTable);
    // All 48 slots get the shared record first, so the slots between the stage's own kinds and
    // slot 21 still hold a record address when a queue entry points at them.
    for (int s = 0; s < 48; ++s) {
        sw(rdram, addiu(table, static_cast<int16_t>(4 * s)), g(kRoundSetupSharedRecord));
    }
    // The stage's list fills the slots from 0 up. Fixed pieces are written from slot 22
    // afterwards, so only the first 22 entries of a list survive.
    for (int64_t s = 0; s < kinds; ++s) {
        sw(rdram, addu(table, sll(s, 2)), lw(rdram, addu(addiu(g(guest_globals::kStageRecord), 0x18), sll(s, 2))));
    }
    auto slot = [&](int s, int kind) { sw(rdram, addiu(table, static_cast<int16_t>(4 * s)), kind_record(rdram, kind)); };
    slot(22, 0);
    slot(23, 38);
    // The fixed slots run backwards through the kinds: slot 24 holds kind 7 and slot 30 kind 1,
    // then slot 31 holds kind 25 and slot 46 kind 10.
    for (int s = 24; s <= 30; ++s) slot(s, 31 - s);
    for (int s = 31; s <= 46; ++s) slot(s, 56 - s);
    slot(47, 8);
}

// The three colour indices and the default D.
int64_t colours(uint8_t* rdram, int64_t record) {
    const int64_t own = lb(rdram, addiu(record, 0x3102));
    int64_t c[3];
    for (int k = 0; k < 3; ++k) {
        // Code 0 means the player's own colour and any other code is the index plus one, so code 4
        // selects index 3.
        const int64_t code = stage_field(rdram, static_cast<int16_t>(0xDA + 2 * k));
        c[k] = code == 0 ? own : h16(code - 1);
    }
    // The default moves on every five stages and steps past player 1's colour. Counter 12 gives 2,
    // or 3 when player 1 has colour 2. Counter 30 with colour 6 gives 7, which the remainder by 7
    // turns into 0.
    const int64_t d = div32(round_setup_stage_counter(rdram), 5).lo;
    int64_t fallback = div32(d == lb(rdram, g(kPlayer1Colour)) ? d + 1 : d, 7).hi;
    for (int64_t& v : c) {
        // Index 0 (colour code 1) also takes the default, as the game does.
        if (v == 0) v = fallback;
    }
    // Mode 5 ignores the three codes and uses one colour throughout. Theme 6 takes index 7, which
    // the remainder above cannot produce, and the returned default changes with it so that
    // generated_field gets the same colour. The theme word must already be stored when this runs.
    if (round_setup_game_mode(rdram) == 5) {
        c[0] = c[1] = c[2] = fallback;
        if (lh(rdram, g(guest_globals::kStageTheme)) == 6) {
            c[0] = c[1] = c[2] = fallback = 7;
        }
    }
    for (int k = 0; k < 3; ++k) {
        sh(rdram, g(kRoundSetupColourIndices[k]), c[k]);
    }
    return fallback;
}

void palettes(uint8_t* rdram, recomp_context* ctx) {
    if (round_setup_game_mode(rdram) == 4) {
        return;
    }
    const int64_t theme = lh(rdram, g(guest_globals::kStageTheme));
    // All three palettes pass through the same scratch area, so each one has to be converted
    // before the next is loaded. Themes 10 and 11 leave the third palette as it is.
    for (int k = 0; k < 3; ++k) {
        if (k == 2 && (theme == 10 || theme == 11)) {
            break;
        }
        const int64_t entry = table_half(rdram, kColourSetEntries, lh(rdram, g(kRoundSetupColourIndices[k])));
        call(rdram, ctx, func_8002ACDC, kRoundSetupBlockGraphicsArchive, g(kRoundSetupRgbScratch), entry);
        call(rdram, ctx, func_80082E68, g(kRoundSetupRgbScratch), g(kPalettes123[k]));
    }
}

void generated_field(uint8_t* rdram, recomp_context* ctx, int64_t record, int64_t fallback) {
    deal(rdram, ctx, 9);
    call_with_stack(rdram, ctx, func_8008EEA4, {g(guest_globals::kStageRecord), 0, 0, 32}, {32, 32, fallback});
    const int64_t layers = stage_field(rdram, 0xC);
    // Two kind-7 pieces are tried on every layer below the top one, ahead of the dealt pieces.
    // With a single layer the loop does not run.
    for (int64_t z = 1; z < layers; ++z) {
        for (int k = 0; k < 2; ++k) {
            const int64_t x = random(rdram, ctx, 32);
            const int64_t y = random(rdram, ctx, 32);
            call_with_stack(rdram, ctx, func_8008DE44, {g(kKind7Record), x, y, z}, {0});
        }
    }
    sb(rdram, addiu(record, 0x2B6C), layers);
    if (layers <= 0) {
        return;
    }
    for (int64_t z = 1; z <= layers; ++z) {
        // Each layer gets 2049 tries, and every try uses one deal and two random draws whether the
        // piece fits or not. The random sequence therefore advances by the same number of these
        // draws per layer, and a changed limit or order gives different fields.
        for (int attempt = 0; attempt <= 2048; ++attempt) {
            deal(rdram, ctx, 1);
            const int64_t x = random(rdram, ctx, 32);
            const int64_t y = random(rdram, ctx, 32);
            // The first queue entry at +0x2374 is an index into the object table, not a kind
            // number. It is read again after each deal because the deal may change it.
            const int64_t piece = lw(rdram, addu(g(guest_globals::kObjectTable), sll(lh(rdram, addiu(record, 0x2374)), 2)));
            const int64_t refused = call_with_stack(rdram, ctx, func_8008DE44, {piece, x, y, z}, {0});
            // The second chance exists only in play style 2 and only after a result of 1.
            // func_8008CE04 then runs only if func_800C8E24 answers non-zero for the same piece
            // and place.
            if (refused == 1 && lh(rdram, g(kRoundSetupPlayStyle)) == 2 &&
                call_with_stack(rdram, ctx, func_800C8E24, {piece, x, y, z}, {h16(lh(rdram, addiu(record, 0x25C2)) - 1)}) != 0) {
                call(rdram, ctx, func_8008CE04, piece, x, y, z);
            }
        }
        // Kind 1 is offered at all 1024 positions once the random tries are over. Done earlier, it
        // would compete with the dealt pieces for the same cells.
        for (int64_t x = 0; x < 32; ++x) {
            for (int64_t y = 0; y < 32; ++y) {
                call_with_stack(rdram, ctx, func_8008DE44, {kind_record(rdram, 1), x, y, z}, {0});
            }
        }
    }
}

// Kind number of a level file's cell code, or -1 for an invalid code.
int64_t cell_code_kind(int64_t code, int64_t mode) {
    // The caller passes six bits, so codes up to 63 can arrive. Code 9 and those from 11 up give
    // -1, and the caller then skips the cell. Only code 7 depends on the mode.
    switch (code) {
        case 0: return 33;
        case 1: return 32;
        case 2: return 34;
        case 3: return 37;
        case 4: return 36;
        case 5: return 35;
        case 6: return 31;
        case 7: return mode == 4 ? 9 : 8;
        case 8: return 47;
        case 10: return 1;
        default: return -1;  // reported to the empty debug print only
    }
}

void level_file(uint8_t* rdram, recomp_context* ctx, int64_t record, int64_t buffer, int64_t n) {
    // The level file replaces the queue and the field prepared before it. It has words at 4 and 8,
    // the piece list from 0x0C and the cells from 0x1C, and these values go through the two
    // byte-swap routines before use.
    const int64_t mode = round_setup_game_mode(rdram);
    const int64_t variant = mode_variant(rdram);
    const int64_t own = lb(rdram, addiu(record, 0x3102));
    int64_t entry = -1;
    if (mode == 3) {
        call(rdram, ctx, func_80089DF4, own);
        if (variant == 1 && round_setup_stage_counter(rdram) == 1) {
            call(rdram, ctx, func_8008A120, own);
        }
        // Modes 3 and 4 share one archive: variant 1 starts at entry 0, variant 2 at 4, variant 3
        // is entry 7 whatever n is, and mode 4 starts at 8. Variant 2 with n = 1 loads entry 5,
        // and mode 4 with n = 3 loads entry 11.
        entry = variant == 1 ? n : variant == 2 ? n + 4 : variant == 3 ? 7 : -1;
        if (entry < 0) {
            round_setup_refuse("level-variant-unknown");  // the buffer would hold no level
        }
    } else {
        entry = n + 8;
    }
    if (call(rdram, ctx, func_8002AB74, kLevelArchive, buffer, entry) > kWorkBufferSize) {
        round_setup_refuse("level-larger-than-buffer");
    }
    // One word carries two halfwords. If it reads 0x00020006 after the swap, +0x25C6 becomes 6 and
    // +0x25C4 becomes 2.
    const int64_t counts = call(rdram, ctx, func_80090688, lw(rdram, addiu(buffer, 4)));
    sh(rdram, addiu(record, 0x25C6), counts);
    sh(rdram, addiu(record, 0x25C4), sra(counts, 16));
    sh(rdram, addiu(record, 0x25C8), call(rdram, ctx, func_80090688, lw(rdram, addiu(buffer, 8))));
    for (int i = 0; i < 9; ++i) call(rdram, ctx, func_8008A598, -1);
    call(rdram, ctx, func_800AF09C, 2);
    for (int i = 0; i < 9; ++i) call(rdram, ctx, func_8008A598, -1);
    call(rdram, ctx, func_800AF294);

    // This is the index of the last list entry, not a count: 6 means seven entries, and 9 fills
    // the queue. A negative value makes the list loop below do nothing.
    const int64_t last = lh(rdram, addiu(record, 0x25C6));
    if (last > 9) {
        round_setup_refuse("level-piece-list-too-long");  // entries past the queue's ten
    }
    sh(rdram, addiu(record, 0x321A), last);
    int64_t j = 0;
    const bool fixed_pieces = mode == 4 || (mode == 3 && variant == 3);
    for (int64_t i = 0; i <= last; ++i) {
        const int64_t code = call(rdram, ctx, func_800906C8, lhu(rdram, addu(buffer, 0x0C + 2 * i)));
        // With fixed pieces the code from the file has no effect. Every entry becomes the slot
        // number at +0x3232, and player 2's queue receives the same entries.
        if (fixed_pieces) {
            const int64_t slot = lh(rdram, addiu(record, 0x3232));
            sh(rdram, addu(addiu(record, 0x2374), 2 * i), slot);
            sh(rdram, addu(g(kPlayer2 + 0x2374), 2 * i), lh(rdram, addiu(record, 0x3232)));
        } else if (code < 14) {
            // Codes of 14 and more are dropped without leaving a gap, since j moves only for
            // accepted ones. The list 3, 20, 5 fills queue entries 0 and 1, and +0x321A ends at 1.
            sh(rdram, addu(addiu(record, 0x2374), 2 * j),
               call(rdram, ctx, func_800AF318, table_half(rdram, kListKinds, code)));
            sh(rdram, addiu(record, 0x321A), j);
            ++j;
        }
    }
    for (int64_t x = 0; x < 32; ++x) {
        for (int64_t y = 0; y < 32; ++y) {
            // The kind-9 pieces laid later at columns and rows 30 and 31 reach columns and rows 0
            // and 1 across the edge, so those floor cells end as kind 9; kept.
            call(rdram, ctx, func_8008B830, g(kRoundSetupKind9Record), x, y, 0);
            for (int64_t z = 0; z < 8; ++z) {
                // Each layer is stored from its last cell to its first, so x = 0, y = 0 is
                // halfword 1023. For x = 5, y = 1, z = 2 the offset is 28 + 4096 + 2 x 986 = 6096.
                const int64_t address = addu(buffer, 0x1C + 2048 * z + 2 * (1023 - (32 * y + x)));
                const int64_t code = call(rdram, ctx, func_800906C8, lhu(rdram, address));
                const int64_t kind = cell_code_kind(code & 63, mode);
                if (kind < 0) {
                    continue;
                }
                const int64_t piece = kind_record(rdram, kind);
                // Bits 6 to 9 tell which block of the piece the cell holds. Code 0x141 is cell
                // code 1 with r = 5, so mask entry (2, 1) is used. The remainders keep r from 9 to
                // 15 inside the 3 x 3 mask. Mask entries count from 1, hence the - 1 in the block
                // value.
                const int64_t r = (code >> 6) & 15;
                const int64_t value = h16(lh(rdram, piece) + mask_entry(rdram, piece, static_cast<int>(r % 3),
                                                                        static_cast<int>((r / 3) % 3)) - 1);
                call(rdram, ctx, func_8008B220, x, y, z, value);
                // Both flags can be set on one cell. The cell is read again for each, so the
                // second call works on whatever the first one left there.
                if (code & 0x1000) {
                    call(rdram, ctx, func_8008B62C, x, y, z, call(rdram, ctx, func_8008A7A0, x, y, z));
                }
                if (code & 0x2000) {
                    call(rdram, ctx, func_8008B424, x, y, z, call(rdram, ctx, func_8008A7A0, x, y, z));
                }
            }
        }
    }
    if (mode == 4) {
        call(rdram, ctx, func_8008E94C, 2, 0);
    }
    if (mode == 3 && variant == 1 && round_setup_stage_counter(rdram) == 1) {
        // These four pieces lie on layer 0, which the loop above writes for every column, so they
        // have to be laid after it.
        call(rdram, ctx, func_8008B830, kind_record(rdram, 14), 13, 18, 0);
        call(rdram, ctx, func_8008B830, kind_record(rdram, 15), 16, 18, 0);
        call(rdram, ctx, func_8008B830, kind_record(rdram, 16), 13, 16, 0);
        call(rdram, ctx, func_8008B830, kind_record(rdram, 17), 16, 16, 0);
    }
}

void cursor_words(uint8_t* rdram, int64_t record) {
    const int64_t mode = round_setup_game_mode(rdram);
    auto set_word = [&](int16_t offset, int64_t v) { sw(rdram, addiu(record, offset), v); };
    auto word = [&](int16_t offset) { return lw(rdram, addiu(record, offset)); };
    for (const int16_t offset : {0x2B18, 0x2B1C, 0x2B20, 0x2B24}) set_word(offset, 0);
    // Both starts are a multiple of 32 plus 0 or 8, so masking with 31 gives field position 0 or
    // 8. The large multiple keeps the words positive when the position moves below zero.
    const int64_t start = (mode == 3 || mode == 4) ? 0x400008 : 0x400000;
    set_word(0x2B28, start);
    set_word(0x2B2C, start);
    set_word(0x2B30, word(0x2B28));
    set_word(0x2B34, word(0x2B2C));
    // These copies carry eight fraction bits, and 128 puts them in the middle of a cell: 0x400008
    // becomes 0x40000880.
    set_word(0x2B40, word(0x2B28) * 256 + 128);
    set_word(0x2B44, word(0x2B2C) * 256 + 128);
    set_word(0x2B48, word(0x2B40));
    set_word(0x2B4C, word(0x2B44));
    // Seven cells further on, wrapped to the 32-cell field: 7 from the plain start and 15 in modes
    // 3 and 4.
    sh(rdram, addiu(record, 0x1E8), (word(0x2B30) + 7) & 31);
    sh(rdram, addiu(record, 0x1EA), (word(0x2B34) + 7) & 31);
    const int64_t pace = stage_field(rdram, 0xE8) == 0 ? 0x429A : 0;
    sh(rdram, addiu(record, 0x2416), pace);
    sh(rdram, addiu(record, 0x2414), pace);
}

}  // namespace

// Sets up the current player's field and play record for a new round.
void func_800906E8(uint8_t* rdram, recomp_context* ctx) {
    const int64_t buffer = lw(rdram, g(kRoundSetupHeapTop));
    if (static_cast<uint32_t>(lw(rdram, g(kRoundSetupHeapEnd)) - buffer) < kWorkBufferSize) {
        round_setup_refuse("work-buffer-beyond-heap");
    }
    // The heap top stays above the buffer during the set-up, so that memory taken from the top by
    // the routines called here cannot overlap the level file. The buffer is reserved in every
    // mode, though only modes 3 and 4 fill it.
    sw(rdram, g(kRoundSetupHeapTop), buffer + kWorkBufferSize);
    sh(rdram, g(guest_globals::kDealOption), 1);
    sh(rdram, g(kStageSetFlag), 0);
    sh(rdram, g(guest_globals::kStageTheme), 0);

    const int64_t record = current_record(rdram);
    const int64_t n = lh(rdram, addiu(record, 0x23BA));
    variant_values(rdram, record, n);
    call(rdram, ctx, func_8008E844);
    stage_routine(rdram, ctx, n);
    if (round_setup_game_mode(rdram) != 7) {
        sh(rdram, addiu(record, 0x23E2), stage_field(rdram, 0xF2));
    }
    // This has to come before music, which plays the track stored here or replaces it.
    stage_values(rdram);
    music(rdram, ctx, record);

    sw(rdram, addiu(record, 0x2404), 0);
    // n is split into quotient and remainder by 5, so n = 7 stores 1 and 2.
    sb(rdram, g(kStageIndexFifth), div32(n, 5).lo);
    sb(rdram, g(kStageIndexRest), div32(n, 5).hi);
    // colours and palettes read this word, which has been 0 since the start of the set-up, so it
    // must be stored before they run.
    sh(rdram, g(guest_globals::kStageTheme), stage_field(rdram, 0xD8));
    const int64_t kinds = stage_field(rdram, 0x16);
    sh(rdram, g(guest_globals::kKindCount), kinds);
    fill_piece_table(rdram, kinds);
    // Slot 22 is the one fill_piece_table gives to kind 0. Play style 2 and levels with fixed
    // pieces copy this number into the queue.
    sh(rdram, addiu(record, 0x3232), 22);

    // colours also stores the three indices that palettes looks up, so the two calls cannot change
    // places.
    const int64_t fallback = colours(rdram, record);
    palettes(rdram, ctx);
    call(rdram, ctx, func_80089D98);
    call(rdram, ctx, func_8008A5F0);
    deal(rdram, ctx, 16);

    switch (round_setup_game_mode(rdram)) {
        case 1: case 2: case 5: case 6: case 7: case 9: case 10: case 11: case 12:
            generated_field(rdram, ctx, record, fallback);
            break;
        // Modes 3 and 4 come through here too, and level_file writes their cells later.
        default:
            call(rdram, ctx, func_8008EBDC);
            break;
    }
    for (int64_t x = 0; x < 32; ++x) {
        for (int64_t y = 0; y < 32; ++y) {
            call(rdram, ctx, func_8008C520, x, y, 0);
            const int64_t value = call(rdram, ctx, func_8008A7A0, x, y, 1);
            call(rdram, ctx, func_8008B220, x, y, 1, value);
        }
    }
    deal(rdram, ctx, 1);
    if (lh(rdram, g(kRoundSetupPlayStyle)) == 2) {
        // This follows the last deal so that the deal cannot overwrite it. The queue then starts
        // with the kind-0 slot, and the next two entries are -1.
        sh(rdram, addiu(record, 0x2374), lh(rdram, addiu(record, 0x3232)));
        sh(rdram, addiu(record, 0x2376), -1);
        sh(rdram, addiu(record, 0x2378), -1);
    }
    if (round_setup_game_mode(rdram) == 3 || round_setup_game_mode(rdram) == 4) {
        level_file(rdram, ctx, record, buffer, n);
    }
    cursor_words(rdram, record);
    // Putting the old top back releases the buffer along with anything taken above it since, so no
    // pointer into that memory may be kept after the set-up.
    sw(rdram, g(kRoundSetupHeapTop), buffer);
}

// Per-colour values of play record a0 for colour a1 (mod 7).
void func_800905A4(uint8_t* rdram, recomp_context* ctx) {
    const int64_t record = ctx->gpr[reg::a0];
    // Colour 9 becomes 2 and takes the third halfword of each table. a1 must not be negative,
    // because the remainder would keep its sign and index before the tables.
    const int64_t i = div32(arg16(ctx, 1), 7).hi;
    sh(rdram, addiu(record, 0x2468), table_half(rdram, 0x800E6C80, i));
    sh(rdram, addiu(record, 0x246A), table_half(rdram, 0x800E6C90, i));
    sh(rdram, addiu(record, 0x246C), table_half(rdram, 0x800E6CA0, i));
}

// a0 with its four bytes in reverse order.
void func_80090688(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    const uint32_t w = lo32(ctx->gpr[reg::a0]);
    // 0x06000200 becomes 0x00020006. The result is sign-extended like any 32-bit register value,
    // so it is negative when the lowest byte of a0 is 0x80 or more.
    set_v0(ctx, sx32((w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000) | (w << 24)));
}

// The low halfword of a0 with its two bytes exchanged.
void func_800906C8(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    // The mask drops the upper bits first, so the result lies between 0 and 65535 and level_file
    // can compare and shift it without a sign. 0x4101 becomes 0x0141.
    const int64_t h = ctx->gpr[reg::a0] & 0xFFFF;
    set_v0(ctx, ((h & 0xFF) << 8) | (h >> 8));
}
