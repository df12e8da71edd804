// Draw-call keys from workload records, the four preset tests, the matcher's order, shared copies
// and memo, and the library panel's hand-over.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "render/core/workload.h"
#include "render/inspector/draw_call_library_panel.h"
#include "render/inspector/preset_matcher.h"

namespace dravix {
namespace {

// Pins down how a draw call becomes a key and how presets answer to it. A key has eight
// texture-hash slots and five state words; makeDrawCallKey fills it from a draw call and its
// workload, and PresetDrawCall::matches compares it under a mask whose attribute bits select the
// tests. PresetMatcher returns indices into its own copies of the materials and remembers the
// answer by key hash, so a preset added later shows up only for a key not asked before. The panel
// test goes the other way and turns a key into a preset being edited.
TEST(DrawCallKeys, HashOfThe88ByteLayout) {
    DrawCallKey key;
    // The factor gives each slot a different value, so swapped slots would change the hash.
    for (int i = 0; i < 8; i++) key.tmemHashes[i] = 0x0102030405060708ull * uint64_t(i + 1);
    key.combineL = 0x11223344;
    key.combineH = 0x55667788;
    key.otherModeL = 0x99AABBCC;
    key.otherModeH = 0xDDEEFF00;
    key.geometryMode = 0x12345678;
    // Eight hashes take bytes 0 to 63 and five words take 64 to 83; the last four bytes stay zero
    // and are hashed as well.
    uint8_t bytes[88] = {};
    for (int i = 0; i < 8; i++) {
        for (int b = 0; b < 8; b++) bytes[8 * i + b] = uint8_t(key.tmemHashes[i] >> (8 * b));
    }
    const uint32_t words[5] = {key.combineL, key.combineH, key.otherModeL, key.otherModeH, key.geometryMode};
    for (int i = 0; i < 5; i++) {
        // Lowest byte first: combineL 0x11223344 becomes 44 33 22 11 at offsets 64 to 67. Building
        // the bytes with shifts keeps the expected hash independent of how the struct is laid out.
        for (int b = 0; b < 4; b++) bytes[64 + 4 * i + b] = uint8_t(words[i] >> (8 * b));
    }
    EXPECT_EQ(drawCallKeyHash(key), XXH3_64bits(bytes, sizeof(bytes)));
}

TEST(DrawCallKeys, TilesFromTheWorkloadWithoutFramebufferCopies) {
    Workload workload;
    auto& tiles = workload.drawData.callTiles;
    tiles.resize(12);
    // Tile i carries 100 + i, so a hash in the key tells which tile it came from.
    for (size_t i = 0; i < tiles.size(); i++) tiles[i].textureHash = 100 + i;
    tiles[2].fromFramebuffer = 1;  // holds a value, but samples a framebuffer copy
    tiles[3].textureHash = 0;
    DrawCall call;
    call.combineL = 1;
    call.combineH = 2;
    call.otherModeL = 3;
    call.otherModeH = 4;
    call.geometryMode = 5;
    call.tileIndex = 1;
    call.tileCount = 10;  // more than eight: the first eight slots
    const DrawCallKey key = makeDrawCallKey(call, workload);
    // Slot 0 is tile 1, the call's first, and slot 7 is tile 8. Tile 2 is a framebuffer copy and
    // tile 3 has no hash, so slots 1 and 2 are 0, and later hashes keep their positions instead of
    // moving up.
    const DrawCallKey expected = {{101, 0, 0, 104, 105, 106, 107, 108}, 1, 2, 3, 4, 5};
    EXPECT_EQ(key, expected);

    call.tileIndex = 11;  // runs past the records: the missing tiles leave their slots 0
    call.tileCount = 3;
    // Tile 11 is the last of the 12 records, so only slot 0 gets a hash.
    EXPECT_EQ(makeDrawCallKey(call, workload).tmemHashes[0], 111u);
    EXPECT_EQ(makeDrawCallKey(call, workload).tmemHashes[1], 0u);
}

// Fills slots from 0 upwards and leaves the others at their default. The list must not hold more
// than eight values, as the index is not checked.
DrawCallKey hashes(std::initializer_list<uint64_t> list) {
    DrawCallKey key;
    int i = 0;
    for (uint64_t hash : list) key.tmemHashes[i++] = hash;
    return key;
}

TEST(PresetTests, EachTestOnItsOwn) {
    constexpr uint64_t A = 0xA, B = 0xB;
    // The attribute constants are bit positions, so they are shifted into flags for the mask's
    // fourth member. The first three members mask the two other-mode words and the geometry mode.
    const uint64_t texture = 1ull << kPresetAttributeTexture, combine = 1ull << kPresetAttributeCombine;
    const uint64_t otherMode = 1ull << kPresetAttributeOtherMode, geometry = 1ull << kPresetAttributeGeometryMode;
    auto keyWith = [](uint32_t l, uint32_t h, uint32_t oml, uint32_t omh, uint32_t gm) {
        DrawCallKey key;
        key.combineL = l;
        key.combineH = h;
        key.otherModeL = oml;
        key.otherModeH = omh;
        key.geometryMode = gm;
        return key;
    };
    // Texture hashes match in any order, but a hash the preset lacks fails, and so does an empty
    // slot ahead of a used one, even against an identical key. For combine, one equal word is
    // enough. The other two compare only masked bits: 0xF5 & 0xF0 equals 0xF0 and passes, while
    // 0x0E & 0x0F is not 0x0F and fails.
    struct Case {
        const char* what;
        DrawCallKey preset;
        DrawCallMask mask;
        DrawCallKey tested;
        bool matches;
    } cases[] = {
        {"no test: anything", hashes({A}), {}, keyWith(9, 9, 9, 9, 9), true},
        {"K [A 0 B] D [A B]", hashes({A, 0, B}), {0, 0, 0, texture}, hashes({A, B}), false},
        {"K [A B] D [B A]", hashes({A, B}), {0, 0, 0, texture}, hashes({B, A}), true},
        {"K [A] D [A B]", hashes({A}), {0, 0, 0, texture}, hashes({A, B}), false},
        {"slot 0 empty, against itself", hashes({0, A}), {0, 0, 0, texture}, hashes({0, A}), false},
        {"no hashes on either side", hashes({}), {0, 0, 0, texture}, hashes({}), true},
        {"combine: low equal", keyWith(1, 2, 0, 0, 0), {0, 0, 0, combine}, keyWith(1, 3, 0, 0, 0), true},
        {"combine: high equal", keyWith(1, 2, 0, 0, 0), {0, 0, 0, combine}, keyWith(4, 2, 0, 0, 0), true},
        {"combine: both differ", keyWith(1, 2, 0, 0, 0), {0, 0, 0, combine}, keyWith(4, 3, 0, 0, 0), false},
        {"other mode: masked bits equal", keyWith(0, 0, 0xF0, 0x0F, 0), {0xF0, 0x0F, 0, otherMode},
         keyWith(0, 0, 0xF5, 0x3F, 0), true},
        {"other mode: high word differs", keyWith(0, 0, 0xF0, 0x0F, 0), {0xF0, 0x0F, 0, otherMode},
         keyWith(0, 0, 0xF0, 0x0E, 0), false},
        {"geometry: masked bit differs", keyWith(0, 0, 0, 0, 4), {0, 0, 4, geometry}, keyWith(0, 0, 0, 0, 0), false},
        {"geometry: unmasked bit differs", keyWith(0, 0, 0, 0, 4), {0, 0, 2, geometry}, keyWith(0, 0, 0, 0, 0), true},
        {"other bits add no test", hashes({A}), {0, 0, 0, ~(texture | combine | otherMode | geometry)}, hashes({B}),
         true},
    };
    for (const Case& c : cases) {
        PresetDrawCall preset;
        preset.key = c.preset;
        preset.mask = c.mask;
        EXPECT_EQ(preset.matches(c.tested), c.matches) << c.what;
    }
}

class PresetMatcherTest : public ::testing::Test {
protected:
    // Key and mask keep their defaults, which select no test, so an enabled preset added here
    // matches whatever key is asked.
    void addPreset(const std::string& name, const std::string& material, bool enabled = true) {
        PresetDrawCall preset;
        preset.enabled = enabled;
        preset.materialPresetName = material;
        matcher.drawCallLibrary[name] = preset;
    }
    void addMaterial(const std::string& name, float scale) {
        PresetMaterial material;
        material.lightScale = scale;
        library[name] = material;
    }
    std::vector<uint32_t> match(const DrawCallKey& key) {
        // The matcher returns a reference to its own list; copying it lets a test compare the
        // result without depending on later match calls.
        const std::vector<uint32_t>& indices = matcher.match(key, library);
        return {indices.begin(), indices.end()};
    }

    PresetMatcher matcher;
    MaterialLibrary library;
};

TEST_F(PresetMatcherTest, PresetNameOrderSharedCopiesAndSkippedPresets) {
    addMaterial("M1", 1.0f);
    addMaterial("M2", 2.0f);
    addPreset("P1", "M2");
    addPreset("P2", "M1");
    addPreset("P3", "M2");                  // the same material again
    addPreset("P4", "missing");             // names no material
    addPreset("P5", "M1", false);           // disabled
    // P1 copies M2 to index 0, P2 copies M1 to index 1, and P3 reuses index 0. P4 and P5 add
    // nothing, so five presets give three indices and two copies.
    EXPECT_EQ(match(hashes({1})), (std::vector<uint32_t>{0, 1, 0}));
    ASSERT_EQ(matcher.materials.size(), 2u);
    EXPECT_EQ(matcher.materials[0].lightScale, 2.0f);  // M2, copied first
    EXPECT_EQ(matcher.materials[1].lightScale, 1.0f);

    // Another key shares the copies.
    EXPECT_EQ(match(hashes({2})), (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(matcher.materials.size(), 2u);
    EXPECT_EQ(matcher.matchedKeyHashes.size(), 2u);
}

TEST_F(PresetMatcherTest, AnswersForAKeyNeverChangeOnceMatched) {
    // An empty answer is remembered too, which is why the preset added below does not change it.
    EXPECT_TRUE(match(hashes({1})).empty());
    EXPECT_TRUE(matcher.matchedKeyHashes.at(drawCallKeyHash(hashes({1}))));
    addMaterial("M", 1.0f);
    addPreset("P", "M");
    library["M"].lightScale = 5.0f;
    EXPECT_TRUE(match(hashes({1})).empty());
    // A key not asked before does see the preset, and the material is copied at this point, with
    // the 5.0 set just above.
    EXPECT_EQ(match(hashes({3})), (std::vector<uint32_t>{0}));
    library["M"].lightScale = 6.0f;  // the copy is independent of the library
    EXPECT_EQ(matcher.materials[0].lightScale, 5.0f);
}

TEST(DrawCallLibraryPanels, HandOverStagesTheKeyAndBringsTheWindowForward) {
    DrawCallLibraryPanel panel;
    EXPECT_STREQ(panel.windowName, "Draw call library");
    EXPECT_STREQ(panel.newPresetNameText, "New preset name");
    EXPECT_TRUE(panel.editedPreset.enabled);
    EXPECT_FALSE(panel.opened);

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(640, 480);
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int width, height;
    // There is no renderer backend to build the font atlas, and NewFrame requires it to be built.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // Leaves the ImGui frame open on return, so that openWithDrawCall runs inside it; the test
    // ends the frame itself.
    auto frame = [&](bool withLibrary) {
        ImGui::NewFrame();
        if (withLibrary) {
            // Starts the window collapsed, so the hand-over has something visible to undo.
            ImGui::SetNextWindowCollapsed(true, ImGuiCond_Once);
            ImGui::Begin("Draw call library");
            ImGui::End();
        }
        ImGui::Begin("Other");
        ImGui::End();
    };

    // No such window: only the edited preset and the flag change.
    frame(false);
    panel.editedPreset.materialPresetName = "kept";
    const DrawCallKey first = {{7, 0, 9}, 1, 2, 3, 4, 5};
    panel.openWithDrawCall(first);
    EXPECT_EQ(ImGui::FindWindowByName("Draw call library"), nullptr);
    EXPECT_EQ(GImGui->NavWindow, ImGui::FindWindowByName("Other"));
    ImGui::EndFrame();
    EXPECT_TRUE(panel.opened);
    EXPECT_EQ(panel.editedPreset.key, first);
    // Every mask bit is set, so a staged preset begins with all the tests on and demands exact
    // state words.
    EXPECT_EQ(panel.editedPreset.mask, (DrawCallMask{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~0ull}));
    EXPECT_EQ(panel.editedPreset.materialPresetName, "kept");
    EXPECT_FALSE(panel.editedPreset.matches(first));  // a 0 slot before a non-zero one

    frame(true);
    ImGuiWindow* library = ImGui::FindWindowByName("Draw call library");
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->Collapsed);
    // Its used slots have no gap, so unlike the first key it matches itself under the full mask.
    const DrawCallKey second = {{7, 8}, 1, 2, 3, 4, 5};
    panel.openWithDrawCall(second);
    EXPECT_FALSE(library->Collapsed);
    EXPECT_EQ(GImGui->NavWindow, library);
    ImGui::EndFrame();
    EXPECT_EQ(panel.editedPreset.key, second);
    EXPECT_TRUE(panel.editedPreset.matches(second));
    // The current context is a global, so it is removed before another test can find it.
    ImGui::DestroyContext();
}

}  // namespace
}  // namespace dravix
