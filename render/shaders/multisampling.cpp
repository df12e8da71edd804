/*
 * Turns a sample count into a set of sample positions and builds the pipelines that depend on it.
 * A MultisampleSetup goes to setupMultisamplingPipelines, which empties the affected pipeline
 * slots, stores the setup and recreates the layouts. buildMultisamplingPipeline later reads those
 * stored members to make one pipeline at a time, so the set-up has to run first. Two setups are
 * stored: the current one, and the last with 2, 4 or 8 samples, which serves the pipelines that
 * exist only for multisampling.
 */
#include "render/shaders/multisampling.h"

#include <cstdio>

#include "render/shaders/core_descriptor_sets.h"
#include "render/shaders/descriptor_sets.h"
#include "render/shaders/shader_library.h"

namespace glimra {

using namespace shader_library_detail;

// Converts the stored form to the render interface's own. All 16 positions are copied whatever the
// sample count, and the integer flag becomes a bool, with any nonzero value meaning enabled.
RenderMultisampling MultisampleSetup::toRender() const {
    RenderMultisampling result;
    result.sampleCount = sampleCount;
    for (uint32_t i = 0; i < 16; i++) {
        result.sampleLocations[i] = sampleLocations[i];
    }
    result.sampleLocationsEnabled = sampleLocationsEnabled != 0;
    return result;
}

// Chooses the sample count together with its positions. For a count of 4 with support, the flag is
// 1 and the first four positions are (3,1), (7,3), (1,5) and (5,7).
MultisampleSetup makeMultisampleSetup(uint32_t sampleCount, bool sampleLocationsSupported) {
    MultisampleSetup setup;
    // Without support for custom positions the requested count is ignored and the default setup
    // returned, so callers must read the count from the result and not from what they asked for.
    if (!sampleLocationsSupported) {
        return setup;
    }
    setup.sampleCount = sampleCount;
    // A single sample keeps the flag and the positions at their defaults.
    if (sampleCount <= 1) {
        return setup;
    }
    setup.sampleLocationsEnabled = 1;
    // Every position lies right of and below the pixel centre.
    static const RenderSampleLocation k2[2] = {{2, 2}, {6, 6}};
    static const RenderSampleLocation k4[4] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    static const RenderSampleLocation k8[8] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    // The tables hold exactly as many entries as their count, so the pointer and the loop bound
    // below must agree. A count without a table gives null, which stops the loop before it reads
    // anything.
    const RenderSampleLocation* positions = sampleCount == 2 ? k2 : sampleCount == 4 ? k4 : sampleCount == 8 ? k8 : nullptr;
    for (uint32_t i = 0; positions != nullptr && i < sampleCount; i++) {
        setup.sampleLocations[i] = positions[i];
    }
    return setup;
}

namespace {

// Picks the shader variant for a sample count. Whatever is neither 2 nor 4 falls through to the
// third role, so the count is expected to be one of 2, 4 and 8.
ShaderRole perSampleCount(uint32_t samples, ShaderRole two, ShaderRole four, ShaderRole eight) {
    return samples == 2 ? two : samples == 4 ? four : eight;
}

// Makes a full-screen draw replace the target's depth. The test is enabled because depth is not
// written while it is off, and ALWAYS lets each fragment pass whatever depth was there before.
void writeDepthAlways(RenderGraphicsPipelineDesc& desc) {
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
}

}  // namespace

// May be called again when the sample count changes. The order matters: pipelines are dropped,
// then the setup is stored, then the layouts are replaced.
void ShaderLibrary::setupMultisamplingPipelines(RenderInterface* renderInterface, RenderDevice* renderDevice,
                                                const MultisampleSetup& setup) {
    // After the common set-up the device is already known, and threads building common
    // pipelines meanwhile read it: left alone.
    if (!commonReady) {
        device = renderDevice;
        shaderFormat = renderInterface->getCapabilities().shaderFormat;
    }
    const uint32_t n = setup.sampleCount;
    // Only these counts have shader variants for the multisample-only pipelines. Other counts, 1
    // included, leave that group and its layout as they are.
    const bool withMultisampleOnly = n == 2 || n == 4 || n == 8;
    constexpr RenderShaderStageFlags kPixel = RenderShaderStageFlag::PIXEL;
    constexpr RenderShaderStageFlags kCompute = RenderShaderStageFlag::COMPUTE;

    // Builds one pipeline layout. A set's place in the list gives its set number, so reordering a
    // list breaks the match with the shaders' bindings. A pushSize of 0 adds no push-constant
    // range, and member is the name handed on to createLayout.
    auto makeLayout = [&](const char* member, uint32_t pushSize, RenderShaderStageFlags stages,
                          std::initializer_list<const RangedDescriptorSet*> sets) {
        PipelineLayoutBuilder builder;
        builder.begin(false, false);
        if (pushSize > 0) {
            builder.addPushConstant(0, 0, 0, pushSize, stages);
        }
        for (const RangedDescriptorSet* set : sets) {
            builder.addDescriptorSet(*set);
        }
        builder.end();
        return createLayout(device, builder.desc, member);
    };

    // The pipelines go before the layouts they were built with. Another sample count keeps the
    // multisample-only pipelines of the last 2, 4 or 8 sample set-up.
    const uint32_t firstDropped = static_cast<uint32_t>(kFirstMultisamplingPipeline);
    // The end is exclusive. With 4 samples the loop runs to Count and empties both groups, while
    // with 1 sample it stops before the first multisample-only pipeline. This relies on that group
    // being the last in the enumeration.
    const uint32_t endDropped =
        static_cast<uint32_t>(withMultisampleOnly ? LibraryPipeline::Count : kFirstMultisampleOnlyPipeline);
    for (uint32_t i = firstDropped; i < endDropped; i++) {
        // Each slot is locked on its own, and both fields change under that lock, so a thread
        // holding it finds them either both old or both cleared. The mutex supplies the ordering,
        // which is why the store can be relaxed.
        std::lock_guard<std::mutex> lock(slots[i].mutex);
        slots[i].attempted.store(false, std::memory_order_relaxed);
        slots[i].pipeline.reset();
    }
    multisampling = setup;
    multisamplingReady = true;
    if (withMultisampleOnly) {
        // A separate copy, so that a later one-sample set-up does not alter the count these
        // pipelines were made for. After 4 and then 1, multisampling holds 1 and multisampleOnly
        // still holds 4.
        multisampleOnly = setup;
        multisampleOnlyReady = true;
    }

    {
        TemporaryTargetDescriptorSet set;
        // The push-constant size, here 8 bytes, and the stage flags are part of the layout and
        // must match what the shader declares.
        fbChangesDrawColorLayout = makeLayout("fbChangesDrawColorLayout", 8, kPixel, {&set});
        fbChangesDrawDepthLayout = makeLayout("fbChangesDrawDepthLayout", 8, kPixel, {&set});
    }
    {
        TileCopyDescriptorSet set;
        renderTargetCopyLayout = makeLayout("renderTargetCopyLayout", 4, kPixel, {&set});
        renderTargetCopyMultisampledLayout = makeLayout("renderTargetCopyMultisampledLayout", 4, kPixel, {&set});
        renderTargetCopyDepthLayout = makeLayout("renderTargetCopyDepthLayout", 4, kPixel, {&set});
        renderTargetCopyDepthMultisampledLayout =
            makeLayout("renderTargetCopyDepthMultisampledLayout", 4, kPixel, {&set});
    }
    {
        PostProcessDescriptorSet set(this);
        postProcessLayout = makeLayout("postProcessLayout", 0, kPixel, {&set});
    }
    // The ray-tracing composite over the four raster sets.
    {
        const RenderDeviceCapabilities& caps = device->getCapabilities();
        // Both texture arrays take this one size. With descriptor indexing it is 0 and each
        // declares the boundless 8192 textures; otherwise each declares exactly arraySize.
        const uint32_t arraySize = textureArraySizeFor(caps);
        RasterDescriptorSet rasterSet(this, caps.raytracing);
        TextureArrayDescriptorSet textures(nullptr, 0, arraySize);
        TextureArrayDescriptorSet tmem(nullptr, 0, arraySize);
        ConstantsDescriptorSet constants;
        // The list follows the raster numbering: raster set 0, textures 1, texture memory 2 and
        // constants 3. The layout is made without ray tracing too, in which case the raster set
        // has no acceleration-structure range.
        raytracingCompositeLayout =
            makeLayout("raytracingCompositeLayout", 0, kPixel, {&rasterSet, &textures, &tmem, &constants});
    }
    {
        FramebufferRendererUploadSet uploadSet;
        ConstantsDescriptorSet constants;
        // The constants are set 1 here, not 3 as in the raster pipelines, because the number comes
        // from the position in this list.
        rspVertexTestZLayout = makeLayout("rspVertexTestZLayout", 40, kCompute, {&uploadSet, &constants});
        rspVertexTestZMultisampledLayout =
            makeLayout("rspVertexTestZMultisampledLayout", 40, kCompute, {&uploadSet, &constants});
    }
    // For other counts the former layout stays, along with the pipeline built from it that the
    // loop above left in its slot.
    if (withMultisampleOnly) {
        TileCopyDescriptorSet set;
        textureCopyMultisampledLayout = makeLayout("textureCopyMultisampledLayout", 16, kPixel, {&set});
    }
}

// Builds a single pipeline from the stored setups and layouts, changing no member itself. A value
// that belongs to neither group gives null.
std::unique_ptr<RenderPipeline> ShaderLibrary::buildMultisamplingPipeline(LibraryPipeline which) const {
    // Compares enumeration values, so a new multisample-only pipeline has to be placed after
    // kFirstMultisampleOnlyPipeline to get the right setup.
    const bool multisampleOnlyPipeline = which >= kFirstMultisampleOnlyPipeline;
    const MultisampleSetup& setup = multisampleOnlyPipeline ? multisampleOnly : multisampling;
    const uint32_t n = setup.sampleCount;
    const RenderMultisampling setupSamples = setup.toRender();
    // Left at its defaults for the copies that do not draw with the setup's samples.
    const RenderMultisampling oneSample;

    // Shared path of the full-screen pipelines. The description holds a bare pointer to the
    // shader, so ps has to live until createGraphics returns; it is freed when the lambda ends.
    auto graphics = [&](const RenderPipelineLayout* layout, ShaderRole role, const char* name,
                        const RenderMultisampling& samples, bool blend, bool depth) {
        std::unique_ptr<RenderShader> ps = createShader(device, shaderFormat, role, name);
        RenderGraphicsPipelineDesc desc = fullScreenDesc(layout, ps.get(), colorTargetFormat());
        desc.multisampling = samples;
        if (blend) {
            alphaBlend(desc.renderTargetBlend[0]);
        } else {
            disableBlend(desc.renderTargetBlend[0]);
        }
        if (depth) {
            writeDepthAlways(desc);
        }
        return createGraphics(device, desc, name);
    };
    auto compute = [&](const RenderPipelineLayout* layout, ShaderRole role, const char* name) {
        std::unique_ptr<RenderShader> cs = createShader(device, shaderFormat, role, name);
        return createCompute(device, layout, cs.get(), role, name);
    };

    switch (which) {
        case LibraryPipeline::FbChangesDrawColor:
            return graphics(fbChangesDrawColorLayout.get(), ShaderRole::FbChangesDrawColor, "fbChangesDrawColor",
                            setupSamples, false, false);
        case LibraryPipeline::FbChangesDrawDepth:
            return graphics(fbChangesDrawDepthLayout.get(), ShaderRole::FbChangesDrawDepth, "fbChangesDrawDepth",
                            setupSamples, false, true);
        case LibraryPipeline::RenderTargetCopy:
            return graphics(renderTargetCopyLayout.get(), ShaderRole::RenderTargetCopy, "renderTargetCopy", oneSample,
                            false, false);
        case LibraryPipeline::RenderTargetCopyDepth:
            return graphics(renderTargetCopyDepthLayout.get(), ShaderRole::RenderTargetCopyDepth,
                            "renderTargetCopyDepth", oneSample, false, true);
        // Blended over what the target already holds, as is the ray-tracing composite below,
        // whereas the copies and the change draws overwrite it.
        case LibraryPipeline::PostProcess:
            return graphics(postProcessLayout.get(), ShaderRole::PostProcess, "postProcess", setupSamples, true,
                            false);
        case LibraryPipeline::RaytracingComposite:
            return graphics(raytracingCompositeLayout.get(), ShaderRole::RaytracingComposite, "raytracingComposite",
                            setupSamples, true, false);
        case LibraryPipeline::RspVertexTestZ:
            return compute(rspVertexTestZLayout.get(), ShaderRole::RspVertexTestZ, "rspVertexTestZ");
        case LibraryPipeline::RspVertexTestZMultisampled:
            return compute(rspVertexTestZMultisampledLayout.get(), ShaderRole::RspVertexTestZMultisampled,
                           "rspVertexTestZMultisampled");
        // The multisampled copies are built with the single-sample copy layouts, as they always were.
        case LibraryPipeline::RenderTargetCopyMultisampled:
            return graphics(renderTargetCopyLayout.get(),
                            perSampleCount(n, ShaderRole::RenderTargetCopyMS2, ShaderRole::RenderTargetCopyMS4,
                                           ShaderRole::RenderTargetCopyMS8),
                            "renderTargetCopyMultisampled", setupSamples, false, false);
        case LibraryPipeline::RenderTargetCopyDepthMultisampled:
            return graphics(renderTargetCopyDepthLayout.get(),
                            perSampleCount(n, ShaderRole::RenderTargetCopyDepthMS2,
                                           ShaderRole::RenderTargetCopyDepthMS4, ShaderRole::RenderTargetCopyDepthMS8),
                            "renderTargetCopyDepthMultisampled", setupSamples, false, true);
        // The count selects the shader variant, but the pipeline itself draws with one sample. As
        // n comes from multisampleOnly here, a set-up with 4 samples followed by one with 1 still
        // selects the MS4 role.
        case LibraryPipeline::TextureCopyMultisampled:
            return graphics(textureCopyMultisampledLayout.get(),
                            perSampleCount(n, ShaderRole::TextureCopyMS2, ShaderRole::TextureCopyMS4,
                                           ShaderRole::TextureCopyMS8),
                            "textureCopyMultisampled", oneSample, false, false);
        default:
            return nullptr;
    }
}

}  // namespace glimra
