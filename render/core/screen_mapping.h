// The console's packed fill values as clear values, and the mapping of the console's 4:3 screen
// (10.2 fixed-point rectangles, viewports and alignment origins) onto a possibly wider render
// target: scissors, viewports, alignment pivots, interface shifts by tag and the tiled
// full-screen backgrounds that are drawn edge to edge.
#pragma once

#include <cstdint>

#include "platform/hlsl_math.h"
#include "render/dlist/records/fixed_rect.h"
#include "render/dlist/records/projection.h"
#include "render/dlist/records/rsp_records.h"
#include "render/rhi/render_descs.h"

namespace dravix {

float decodeDepth16(uint16_t value);
glimra::RenderColor unpackColorRGBA16(uint16_t value);
glimra::RenderColor unpackColorRGBA32(uint32_t value);

// An origin of 2048 means none; others are a fraction of the native width in 1/1024.
constexpr uint16_t kNoOrigin = 2048;
// The console's whole screen in 10.2 fixed point.
inline constexpr FixedRect kFullScreen(0, 0, 1280, 960);

FixedRect viewportToFixedRect(const RSPViewport& viewport, const int16_t corners[4]);
glimra::RenderRect convertFixedRectToRect(const FixedRect& rect, hlsl::float2 scale, uint32_t nativeWidth,
                                          float horizontalScale, float extendedWeight, int32_t offset,
                                          uint16_t originLeft, uint16_t originRight);
glimra::RenderViewport convertFixedRectToViewport(const FixedRect& rect, hlsl::float2 scale, uint32_t nativeWidth,
                                                  float horizontalScale, float extendedWeight, float offset,
                                                  uint16_t originLeft, uint16_t originRight);
// Horizontal shift in target pixels of an interface element with `uiTag`, for the widened width
// X and the 4:3 width A.
float uiShift(uint32_t uiTag, float stretch, float widenedWidth, float aspectWidth);
// First draw-call index of a 40-tile full-screen background in `projection`, or -1.
int32_t findTiledBackground(const Projection& projection, const FixedRect& pairBounds, float stretch);
// Whether `projection` is a 10-tile full-screen background.
bool isTenTileBackground(const Projection& projection, const FixedRect& pairBounds, float stretch);

}  // namespace dravix
