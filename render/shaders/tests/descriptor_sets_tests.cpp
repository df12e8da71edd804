// Descriptor-set shapes and the pipeline-layout builder, built as layout descriptions only.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/rhi/null/null_backend.h"
#include "render/shaders/descriptor_sets.h"
#include "render/shaders/shader_library.h"

namespace glimra {
namespace {

// Bindings in range order; the index of a range is its position because every count is 1.
std::vector<uint32_t> bindingsOf(const RangedDescriptorSet& set) {
    std::vector<uint32_t> bindings;
    for (uint32_t i = 0; i < set.desc.descriptorRangesCount; i++) bindings.push_back(set.desc.descriptorRanges[i].binding);
    return bindings;
}

// A range's index is its position in the set, while its binding is the number it declares. The
// flag removes one range, so indices after it drop by one but bindings stay put: texture67 keeps
// binding 67 and sits at index 66 with ray tracing, 65 without.
TEST(RasterDescriptorSet, RayTracingAddsTheAccelerationStructureRangeAndShiftsLaterIndices) {
    ShaderLibrary library(false, false);
    RasterDescriptorSet withRt(&library, true);
    RasterDescriptorSet withoutRt(&library, false);

    // Bindings start at 1 here, so in the ray tracing form an index is its binding minus one: the
    // first linear sampler has binding 7 and index 6.
    EXPECT_EQ(withRt.FrParams, 0u);
    EXPECT_EQ(withRt.gLinearWrapWrapSampler, 6u);
    EXPECT_EQ(withRt.gNearestClampClampSampler, 23u);
    EXPECT_EQ(withRt.RtParams, 24u);
    EXPECT_EQ(withRt.accelerationStructure, 25u);
    EXPECT_EQ(withRt.texture67, 66u);
    EXPECT_EQ(withRt.desc.descriptorRangesCount, 67u);
    EXPECT_EQ(withRt.desc.descriptorRanges[25].type, RenderDescriptorRangeType::ACCELERATION_STRUCTURE);

    EXPECT_EQ(withoutRt.desc.descriptorRangesCount, 66u);
    // Zero is also the index of FrParams, so this value cannot tell whether the range exists. Code
    // using the set has to go by the flag it was built with.
    EXPECT_EQ(withoutRt.accelerationStructure, 0u);
    EXPECT_EQ(withoutRt.RtParams, 24u);
    EXPECT_EQ(withoutRt.byteAddressBuffers[0], 25u);
    EXPECT_EQ(withoutRt.gDepth, withRt.gDepth - 1);
    EXPECT_EQ(withoutRt.texture67, 65u);

    // Bindings 1 to 67 without 26 make the 66 expected entries. The gap has to stay, as closing it
    // would renumber every later binding.
    std::vector<uint32_t> expected;
    for (uint32_t b = 1; b <= 67; b++) {
        if (b != 26) expected.push_back(b);
    }
    EXPECT_EQ(bindingsOf(withoutRt), expected);
    EXPECT_FALSE(withoutRt.desc.lastRangeIsBoundless);
    // Built without a device, the object holds only the description and has no set behind it.
    EXPECT_EQ(withoutRt.get(), nullptr);
}

TEST(RasterDescriptorSet, SamplerBlocksBindTheFirstNineOfEachGroup) {
    std::unique_ptr<RenderInterface> renderInterface = MakeNullInterface();
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    ShaderLibrary library(false, false);
    library.createSamplerGroup(device.get(), library.linearSamplers, RenderFilter::LINEAR, true);
    library.createSamplerGroup(device.get(), library.nearestSamplers, RenderFilter::NEAREST, false);
    RasterDescriptorSet set(&library, false);
    // The two groups are adjacent: linear takes bindings 7 to 15 and nearest 16 to 24, at indices
    // 6 to 14 and 15 to 23.
    for (uint32_t i = 0; i < 9; i++) {
        const RenderDescriptorRange& linear = set.ranges[set.gLinearWrapWrapSampler + i];
        const RenderDescriptorRange& nearest = set.ranges[set.gNearestWrapWrapSampler + i];
        EXPECT_EQ(linear.binding, 7 + i);
        EXPECT_EQ(linear.type, RenderDescriptorRangeType::SAMPLER);
        // This has to stop the test on failure, because the next check reads through the pointer.
        ASSERT_NE(linear.immutableSampler, nullptr);
        EXPECT_EQ(linear.immutableSampler[0], library.linearSamplers.sampler(i));
        EXPECT_EQ(nearest.binding, 16 + i);
        EXPECT_EQ(nearest.immutableSampler[0], library.nearestSamplers.sampler(i));
    }
}

TEST(TextureArrayDescriptorSet, BoundlessDeclares8192AndTheReducedFormItsFixedCount) {
    TextureArrayDescriptorSet boundless(nullptr, 0);
    ASSERT_EQ(boundless.desc.descriptorRangesCount, 1u);
    EXPECT_EQ(boundless.desc.descriptorRanges[0].count, 8192u);
    EXPECT_EQ(boundless.desc.descriptorRanges[0].binding, 0u);
    EXPECT_TRUE(boundless.desc.lastRangeIsBoundless);
    EXPECT_EQ(boundless.desc.boundlessRangeSize, 0u);

    // The second argument sets only boundlessRangeSize. A non-zero third argument, as in the
    // reduced set below, replaces the 8192 count and turns the boundless flag off.
    TextureArrayDescriptorSet sized(nullptr, 300);
    EXPECT_EQ(sized.desc.boundlessRangeSize, 300u);

    TextureArrayDescriptorSet reduced(nullptr, 0, 32);
    EXPECT_EQ(reduced.desc.descriptorRanges[0].count, 32u);
    EXPECT_FALSE(reduced.desc.lastRangeIsBoundless);
}

TEST(TextureArrayDescriptorSet, ReducedSizeFitsTheRasterLayoutInThePerStageLimits) {
    // Both limits are shared by two arrays, and the tighter one decides. In the first row sampled
    // images would allow (128 - 3) / 2 = 62, so the 38 from resources wins and drops to 32. In the
    // fourth, (53 - 52) / 2 is 0 in integer division.
    struct Case {
        uint32_t resources, sampledImages, expected;
    } cases[] = {
        {128, 128, 32},        // the software device: (128 - 52) / 2 = 38 -> 32
        {128, 40, 16},         // sampled images bind first: (40 - 3) / 2 = 18 -> 16
        {52, 128, 0},          // nothing left beside the fixed resources
        {53, 128, 0},          // half a texture per array is none
        {1u << 20, 1u << 20, 8192},  // never more than the boundless array
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reducedTextureArraySize(c.resources, c.sampledImages), c.expected)
            << c.resources << " resources, " << c.sampledImages << " sampled images";
    }
    RenderDeviceCapabilities caps;
    caps.descriptorIndexing = true;
    // This zero comes with descriptor indexing being available, unlike the zeros in the table,
    // which mean that no texture fits.
    EXPECT_EQ(textureArraySizeFor(caps), 0u);
    caps.descriptorIndexing = false;
    EXPECT_EQ(textureArraySizeFor(caps), 32u);
}

TEST(PipelineLayoutBuilder, SetIndicesFollowTheOrderAndARepeatedDescriptionIsTwoSets) {
    ShaderLibrary library(false, false);
    RasterDescriptorSet raster(&library, false);
    TextureArrayDescriptorSet textures(nullptr, 0);
    ConstantsDescriptorSet constants;
    PipelineLayoutBuilder builder;
    builder.begin();
    // Push constant ranges and descriptor sets are counted separately, so this call and the first
    // addDescriptorSet both return 0.
    EXPECT_EQ(builder.addPushConstant(0, 0, 0, 32, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL), 0u);
    EXPECT_EQ(builder.addDescriptorSet(raster), 0u);
    EXPECT_EQ(builder.addDescriptorSet(textures), 1u);
    EXPECT_EQ(builder.addDescriptorSet(textures), 2u);
    EXPECT_EQ(builder.addDescriptorSet(constants), 3u);
    builder.end();

    ASSERT_EQ(builder.desc.descriptorSetDescsCount, 4u);
    EXPECT_EQ(builder.desc.pushConstantRangesCount, 1u);
    EXPECT_EQ(builder.desc.pushConstantRanges[0].size, 32u);
    // The ranges of all sets lie end to end in one array. The raster set without ray tracing fills
    // 0 to 65, the texture array takes 66 and its repeat gets its own entry at 67.
    EXPECT_EQ(builder.desc.descriptorSetDescs[1].descriptorRanges, builder.ranges.data() + 66);
    EXPECT_EQ(builder.desc.descriptorSetDescs[2].descriptorRanges, builder.ranges.data() + 67);
    EXPECT_EQ(builder.desc.descriptorSetDescs[2].descriptorRanges[0].count, 8192u);
    EXPECT_TRUE(builder.desc.descriptorSetDescs[2].lastRangeIsBoundless);
    EXPECT_EQ(builder.desc.descriptorSetDescs[3].descriptorRanges[2].binding, 2u);

    // Reused after another begin: nothing of the first pass remains.
    builder.begin();
    builder.end();
    EXPECT_EQ(builder.desc.descriptorSetDescsCount, 0u);
    // With no ranges added, the pointer is null, so the count has to be checked before it is read.
    EXPECT_EQ(builder.desc.pushConstantRanges, nullptr);
}

TEST(PipelineLayoutBuilder, SamplerCopiesStayValidWhileTheBuilderGrows) {
    std::unique_ptr<RenderInterface> renderInterface = MakeNullInterface();
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    ShaderLibrary library(false, false);
    library.createSamplerGroup(device.get(), library.linearSamplers, RenderFilter::LINEAR, true);
    library.createSamplerGroup(device.get(), library.nearestSamplers, RenderFilter::NEAREST, false);

    PipelineLayoutBuilder builder;
    builder.begin();
    {
        // The set goes away before the layout is used: the builder must hold its own copies.
        TextureFilterDescriptorSet filterSet(&library);
        builder.addDescriptorSet(filterSet);
    }
    // The filter set was added first, so its ranges start at 0 in the builder. The address kept
    // here is that of the builder's own copy of the sampler pointer.
    const RenderSampler** firstCopy = builder.ranges[2].immutableSampler;
    // Forty raster sets add 2640 ranges and 720 sampler pointers, enough to make growing storage
    // move. Each set is also destroyed at the end of its pass.
    for (int i = 0; i < 40; i++) {
        RasterDescriptorSet raster(&library, false);
        builder.addDescriptorSet(raster);
    }
    builder.end();
    // Compared before anything is read through firstCopy: had the copies moved, the old address
    // would dangle and the next line would read freed memory.
    ASSERT_EQ(builder.desc.descriptorSetDescs[0].descriptorRanges[2].immutableSampler, firstCopy);
    EXPECT_EQ(firstCopy[0], library.nearestSamplers.clampClamp.get());
    // Set 0 is the filter set, so 40 is the last raster set, and range 6 is its first linear
    // sampler.
    EXPECT_EQ(builder.desc.descriptorSetDescs[40].descriptorRanges[6].immutableSampler[0],
              library.linearSamplers.wrapWrap.get());
}

TEST(RangedDescriptorSet, WithADeviceTheSetIsCreatedFromTheDescription) {
    std::unique_ptr<RenderInterface> renderInterface = MakeNullInterface();
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    TextureDecodeDescriptorSet set(device.get());
    ASSERT_NE(set.get(), nullptr);
    EXPECT_EQ(set.TMEM, 0u);
    EXPECT_EQ(set.RGBA32, 1u);
    EXPECT_EQ(set.descriptorCount, 2u);
    EXPECT_EQ(set.ranges[1].type, RenderDescriptorRangeType::READ_WRITE_TEXTURE);
}

}  // namespace
}  // namespace glimra
