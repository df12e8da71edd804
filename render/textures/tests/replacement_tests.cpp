// Replacement rules and names, and the replacement state of the texture table: bindings, reference
// counts and the memory budget.
#include <gtest/gtest.h>

#include <memory>

#include "render/textures/replacement_map.h"
#include "render/textures/texture_map.h"

namespace glimra {
namespace {

TEST(ReplacementMap, RulesResolveAutoEntriesLastMatchWins) {
    ReplacementMap map;
    ReplacementTexture ui;
    ui.path = "ui/menu/title";
    ReplacementTexture hud;
    hud.path = "hud/clock";
    // With no rules yet, Auto falls through to the map's default, Stream.
    EXPECT_EQ(map.resolveOperation(ui, ReplacementOperation::Auto), ReplacementOperation::Stream);
    EXPECT_EQ(map.resolveOperation(hud, ReplacementOperation::Auto), ReplacementOperation::Stream);
    // "ui/menu/title" matches both rules and takes the later one, Preload; "hud/clock" matches
    // only "*" and gets Stall.
    map.operationRules = {{"*", ReplacementOperation::Stall}, {"ui/*", ReplacementOperation::Preload}};
    EXPECT_EQ(map.resolveOperation(ui, ReplacementOperation::Auto), ReplacementOperation::Preload);
    EXPECT_EQ(map.resolveOperation(hud, ReplacementOperation::Auto), ReplacementOperation::Stall);
    EXPECT_EQ(map.resolveOperation(ui, ReplacementOperation::Stream), ReplacementOperation::Stream);
    EXPECT_EQ(map.resolveShift(hud, ReplacementShift::Auto), ReplacementShift::Half);
    map.shiftRules = {{"hud/*", ReplacementShift::None}};
    EXPECT_EQ(map.resolveShift(hud, ReplacementShift::Auto), ReplacementShift::None);
}

TEST(ReplacementMap, WildcardsAndNames) {
    // The cases cover the edges of the matcher: '*' may stand for nothing, '?' needs exactly one
    // character, and the pattern has to reach the end of the path, so "*.png" refuses "x.pngx".
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"a?c", "abc", true}, {"a?c", "ac", false},  {"*", "", true},          {"**", "", true},
        {"?", "", false},     {"a*c", "abbbc", true}, {"a*c", "abbbd", false}, {"*b*", "abc", true},
        {"A?c", "abc", false}, {"ui/*", "ui/", true}, {"*.png", "x.pngx", false},
    };
    for (const Case& c : cases) EXPECT_EQ(wildcardMatch(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
    EXPECT_EQ(removeKnownExtension("Menu/Title.PNG"), "Menu/Title");
    EXPECT_EQ(removeKnownExtension("a.dds"), "a");
    EXPECT_EQ(removeKnownExtension("a.bmp"), "a.bmp");
    // The name is always 16 digits, zero-padded and in lower case.
    EXPECT_EQ(hashToReplacementName(0xABCDEF), "0000000000abcdef");
}

TEST(ReplacementMap, EntriesAreKeyedByTheirHashText) {
    ReplacementMap map;
    ReplacementTexture entry;
    entry.path = "a";
    entry.hashText = "00000000000000ff";
    EXPECT_EQ(map.addReplacement(entry), 0u);
    entry.path = "b";
    // The same hash text replaces the entry in place, so the position stays 0 and the path becomes
    // "b".
    EXPECT_EQ(map.addReplacement(entry), 0u);
    EXPECT_EQ(map.getReplacement(0xFF).path, "b");
    // An unknown hash gives a default-made entry, whose operation is Auto, rather than an error.
    EXPECT_EQ(map.getReplacement(0x1).operation, ReplacementOperation::Auto);
}

// Carries only sizes and a memory figure, with no device texture behind it, so the table can be
// tested without a device.
std::unique_ptr<CachedTexture> sized(uint32_t width, uint32_t height, uint64_t memory = 0) {
    auto texture = std::make_unique<CachedTexture>();
    texture->width = width;
    texture->height = height;
    texture->mipmaps = 1;
    texture->memorySize = memory;
    return texture;
}

TEST(ReplacementState, TheBudgetDropsTheLongestIdleFirst) {
    constexpr uint64_t MiB = 1 << 20;
    TextureMap map;
    // Three textures of 60 MiB make 180, so the budget of 100 can be met only by dropping two.
    map.memoryBudget = 100 * MiB;
    CachedTexture* t[3];
    for (uint32_t i = 0; i < 3; i++) {
        map.add(i + 1, 0, sized(8, 8));
        t[i] = map.registerLoadedReplacement(0, "t" + std::to_string(i), sized(32, 32, 60 * MiB));
        // The last argument makes the binding hold a reference, which keeps the texture from being
        // idle while it is bound.
        ASSERT_TRUE(map.setReplacement(i + 1, t[i], ReplacementShift::None, true));
    }
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(map.evict(1000, evicted));  // releases T1, T2, T3 in use-list order
    // The most recently released texture is at the front, so dropping starts from the other end.
    EXPECT_EQ(map.idleTextures.front(), t[2]);
    map.enforceReplacementBudget();
    // Dropping "t0" leaves 120 MiB, still over 100; dropping "t1" leaves 60 and ends the work with
    // "t2" kept.
    EXPECT_EQ(map.cachedMemory, 60 * MiB);
    ASSERT_EQ(map.loadedTextures.size(), 1u);
    EXPECT_EQ(map.loadedTextures.begin()->second.path, "t2");
}

TEST(ReplacementState, ABoundPreloadReplacementIsNeverDropped) {
    TextureMap map;
    map.memoryBudget = 10;
    map.add(1, 0, sized(8, 8));
    CachedTexture* preload = map.registerLoadedReplacement(0, "p", sized(16, 16, 100));
    ASSERT_TRUE(map.setReplacement(1, preload, ReplacementShift::Half, false));  // no reference
    map.enforceReplacementBudget();
    // The texture takes 100 bytes against a budget of 10 and holds no reference, yet it stays
    // because it was never put on the idle list.
    EXPECT_EQ(map.loadedTextures.size(), 1u);
    EXPECT_EQ(map.cachedMemory, 100u);
    TextureLookup lookup;
    ASSERT_TRUE(map.useTexture(1, 0, lookup));
    EXPECT_TRUE(lookup.replaced);
    EXPECT_EQ(lookup.scale[0], 2.0f);
}

TEST(ReplacementState, RebindingOnlyChangesTheShiftBit) {
    TextureMap map;
    map.add(1, 0, sized(8, 8));
    CachedTexture* r = map.registerLoadedReplacement(0, "r", sized(16, 16, 1));
    ASSERT_TRUE(map.setReplacement(1, r, ReplacementShift::None, true));
    EXPECT_EQ(map.loadedTextures.begin()->second.references, 1);
    // Binding the same texture again must not add a reference. A count of 2 for one binding would
    // stay above zero after that binding is released, and the texture could never become idle.
    ASSERT_TRUE(map.setReplacement(1, r, ReplacementShift::Half, true));
    // Index 0 is the slot of hash 1, the only texture added.
    EXPECT_TRUE(map.replacementShiftedHalf[0]);
    EXPECT_EQ(map.loadedTextures.begin()->second.references, 1);
    EXPECT_FALSE(map.setReplacement(99, r, ReplacementShift::Half, true));  // no texture for the hash
}

}  // namespace
}  // namespace glimra
