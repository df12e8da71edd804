/*
 * Holds the GPU textures behind colour and depth render targets and records the commands that
 * clear, fill, copy, resolve and shrink them. Textures are made by resize, which has to come
 * before the drawing methods; framebuffers, descriptor sets and the shrunken texture are built on
 * first need and dropped together with the textures. Clears, change draws and copies set
 * needsResolve, and resolve then brings a multisampled colour texture into its single-sample twin,
 * which downsample reads. RenderTargetManager finds or creates targets by key, and
 * RenderFramebufferStorage caches framebuffers for pairs of them.
 */
#include "render/core/render_target.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <xxhash.h>

#include "render/core/framebuffer_transfer.h"
#include "render/core/gpu_resources.h"
#include "render/shaders/shader_library.h"

namespace dravix {

using namespace glimra;

// writeChanges compares a target's format with this result to tell colour from depth, so a
// target's highPrecision must not change while its textures live.
RenderFormat colorFormatFor(bool highPrecision) {
    return highPrecision ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

// Hashes the raw bytes of the key, padding included, so equal keys share a digest only when each
// byte matches; a new field must not bring in uninitialised padding.
uint64_t RenderTargetKey::digest() const { return XXH3_64bits(this, sizeof(*this)); }
uint64_t FramebufferPairKey::digest() const { return XXH3_64bits(this, sizeof(*this)); }

// Only records the settings. The first resize builds the textures whatever size it asks for,
// because texture is still null.
RenderTarget::RenderTarget(uint32_t targetAddress, uint32_t targetUsage, const MultisampleSetup& samples,
                           bool precision)
    : multisampling(samples), address(targetAddress), usage(targetUsage), highPrecision(precision) {}

RenderTarget::~RenderTarget() { releaseTextures(); }

// Each axis only grows, and the result tells whether the textures were rebuilt. A 320x240 target
// asked for 200x480 becomes 320x480 and returns true; asked for 300x200 it stays as it is and
// returns false. After true the former contents are gone, and framebuffers that
// RenderFramebufferStorage built from the former textures no longer match.
bool RenderTarget::resize(CommandListContext* context, uint32_t newWidth, uint32_t newHeight) {
    if (texture && width >= newWidth && height >= newHeight) return false;
    const uint32_t w = std::max(width, newWidth);
    const uint32_t h = std::max(height, newHeight);
    // Usage 2 selects depth, here and in copyFromTarget; other values get a colour texture.
    if (usage == 2) {
        setupDepth(context, w, h);
    } else {
        setupColor(context, w, h);
    }
    return true;
}

namespace {

// Barrier lists of the target operations, one per thread, cleared and reused.
std::vector<RenderTextureBarrier>& barrierScratch() {
    // Callers on one thread share this list, so it has to be handed to the command list before
    // anything else asks for the scratch. Clearing keeps the capacity, which spares an allocation
    // per operation.
    thread_local std::vector<RenderTextureBarrier> barriers;
    barriers.clear();
    return barriers;
}

}  // namespace

void RenderTarget::setupColor(CommandListContext* context, uint32_t newWidth, uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    // Zero equals no multiplier that downsample can use, as it works with at least 1, so the next
    // downsample builds a texture for the new size.
    downsampledTextureMultiplier = 0;
    format = colorFormatFor(highPrecision);
    // The same opaque black that clearColor writes. On Direct3D 12 a clear takes the fast path
    // only when it matches the value given at creation, so the two should change together.
    RenderClearValue clear;
    clear.format = format;
    clear.color = {0.0f, 0.0f, 0.0f, 1.0f};
    texture =
        createTexture2D(context->device, width, height, format, RenderTextureFlag::RENDER_TARGET, multisampling, &clear);
    textureView = createView2D(texture.get(), format);
    texture->setName("Render Target Color #" + std::to_string(address));
    // The single-sample twin has the same size and format. Its presence decides two things later:
    // resolve does nothing without it, and resolveByDraw draws into it instead of into the main
    // texture.
    if (multisampling.sampleCount > 1) {
        resolvedTexture = createTexture2D(context->device, width, height, format, RenderTextureFlag::RENDER_TARGET,
                                          MultisampleSetup(), &clear);
        resolvedTextureView = createView2D(resolvedTexture.get(), format);
        resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
    }
}

void RenderTarget::setupDepth(CommandListContext* context, uint32_t newWidth, uint32_t newHeight) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    downsampledTextureMultiplier = 0;
    format = depthFormat();
    RenderClearValue clear;
    clear.format = format;
    // Matches the 1.0 that clearDepth writes. No resolved twin is made for depth, so resolve
    // returns at once for such a target even when needsResolve is set.
    clear.depth = 1.0f;
    clear.stencil = 0;
    texture =
        createTexture2D(context->device, width, height, format, RenderTextureFlag::DEPTH_TARGET, multisampling, &clear);
    textureView = createView2D(texture.get(), format);
    texture->setName("Render Target Depth #" + std::to_string(address));
}

// Descriptor sets, framebuffers and views go before the textures they refer to. All of them must
// go together: the ensure methods and the lazy sets test only for null, so one left behind would
// keep pointing at a destroyed texture.
void RenderTarget::releaseTextures() {
    copySourceSet.reset();
    tileCopySourceSet.reset();
    resolveSourceSet.reset();
    downsampleSet.reset();
    readbackSet.reset();
    framebuffer.reset();
    resolvedFramebuffer.reset();
    textureView.reset();
    resolvedTextureView.reset();
    texture.reset();
    resolvedTexture.reset();
    downsampledTexture.reset();
    dummyTexture.reset();
}

// Attaches the main texture, multisampled or not, and keeps the framebuffer until releaseTextures.
// The texture must exist by now.
void RenderTarget::ensureColorFramebuffer(CommandListContext* context) {
    if (framebuffer) return;
    const RenderTexture* attachments[] = {texture.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = attachments;
    desc.colorAttachmentsCount = 1;
    framebuffer = context->device->createFramebuffer(desc);
}

// Depth is drawn with a colour attachment beside it. The dummy takes the target's size and sample
// count because attachments of one framebuffer have to agree on the sample count.
void RenderTarget::ensureDepthFramebuffer(CommandListContext* context) {
    // Tested apart from the framebuffer because the callers name the dummy in their barriers and
    // need it in either case.
    if (!dummyTexture) {
        dummyTexture = createTexture2D(context->device, width, height, colorFormatFor(highPrecision),
                                       RenderTextureFlag::RENDER_TARGET, multisampling);
        dummyTexture->setName("Render Target Dummy");
    }
    if (framebuffer) return;
    const RenderTexture* attachments[] = {dummyTexture.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = attachments;
    desc.colorAttachmentsCount = 1;
    desc.depthAttachment = texture.get();
    framebuffer = context->device->createFramebuffer(desc);
}

void RenderTarget::clearColor(CommandListContext* context) {
    ensureColorFramebuffer(context);
    RenderCommandList* list = context->commandList.get();
    // The texture has to be in its write layout before it is bound and cleared.
    const RenderTextureBarrier barrier{texture.get(), RenderTextureLayout::COLOR_WRITE};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    // The twin no longer shows what the main texture holds, so the next resolve must run.
    needsResolve = true;
}

void RenderTarget::clearDepth(CommandListContext* context) {
    ensureDepthFramebuffer(context);
    RenderCommandList* list = context->commandList.get();
    // The dummy is only bound, not cleared, but as an attachment it needs its write layout too.
    const RenderTextureBarrier barriers[] = {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                                             {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    list->setFramebuffer(framebuffer.get());
    list->clearDepthStencil(true, false, 1.0f, 0);
    needsResolve = true;
}

// Three vertices and no vertex buffer: the bound vertex shader has to make one large triangle from
// the vertex index. The caller sets framebuffer, pipeline, layout, constants and descriptor set
// first; the viewport places the picture and the scissor cuts off the rest of the triangle.
void RenderTarget::drawFullScreen(CommandListContext* context, const RenderViewport& viewport,
                                  const RenderRect& scissor) {
    RenderCommandList* list = context->commandList.get();
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->drawInstanced(3, 1, 0, 0);
}

// Draws a band of changed framebuffer pixels, given in unscaled columns and rows, into this target
// at its resolution scale. The changes must carry a descriptor set, while their texture and mask
// get a barrier only when present.
void RenderTarget::writeChanges(CommandListContext* context, const TemporaryTarget& changes, uint32_t bandWidth,
                                uint32_t rowCount, uint32_t rowStart, const ShaderLibrary* shaderLibrary) {
    const RenderPipeline* pipeline = nullptr;
    const RenderPipelineLayout* layout = nullptr;
    RenderTextureLayout ownLayout;
    const bool depth = format == depthFormat();
    // The format picks the pipeline, not the usage. A target whose format is neither colour nor
    // depth is left untouched, and needsResolve keeps its value.
    if (format == colorFormatFor(highPrecision)) {
        ensureColorFramebuffer(context);
        pipeline = shaderLibrary->pipeline(LibraryPipeline::FbChangesDrawColor);
        layout = shaderLibrary->fbChangesDrawColorLayout.get();
        ownLayout = RenderTextureLayout::COLOR_WRITE;
    } else if (depth) {
        ensureDepthFramebuffer(context);
        pipeline = shaderLibrary->pipeline(LibraryPipeline::FbChangesDrawDepth);
        layout = shaderLibrary->fbChangesDrawDepthLayout.get();
        ownLayout = RenderTextureLayout::DEPTH_WRITE;
    } else {
        return;
    }

    std::vector<RenderTextureBarrier>& barriers = barrierScratch();
    barriers.push_back({texture.get(), ownLayout});
    if (changes.texture) barriers.push_back({changes.texture.get(), RenderTextureLayout::SHADER_READ});
    if (changes.changeMask) barriers.push_back({changes.changeMask.get(), RenderTextureLayout::SHADER_READ});
    if (depth) barriers.push_back({dummyTexture.get(), RenderTextureLayout::COLOR_WRITE});
    RenderCommandList* list = context->commandList.get();
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list->setFramebuffer(framebuffer.get());

    const float sx = resolutionScale.x;
    const float sy = resolutionScale.y;
    RenderViewport viewport;
    // The smaller scale is used on both axes so that pixels stay square, and the spare room is
    // split evenly. With scales 4 and 2, 320 columns and 10 rows from row 20 give x = (4 - 2) *
    // 320 / 2 = 320, y = 40, width 640 and height 20, which is centred in 1280 columns. With 2 and
    // 3 the same band starts at y = 60 + 5 = 65 and is 20 high, centred in its 30 scaled rows.
    if (sx > sy) {
        viewport.x = (sx - sy) * float(bandWidth) / 2.0f;
        viewport.y = float(rowStart) * sy;
        viewport.width = float(bandWidth) * sy;
        viewport.height = float(rowCount) * sy;
    } else {
        viewport.x = 0.0f;
        viewport.y = float(rowStart) * sy + (sy - sx) * float(rowCount) / 2.0f;
        viewport.width = float(bandWidth) * sx;
        viewport.height = float(rowCount) * sx;
    }
    viewport.minDepth = 0.0f;
    viewport.maxDepth = 1.0f;
    // Rounds outwards so that partly covered edge pixels survive: a viewport from 10.5 to 20.25
    // gives a scissor from 10 to 21.
    const RenderRect scissor{int32_t(std::floor(viewport.x)), int32_t(std::floor(viewport.y)),
                             int32_t(std::ceil(viewport.x + viewport.width)),
                             int32_t(std::ceil(viewport.y + viewport.height))};
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout);
    const uint32_t resolution[2] = {bandWidth, rowCount};
    list->setGraphicsPushConstants(0, resolution, 0, sizeof(resolution));
    list->setGraphicsDescriptorSet(changes.descriptorSet->get(), 0);
    drawFullScreen(context, viewport, scissor);
    needsResolve = true;
}

// Draws the source into the rectangle at x, y of this target, converting between colour and depth
// if needed, since the pipeline follows this target's usage. The source must be another target,
// because one texture cannot be read and written in two layouts at once.
void RenderTarget::copyFromTarget(CommandListContext* context, RenderTarget* source, uint32_t x, uint32_t y,
                                  uint32_t copyWidth, uint32_t copyHeight, const ShaderLibrary* shaderLibrary) {
    const bool toDepth = usage == 2;
    // The source's main texture is read directly, without a resolve, so a multisampled one needs
    // the pipelines and layouts made for multisampled input.
    const bool multisampledSource = source->multisampling.sampleCount >= 2;
    const RenderPipeline* pipeline;
    const RenderPipelineLayout* layout;
    if (toDepth) {
        ensureDepthFramebuffer(context);
        pipeline = shaderLibrary->pipeline(multisampledSource ? LibraryPipeline::RenderTargetCopyDepthMultisampled
                                                              : LibraryPipeline::RenderTargetCopyDepth);
        layout = multisampledSource ? shaderLibrary->renderTargetCopyDepthMultisampledLayout.get()
                                    : shaderLibrary->renderTargetCopyDepthLayout.get();
    } else {
        ensureColorFramebuffer(context);
        pipeline = shaderLibrary->pipeline(multisampledSource ? LibraryPipeline::RenderTargetCopyMultisampled
                                                              : LibraryPipeline::RenderTargetCopy);
        layout = multisampledSource ? shaderLibrary->renderTargetCopyMultisampledLayout.get()
                                    : shaderLibrary->renderTargetCopyLayout.get();
    }
    // The set is cached on the source, not here, so it serves copies into other targets too and
    // disappears when the source rebuilds its textures.
    if (!source->copySourceSet) {
        source->copySourceSet = std::make_unique<TileCopyDescriptorSet>(context->device);
        source->copySourceSet->get()->setTexture(source->copySourceSet->gInput, source->texture.get(),
                                                 RenderTextureLayout::SHADER_READ, source->textureView.get());
    }
    std::vector<RenderTextureBarrier>& barriers = barrierScratch();
    barriers.push_back({texture.get(), toDepth ? RenderTextureLayout::DEPTH_WRITE : RenderTextureLayout::COLOR_WRITE});
    barriers.push_back({source->texture.get(), RenderTextureLayout::SHADER_READ});
    if (toDepth) barriers.push_back({dummyTexture.get(), RenderTextureLayout::COLOR_WRITE});
    RenderCommandList* list = context->commandList.get();
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    list->setFramebuffer(framebuffer.get());
    const RenderViewport viewport{float(x), float(y), float(copyWidth), float(copyHeight), 0.0f, 1.0f};
    const RenderRect scissor{int32_t(x), int32_t(y), int32_t(x + copyWidth), int32_t(y + copyHeight)};
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout);
    list->setGraphicsDescriptorSet(source->copySourceSet->get(), 0);
    // Tells the shader the precision of the target written to, not that of the source.
    const uint32_t usesHDR = highPrecision ? 1 : 0;
    list->setGraphicsPushConstants(0, &usesHDR, 0, sizeof(usesHDR));
    drawFullScreen(context, viewport, scissor);
    needsResolve = true;
}

// Brings the single-sample twin up to date. Without a twin, or with no write since the last
// resolve, it records nothing, so calling it repeatedly is cheap.
void RenderTarget::resolve(CommandListContext* context, const ShaderLibrary* shaderLibrary) {
    if (!needsResolve || !resolvedTexture) return;
    RenderCommandList* list = context->commandList.get();
    // The resolve command works in the copy stage with its own layouts; the other path reads the
    // samples in a shader, so it needs the graphics stage, a readable source and a writable twin.
    if (shaderLibrary->hardwareResolve) {
        const RenderTextureBarrier barriers[] = {{texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                 {resolvedTexture.get(), RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        list->resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        const RenderTextureBarrier barriers[] = {{texture.get(), RenderTextureLayout::SHADER_READ},
                                                 {resolvedTexture.get(), RenderTextureLayout::COLOR_WRITE}};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        if (!resolveSourceSet) {
            resolveSourceSet = std::make_unique<TileCopyDescriptorSet>(context->device);
            resolveSourceSet->get()->setTexture(resolveSourceSet->gInput, texture.get(),
                                                RenderTextureLayout::SHADER_READ, textureView.get());
        }
        resolveByDraw(context, resolveSourceSet.get(), 0, 0, width, height, shaderLibrary);
    }
    needsResolve = false;
}

// Resolves the source straight into this target's main texture, bypassing the source's own twin
// and leaving its needsResolve as it was. This target should be single-sampled: if it had a twin,
// resolveByDraw would draw there instead.
void RenderTarget::resolveRegion(CommandListContext* context, RenderTarget* source,
                                 const ShaderLibrary* shaderLibrary) {
    // Limited to the area both targets have: a 1280x960 source and a 1024x1024 target give
    // 1024x960.
    const RenderRect rect{0, 0, int32_t(std::min(source->width, width)), int32_t(std::min(source->height, height))};
    RenderCommandList* list = context->commandList.get();
    // Resolving a rectangle with a chosen mode needs the resolveModes capability on top of the
    // hardware resolve; without either, the draw path does the work.
    if (shaderLibrary->hardwareResolve && context->device->getCapabilities().resolveModes) {
        const RenderTextureBarrier barriers[] = {{source->texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                 {texture.get(), RenderTextureLayout::RESOLVE_DEST}};
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, barriers, 2);
        list->resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &rect, RenderResolveMode::AVERAGE);
    } else {
        const RenderTextureBarrier barriers[] = {{source->texture.get(), RenderTextureLayout::SHADER_READ},
                                                 {texture.get(), RenderTextureLayout::COLOR_WRITE}};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        if (!source->resolveSourceSet) {
            source->resolveSourceSet = std::make_unique<TileCopyDescriptorSet>(context->device);
            source->resolveSourceSet->get()->setTexture(source->resolveSourceSet->gInput, source->texture.get(),
                                                        RenderTextureLayout::SHADER_READ, source->textureView.get());
        }
        resolveByDraw(context, source->resolveSourceSet.get(), 0, 0, uint32_t(rect.right), uint32_t(rect.bottom),
                      shaderLibrary);
    }
    // The pixels keep the source's scale and alignment, so those values must travel with them for
    // later scaling and downsampling to fit.
    resolutionScale = source->resolutionScale;
    downsampleMultiplier = source->downsampleMultiplier;
    horizontalMisalignment = source->horizontalMisalignment;
    downsampleMisalignment = source->downsampleMisalignment;
}

// Averages the samples with a draw. The caller has already recorded the barriers for the source
// and the destination, and sourceSet must hold the multisampled texture.
void RenderTarget::resolveByDraw(CommandListContext* context, TileCopyDescriptorSet* sourceSet, uint32_t x,
                                 uint32_t y, uint32_t drawWidth, uint32_t drawHeight,
                                 const ShaderLibrary* shaderLibrary) {
    RenderCommandList* list = context->commandList.get();
    const RenderFramebuffer* target;
    // resolve comes here with a twin and gets it as the destination; a target without one, as in
    // resolveRegion, is drawn into directly.
    if (resolvedTexture) {
        if (!resolvedFramebuffer) {
            const RenderTexture* attachments[] = {resolvedTexture.get()};
            RenderFramebufferDesc desc;
            desc.colorAttachments = attachments;
            desc.colorAttachmentsCount = 1;
            resolvedFramebuffer = context->device->createFramebuffer(desc);
        }
        target = resolvedFramebuffer.get();
    } else {
        ensureColorFramebuffer(context);
        target = framebuffer.get();
    }
    list->setFramebuffer(target);
    // The averaging copy shader reads the source through normalised coordinates: the region is
    // given as its scroll and scale within the target.
    list->setPipeline(shaderLibrary->pipeline(LibraryPipeline::TextureCopyMultisampled));
    list->setGraphicsPipelineLayout(shaderLibrary->textureCopyMultisampledLayout.get());
    const RenderViewport viewport{float(x), float(y), float(drawWidth), float(drawHeight), 0.0f, 1.0f};
    const RenderRect scissor{int32_t(x), int32_t(y), int32_t(x + drawWidth), int32_t(y + drawHeight)};
    list->setGraphicsDescriptorSet(sourceSet->get(), 0);
    // At least 1, so an empty target does not divide by zero. Drawing 320x240 at the origin of a
    // 640x480 target passes 0, 0, 0.5, 0.5.
    const float w = float(std::max(width, 1u));
    const float h = float(std::max(height, 1u));
    const float constants[4] = {float(x) / w, float(y) / h, float(drawWidth) / w, float(drawHeight) / h};
    list->setGraphicsPushConstants(0, constants, 0, sizeof(constants));
    drawFullScreen(context, viewport, scissor);
}

// Shrinks the picture by downsampleMultiplier with a compute pass. It resolves first because the
// filter reads the single-sample picture, and it dispatches on each call, even if nothing was
// drawn since. The output is left in the GENERAL layout, so a later reader must record its own
// barrier.
void RenderTarget::downsample(CommandListContext* context, const ShaderLibrary* shaderLibrary) {
    resolve(context, shaderLibrary);
    const uint32_t m = std::max(downsampleMultiplier, 1u);
    // The output size depends on the multiplier. The descriptor set goes with the texture because
    // it refers to it.
    if (downsampledTextureMultiplier != m) {
        downsampleSet.reset();
        downsampledTexture.reset();
    }
    // Integer division drops a remainder: 641 columns at multiplier 2 give 320. A target smaller
    // than the multiplier gives 0, which is why the texture size and the group counts are raised
    // to 1.
    const uint32_t outWidth = width / m;
    const uint32_t outHeight = height / m;
    if (!downsampledTexture) {
        downsampledTexture = createTexture2D(context->device, std::max(outWidth, 1u), std::max(outHeight, 1u),
                                             colorFormatFor(highPrecision),
                                             RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
        downsampledTexture->setName("Render Target Downsampled");
        downsampledTextureMultiplier = m;
    }
    if (!downsampleSet) {
        downsampleSet = std::make_unique<TextureDecodeDescriptorSet>(context->device);
        downsampleSet->get()->setTexture(downsampleSet->TMEM, getResolvedTexture(), RenderTextureLayout::SHADER_READ,
                                         getResolvedView());
        downsampleSet->get()->setTexture(downsampleSet->RGBA32, downsampledTexture.get(), RenderTextureLayout::GENERAL);
    }
    RenderCommandList* list = context->commandList.get();
    const RenderTextureBarrier barriers[] = {{getResolvedTexture(), RenderTextureLayout::SHADER_READ},
                                             {downsampledTexture.get(), RenderTextureLayout::GENERAL}};
    list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
    list->setPipeline(shaderLibrary->pipeline(LibraryPipeline::BoxFilter));
    list->setComputePipelineLayout(shaderLibrary->boxFilterLayout.get());
    // The shader bounds its threads by the output size, so the groups past it write nothing.
    const int32_t constants[6] = {int32_t(outWidth), int32_t(outHeight), int32_t(m), int32_t(m),
                                  downsampleMisalignment, 0};
    list->setComputePushConstants(0, constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(downsampleSet->get(), 0);
    // Rounds up to groups of 8 by 8 pixels: 322 columns need 41 groups, which span 328.
    list->dispatch(std::max((outWidth + 7) / 8, 1u), std::max((outHeight + 7) / 8, 1u), 1);
}

// An override wins over the manager's own target unless skipOverrides is set. A new target takes
// the manager's present multisampling and precision but has no textures until resize; one found in
// the map is returned unchanged.
RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool skipOverrides) {
    if (!skipOverrides) {
        auto found = overrides.find(key);
        if (found != overrides.end()) return found->second;
    }
    std::unique_ptr<RenderTarget>& slot = targets[key];
    if (!slot) slot = std::make_unique<RenderTarget>(key.address, key.usage, multisampling, highPrecision);
    return slot.get();
}

// The override is borrowed: the manager does not own the target, so unsetTarget has to be called
// before that target is destroyed.
void RenderTargetManager::setTarget(const RenderTargetKey& key, RenderTarget* target) { overrides[key] = target; }
void RenderTargetManager::unsetTarget(const RenderTargetKey& key) { overrides.erase(key); }
// Ends the life of the owned targets, so pointers obtained from get must not be used afterwards.
// Overrides stay registered.
void RenderTargetManager::destroyAll() { targets.clear(); }

// Returns the cached framebuffers for the key, building them on the first call. Either target may
// be null, but both need their textures by then, since the framebuffers are made from them.
RenderFramebufferStorage::Entry& RenderFramebufferStorage::get(const FramebufferPairKey& key,
                                                               RenderTarget* colorTarget, RenderTarget* depthTarget) {
    Entry& entry = entries_[key];
    // A filled entry is returned without comparing the targets passed in, so a key must keep
    // meaning the same pair until removeTarget drops the entry.
    if (entry.colorTarget != nullptr || entry.depthTarget != nullptr) return entry;
    entry.key = key;
    entry.colorTarget = colorTarget;
    entry.depthTarget = depthTarget;
    const RenderTexture* colorAttachment[] = {colorTarget != nullptr ? colorTarget->texture.get() : nullptr};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colorAttachment;
    desc.colorAttachmentsCount = colorTarget != nullptr ? 1 : 0;
    desc.depthAttachment = depthTarget != nullptr ? depthTarget->texture.get() : nullptr;
    entry.framebuffer = device_->createFramebuffer(desc);
    // The second framebuffer has the same attachments but does not write depth; without a depth
    // target there is nothing to vary, and it is not made.
    if (depthTarget != nullptr) {
        desc.depthAttachmentReadOnly = true;
        entry.framebufferDepthReadOnly = device_->createFramebuffer(desc);
    }
    return entry;
}

// Drops each entry that uses the target in either role. Call it when the target's textures are
// rebuilt or destroyed, because get would otherwise go on returning framebuffers made from the old
// ones; references to the dropped entries become invalid.
void RenderFramebufferStorage::removeTarget(const RenderTarget* target) {
    std::erase_if(entries_, [target](const auto& item) {
        return item.second.colorTarget == target || item.second.depthTarget == target;
    });
}

}  // namespace dravix
