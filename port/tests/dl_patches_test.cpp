/*
 * Runs the three display-list patches over small lists built in guest memory and checks what each
 * one changes and puts back. A test writes vertices and commands through F3dList, hands the
 * patches the address and byte size of the list, and compares counts or raw memory words. Each
 * patch returns a record of its changes, and the matching restore call needs that record to undo
 * them. Where the patches run together the order is medals, flat shading, aspect, and the restores
 * go the other way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "port/dl_patches.h"
#include "port/tests/f3d_fixture.h"

using namespace vantorelium;
using namespace vantorelium::testkit;

namespace {

// The list and the vertices lie 1 MiB apart, so even the longest list here, 0x10000 bytes and a
// few commands, stays clear of the vertices.
constexpr uint32_t kList = 0x80200000;
constexpr uint32_t kVertices = 0x80300000;
constexpr float k16by9 = 1.7777778f;

// What a run is judged by. A full strip of 14 quads gives 14 rotated triangles, one per quad, and
// 14 * 3 = 42 cleared alpha bytes.
struct PatchOutcome {
    size_t flat = 0;
    size_t medal_bytes = 0;
    bool aspect = false;
};

struct PatchCase {
    std::string name;
    // The returned size is what the patches are told, which need not be what was written: one case
    // returns 0x20000 for a shorter list.
    std::function<uint32_t(GuestMachine&)> build;  // writes the list, returns its size
    float aspect;
    PatchOutcome expected;
    // Stands last so that a case can leave it out and get the full area. The case with 0x400 is
    // just short: 22 quads of 24 bytes and a branch make 536, rounded up to 544, and 8 vertex
    // copies of 64 bytes bring it to 1056, over 1024.
    uint32_t scratch_size = kAspectScratchSize;
};

// For 14 quads this writes 3 state commands, 14 * 3 quad commands and the end, 46 in all, so it
// returns 368. Without the texture command the list is 8 bytes shorter.
uint32_t strip(GuestMachine& m, int quads, bool texture = true) {
    write_medal_vertices(m, kVertices, quads);
    F3dList l(m, kList);
    l.medal_state(texture).quads(kVertices, quads).end();
    return l.size();
}

// The records go out through the references because the caller needs them for the restores. Flat
// shading runs before aspect, so the rebuilt strip takes over triangles that are already rotated.
PatchOutcome run_patches(GuestMachine& m, uint32_t size, float aspect, uint32_t scratch_size, MenuMedalPatch& medals,
                         FlatShadePatch& flat, AspectPatch& wide) {
    medals = patch_menu_medals(m.rdram(), kGuestImageSize, kList, size);
    flat = patch_flat_shade_triangles(m.rdram(), kGuestImageSize, kList, size);
    wide = patch_aspect_geometry(m.rdram(), kGuestImageSize, kList, size, aspect, kAspectScratchAddress, scratch_size);
    return {flat.triangles(), medals.changes.size(), wide.applied()};
}

}  // namespace

TEST(DisplayListPatches, CaseTable) {
    const std::vector<PatchCase> cases = {
        {"flags 0, 1 and 2",
         [](GuestMachine& m) {
             // The top byte of the second word is the flag. Flag 0 already shades from the first
             // vertex, so only the other two triangles count.
             F3dList l(m, kList);
             l.triangle(0x00142824).triangle(0x0114281E).triangle(0x0214281E).end();
             return l.size();
         },
         k16by9, {2, 0, false}},
        {"after the end of the list",
         [](GuestMachine& m) {
             // The second triangle lies within the size given but behind the end command, and must
             // not count.
             F3dList l(m, kList);
             l.triangle(0x0114281E).end().triangle(0x0114281E);
             return l.size();
         },
         k16by9, {1, 0, false}},
        {"behind a branch",
         [](GuestMachine& m) {
             // The triangle in the inner list would be counted if the scan followed the branch;
             // the expected count is 0.
             F3dList inner(m, 0x80210000);
             inner.triangle(0x0114281E).end();
             F3dList l(m, kList);
             l.cmd(kBranchW0, 0x80210000).end();
             return l.size();
         },
         k16by9, {0, 0, false}},
        {"size 0x20000 scans 0x10000",
         [](GuestMachine& m) {
             // The filling stops at 0xFFF8 bytes, so the first triangle is the last command below
             // 0x10000 and the second is the first one past the limit.
             F3dList l(m, kList);
             while (l.size() < 0x10000 - 8) l.noop();
             l.triangle(0x0114281E).triangle(0x0114281E).end();
             return 0x20000u;
         },
         k16by9, {1, 0, false}},
        {"13 quads", [](GuestMachine& m) { return strip(m, 13); }, k16by9, {13, 0, false}},
        {"14 quads", [](GuestMachine& m) { return strip(m, 14); }, k16by9, {14, 42, true}},
        {"15 quads: one medal run, two aspect runs", [](GuestMachine& m) { return strip(m, 15); }, k16by9,
         {15, 42, false}},
        {"no medal texture", [](GuestMachine& m) { return strip(m, 14, false); }, k16by9, {14, 0, false}},
        {"aspect 1.3333334", [](GuestMachine& m) { return strip(m, 14); }, 1.3333334f, {14, 42, false}},
        {"aspect 4.5", [](GuestMachine& m) { return strip(m, 14); }, 4.5f, {14, 42, false}},
        {"aspect 4.0", [](GuestMachine& m) { return strip(m, 14); }, 4.0f, {14, 42, true}},
        {"two strips",
         [](GuestMachine& m) {
             // A strip's vertices take 14 * 64 = 0x380 bytes, so 0x1000 keeps the two sets apart.
             // Medal and flat patches handle both strips, while the aspect patch leaves a list
             // with two of them alone.
             write_medal_vertices(m, kVertices, 14);
             write_medal_vertices(m, kVertices + 0x1000, 14);
             F3dList l(m, kList);
             l.medal_state().quads(kVertices, 14).noop().quads(kVertices + 0x1000, 14).end();
             return l.size();
         },
         k16by9, {28, 84, false}},
        {"no visible copy",
         [](GuestMachine& m) {
             // With the first quad at x 20000 the whole strip is far to the right: moved left by
             // 6080, the shift seen in the rebuild test, it would still start at 13920. The other
             // two patches do not depend on the position.
             write_medal_vertices(m, kVertices, 14, 20000);
             F3dList l(m, kList);
             l.medal_state().quads(kVertices, 14).end();
             return l.size();
         },
         k16by9, {14, 42, false}},
        {"rebuilt list too big", [](GuestMachine& m) { return strip(m, 14); }, k16by9, {14, 42, false}, 0x400},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        GuestMachine m;
        const uint32_t size = c.build(m);
        MenuMedalPatch medals;
        FlatShadePatch flat;
        AspectPatch wide;
        const PatchOutcome got = run_patches(m, size, c.aspect, c.scratch_size, medals, flat, wide);
        EXPECT_EQ(got.flat, c.expected.flat);
        EXPECT_EQ(got.medal_bytes, c.expected.medal_bytes);
        EXPECT_EQ(got.aspect, c.expected.aspect);
        // The restores also run for cases where a patch changed nothing, so they must accept an
        // empty record.
        restore_aspect_geometry(wide);
        restore_flat_shade_triangles(flat);
        restore_menu_medals(medals);
    }
}

TEST(DisplayListPatches, CommandsCountWhereverTheyFallAndTheListStopsAtItsEndOrSize) {
    // The strip after 0 to 4 other commands, with shaded triangles behind it.
    for (int lead = 0; lead < 5; ++lead) {
        SCOPED_TRACE(lead);
        GuestMachine m;
        write_medal_vertices(m, kVertices, 14);
        F3dList l(m, kList);
        // Each lead command moves the strip on by 8 bytes. Leads 0 to 3 put its start at every
        // place in a group of four commands, and 4 begins the next group.
        for (int i = 0; i < lead; ++i) l.noop();
        l.medal_state().quads(kVertices, 14);
        for (int i = 0; i < lead; ++i) l.triangle(0x0214281E);
        l.end();
        MenuMedalPatch medals;
        FlatShadePatch flat;
        AspectPatch wide;
        const PatchOutcome got = run_patches(m, l.size(), k16by9, kAspectScratchSize, medals, flat, wide);
        // One triangle per quad has a non-zero flag, and each of the lead triangles behind the
        // strip adds one more.
        EXPECT_EQ(got.flat, 14u + static_cast<size_t>(lead));
        EXPECT_EQ(got.medal_bytes, 42u);
        EXPECT_TRUE(got.aspect);
        restore_aspect_geometry(wide);
        restore_flat_shade_triangles(flat);
        restore_menu_medals(medals);
    }
    // An end command at every place of a run of shaded triangles, and the strip after it.
    for (uint32_t end_at = 0; end_at < 10; ++end_at) {
        SCOPED_TRACE(end_at);
        GuestMachine m;
        write_medal_vertices(m, kVertices, 14);
        F3dList l(m, kList);
        for (uint32_t i = 0; i < 10; ++i) {
            // The end goes in before triangle number end_at, so exactly that many triangles come
            // ahead of it; with 0 the list is empty.
            if (i == end_at) l.end();
            l.triangle(0x0114281E);
        }
        l.medal_state().quads(kVertices, 14).end();
        MenuMedalPatch medals;
        FlatShadePatch flat;
        AspectPatch wide;
        const PatchOutcome got = run_patches(m, l.size(), k16by9, kAspectScratchSize, medals, flat, wide);
        EXPECT_EQ(got.flat, end_at);
        // The strip is complete but lies behind the end command, so neither medals nor aspect may
        // touch it.
        EXPECT_EQ(got.medal_bytes, 0u);
        EXPECT_FALSE(got.aspect);
        restore_flat_shade_triangles(flat);
        restore_menu_medals(medals);
    }
    // Sizes that end inside a command or inside a group of four, and a list at the image's end.
    struct SizeCase {
        uint32_t address;
        uint32_t size;
        size_t triangles;
    };
    // Only whole commands count: 31 bytes hold three and 39 hold four. 0x10000 / 8 gives 0x2000,
    // and 0x10008 gives no more because of the scan limit. The last two lists claim 0x100 bytes
    // but have only 0x40 and 8 left in the image.
    const SizeCase sizes[] = {{kList, 0, 0},        {kList, 7, 0},         {kList, 8, 1},          {kList, 31, 3},
                              {kList, 32, 4},       {kList, 39, 4},        {kList, 40, 5},         {kList, 0x10000, 0x2000},
                              {kList, 0x10008, 0x2000}, {0x808FFFC0, 0x100, 8}, {0x808FFFF8, 0x100, 1}};
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(c.size);
        GuestMachine m;
        F3dList l(m, c.address);
        // Writes at least one triangle beyond the size or the scan limit, so that reading too far
        // shows up as a higher count. The second condition keeps the writer itself inside the
        // image.
        while (l.position() < c.address + std::min<uint32_t>(c.size + 8, 0x10008) && l.position() - 0x80000000u + 8 <= kGuestImageSize) {
            l.triangle(0x0114281E);
        }
        const std::vector<uint8_t> before(m.rdram(), m.rdram() + kGuestImageSize);
        FlatShadePatch flat = patch_flat_shade_triangles(m.rdram(), kGuestImageSize, c.address, c.size);
        EXPECT_EQ(flat.triangles(), c.triangles);
        restore_flat_shade_triangles(flat);
        // Compares the whole image, so a stray write outside the list would be caught too.
        EXPECT_EQ(std::memcmp(before.data(), m.rdram(), kGuestImageSize), 0);
    }
}

TEST(DisplayListPatches, FlatShadeRotationPutsTheShadingVertexFirst) {
    GuestMachine m;
    F3dList l(m, kList);
    l.triangle(0x0014281E).triangle(0x0114281E).triangle(0x0214281E).end();
    FlatShadePatch p = patch_flat_shade_triangles(m.rdram(), kGuestImageSize, kList, l.size());
    // 20, 40, 30 shaded from the second: 40, 30, 20; from the third: 30, 20, 40.
    EXPECT_EQ(m.read_u32(kList + 4), 0x0014281Eu);
    EXPECT_EQ(m.read_u32(kList + 12), 0x00281E14u);
    EXPECT_EQ(m.read_u32(kList + 20), 0x001E1428u);
    restore_flat_shade_triangles(p);
    EXPECT_EQ(m.read_u32(kList + 12), 0x0114281Eu);
    EXPECT_EQ(m.read_u32(kList + 20), 0x0214281Eu);
}

TEST(DisplayListPatches, MedalAlphaClearedOnVerticesZeroTwoAndThreeOnly) {
    GuestMachine m;
    const uint32_t size = strip(m, 14);
    m.write_u8(kVertices + 64 * 5 + 16 * 2 + 15, 0);  // already clear: not recorded
    MenuMedalPatch p = patch_menu_medals(m.rdram(), kGuestImageSize, kList, size);
    EXPECT_EQ(p.changes.size(), 41u);
    for (int q = 0; q < 14; ++q) {
        for (int v = 0; v < 4; ++v) {
            // Both triangles of a quad take their flat shade from vertex 1, so its alpha has to
            // stay while the other three are cleared.
            EXPECT_EQ(m.read_u8(kVertices + 64 * q + 16 * v + 15), v == 1 ? 0xFF : 0x00) << q << "/" << v;
        }
    }
}

TEST(DisplayListPatches, AspectRebuildsTheStripWithShiftedCopiesInTheScratchArea) {
    GuestMachine m;
    const uint32_t size = strip(m, 14);
    // Skips the three commands of medal_state, which the patch leaves in place.
    const uint32_t strip_start = kList + 3 * 8;
    FlatShadePatch flat = patch_flat_shade_triangles(m.rdram(), kGuestImageSize, kList, size);
    AspectPatch p = patch_aspect_geometry(m.rdram(), kGuestImageSize, kList, size, k16by9, kAspectScratchAddress,
                                          kAspectScratchSize);
    ASSERT_TRUE(p.applied());
    // The first quad load becomes a branch into the scratch area, where the rebuilt strip is run
    // instead.
    EXPECT_EQ(m.read_u32(strip_start), kBranchW0);
    EXPECT_EQ(m.read_u32(strip_start + 4), kAspectScratchAddress);

    // Quads at x0 = -5200 + 800 q; u is about 3313.7: quads 0-3 get a copy shifted right, 10-13
    // one shifted left.
    uint32_t at = kAspectScratchAddress;
    std::vector<std::pair<uint32_t, int>> copies;  // vertex address, quad
    for (int q = 0; q < 14; ++q) {
        // A quad is 24 bytes: the load at 0 with its address at 4, then the second words of the
        // two triangles at 12 and 20.
        EXPECT_EQ(m.read_u32(at), kQuadLoadW0);
        EXPECT_EQ(m.read_u32(at + 4), kVertices + 64u * q);
        EXPECT_EQ(m.read_u32(at + 12), 0x000A1400u);  // the rotated first triangle
        EXPECT_EQ(m.read_u32(at + 20), kSecondMedalTriangle);
        at += 24;
        // Quad 3 moved right starts at -2800 + 6080 = 3280, still below u, but quad 4 would start
        // at 4080. On the other side quad 10 ends at 3503 - 6080 = -2577, while quad 9 would end
        // at -3377, beyond -u.
        const bool copy = q <= 3 || q >= 10;
        if (copy) {
            EXPECT_EQ(m.read_u32(at), kQuadLoadW0);
            copies.emplace_back(m.read_u32(at + 4), q);
            EXPECT_EQ(m.read_u32(at + 12), 0x000A1400u);
            EXPECT_EQ(m.read_u32(at + 20), kSecondMedalTriangle);
            at += 24;
        }
    }
    // The rebuilt strip returns to the command right after the old one, so the rest of the list
    // still runs.
    EXPECT_EQ(m.read_u32(at), kBranchW0);
    EXPECT_EQ(m.read_u32(at + 4), strip_start + 14 * 24);
    ASSERT_EQ(copies.size(), 8u);
    // The vertex copies start at the next multiple of 16 after the commands: 22 * 24 + 8 = 536
    // becomes 544.
    const uint32_t list_bytes = (at + 8 - kAspectScratchAddress + 15) / 16 * 16;
    for (size_t c = 0; c < copies.size(); ++c) {
        const uint32_t vertices = copies[c].first;
        const int q = copies[c].second;
        EXPECT_EQ(vertices, kAspectScratchAddress + list_bytes + 64u * c);
        const int shift = q <= 3 ? 6080 : -6080;
        for (int n = 0; n < 4; ++n) {
            // Only x moves. The cast brings back the sign, since most of the positions checked
            // through it may be stored as negative 16-bit values.
            EXPECT_EQ(static_cast<int16_t>(m.read_u16(vertices + 16 * n)), -5200 + 800 * q + (n % 2) * 703 + shift);
            EXPECT_EQ(m.read_u16(vertices + 16 * n + 2), m.read_u16(kVertices + 64 * q + 16 * n + 2));
        }
    }
    restore_aspect_geometry(p);
    restore_flat_shade_triangles(flat);
}

TEST(DisplayListPatches, RestoresGiveBackTheImageByteForByte) {
    GuestMachine m;
    const uint32_t size = strip(m, 14);
    m.fill(kAspectScratchAddress, 0x100, 0x5A);  // scratch bytes of before come back
    // Starts on the strip's end command and overwrites it, so the two triangles follow the strip
    // directly. Three commands in place of one make the list 16 bytes longer.
    F3dList more(m, kList + size - 8);
    more.triangle(0x0214281E).triangle(0x0114281E).end();
    const uint32_t total = size + 16;
    const std::vector<uint8_t> before(m.rdram(), m.rdram() + kGuestImageSize);

    MenuMedalPatch medals = patch_menu_medals(m.rdram(), kGuestImageSize, kList, total);
    FlatShadePatch flat = patch_flat_shade_triangles(m.rdram(), kGuestImageSize, kList, total);
    AspectPatch wide = patch_aspect_geometry(m.rdram(), kGuestImageSize, kList, total, k16by9, kAspectScratchAddress,
                                             kAspectScratchSize);
    ASSERT_TRUE(wide.applied());
    ASSERT_EQ(flat.triangles(), 16u);
    ASSERT_EQ(medals.changes.size(), 42u);
    restore_aspect_geometry(wide);
    restore_flat_shade_triangles(flat);
    restore_menu_medals(medals);
    EXPECT_EQ(std::memcmp(before.data(), m.rdram(), kGuestImageSize), 0);
}

TEST(DisplayListPatches, GuestWritesBetweenPatchAndRestoreSurvive) {
    GuestMachine m;
    const uint32_t size = strip(m, 14);
    const uint32_t strip_start = kList + 3 * 8;
    MenuMedalPatch medals = patch_menu_medals(m.rdram(), kGuestImageSize, kList, size);
    FlatShadePatch flat = patch_flat_shade_triangles(m.rdram(), kGuestImageSize, kList, size);
    AspectPatch wide = patch_aspect_geometry(m.rdram(), kGuestImageSize, kList, size, k16by9, kAspectScratchAddress,
                                             kAspectScratchSize);
    ASSERT_TRUE(wide.applied());
    // The game runs on while the renderer works and starts its next list over this one.
    m.write_u32(strip_start, 0xE7000000);               // the redirected command
    // This is the value the triangle had before the rotation with another last vertex, so the
    // restore has to compare the word and not just its flag.
    m.write_u32(strip_start + 24 + 12, 0x01000A28);     // a rotated triangle of quad 1
    m.write_u8(kVertices + 64 * 2 + 15, 0x40);          // an alpha the medal patch cleared
    restore_aspect_geometry(wide);
    restore_flat_shade_triangles(flat);
    restore_menu_medals(medals);
    EXPECT_EQ(m.read_u32(strip_start), 0xE7000000u);
    // The restore goes word by word: the first word was overwritten by the guest and stays, the
    // second still holds what the patch wrote and gets its old value back.
    EXPECT_EQ(m.read_u32(strip_start + 4), kVertices);  // still the branch target: restored
    EXPECT_EQ(m.read_u32(strip_start + 24 + 12), 0x01000A28u);
    EXPECT_EQ(m.read_u8(kVertices + 64 * 2 + 15), 0x40);
    EXPECT_EQ(m.read_u8(kVertices + 64 * 3 + 15), 0xFF);  // untouched ones come back
}

TEST(DisplayListPatches, NoImageOrAddressOutsideItChangesNothing) {
    GuestMachine m;
    const uint32_t size = strip(m, 14);
    EXPECT_EQ(patch_flat_shade_triangles(nullptr, kGuestImageSize, kList, size).triangles(), 0u);
    // 0x80900000 is the first address past the image, whose size is 0x900000.
    EXPECT_TRUE(patch_menu_medals(m.rdram(), kGuestImageSize, 0x80900000, size).changes.empty());
    EXPECT_FALSE(patch_aspect_geometry(m.rdram(), kGuestImageSize, 0x00200000, size, k16by9, kAspectScratchAddress,
                                       kAspectScratchSize)
                     .applied());
    // Four bytes on, the address falls in the middle of a command, and the patch refuses it.
    EXPECT_FALSE(patch_aspect_geometry(m.rdram(), kGuestImageSize, kList + 4, size, k16by9, kAspectScratchAddress,
                                       kAspectScratchSize)
                     .applied());
}
