/*
 * Draws the debugger window with Dear ImGui and carries out what its buttons ask for. Each frame
 * walks pairs, projections and calls in the same order, and a running index over that walk gives
 * every call its slot in highlightColors. Warnings and the call popup do not open anything
 * themselves: they store a selection and set selectionPending, and draw then opens and scrolls to
 * the matching headers and clears the flag. Colours gather in the window's own vector until
 * applyHighlights copies them into a workload. The functions at the end look up tile copies and
 * texture memory, build mod keys and write dump files.
 */
#include "render/inspector/debugger_window.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "common/file_dialogs.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/screen_mapping.h"
#include "render/core/video_interface.h"
#include "render/core/workload.h"
#include "render/dlist/records/matrix_math.h"
#include "render/inspector/debugger_logic.h"
#include "render/inspector/imgui_compat.h"
#include "render/inspector/presets.h"
#include "render/inspector/state_names.h"
#include "render/shaders/shader_key.h"
#include "render/textures/texture_cache.h"

namespace dravix {
namespace {

// OpenPopup in pickDrawCalls and BeginPopup in drawCallIndicesPopup must use the same name and run
// at the same level of ImGui's ID stack, or the popup never appears.
constexpr const char* kPopupName = "##popupCallindices";

// The recorded count and the vector's length are separate values, so the smaller bounds the loops.
// This function and the two below it are used by draw, workloadCallIndex and applyHighlights
// alike, which keeps their running call indices in step.
uint32_t pairCount(const Workload& workload) {
    return std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
}
uint32_t projectionCount(const FramebufferPair& pair) {
    return std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
}
uint32_t callCount(const Projection& projection) {
    return std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
}

// Gives null for an index past the end, so callers can test instead of checking sizes. The pointer
// refers into the vector and is valid only until the vector changes.
template <typename T>
const T* at(const std::vector<T>& list, size_t index) {
    return index < list.size() ? &list[index] : nullptr;
}

// Grows the vector on demand and fills the gap with 0, the value for no highlight. The index is
// widened before 1 is added so that the new size cannot wrap to 0.
void setHighlight(std::vector<uint32_t>& colors, uint32_t index, uint32_t color) {
    if (index >= colors.size()) colors.resize(size_t(index) + 1, 0);
    colors[index] = color;
}

// One range is enough for a whole projection, pair or S2D command, because calls are numbered
// consecutively across the workload.
void tintCalls(std::vector<uint32_t>& colors, uint32_t firstIndex, uint32_t count) {
    const uint32_t hovered = packColorFloat4(highlight::kHovered);
    for (uint32_t i = 0; i < count; i++) setHighlight(colors, firstIndex + i, hovered);
}

void matrixRows(const hlsl::float4x4& m) {
    ImGui::Indent();
    for (int row = 0; row < 4; row++) {
        ImGui::Text("%f %f %f %f", m.r[row].x, m.r[row].y, m.r[row].z, m.r[row].w);
    }
    ImGui::Unindent();
}

// Two lookups in a row: the matrix or transform index selects an entry of groupIndices, and that
// entry selects the record. If either is out of range nothing is printed, so the heading above
// stays without a line.
void groupLine(const DrawData& data, const std::vector<uint32_t>& groupIndices, uint32_t index) {
    const uint32_t* group = at(groupIndices, index);
    const TransformGroup* record = group != nullptr ? at(data.groupRecords, *group) : nullptr;
    if (record == nullptr) return;
    ImGui::Indent();
    ImGui::Text("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
                "EDIT %u)",
                record->id, record->positionInterpolation, record->rotationInterpolation, record->scaleInterpolation,
                record->skewInterpolation, record->perspectiveInterpolation, record->vertexInterpolation,
                record->texcoordInterpolation, record->tileInterpolation, record->lookAtInterpolation,
                record->ordering, record->aspect, record->editable);
    ImGui::Unindent();
}

void fixedRectText(const char* label, const FixedRect& rect) {
    ImGui::Text("%s: %d %d %d %d", label, rect.ulx, rect.uly, rect.lrx, rect.lry);
}

void framebufferOperations(const std::vector<FramebufferOperation>& operations, const char* suffix, int id) {
    if (operations.empty()) return;
    // The start and end lists of a pair use the same node name, so the caller's id, 0 or 1, is
    // what keeps their open states apart.
    ImGui::PushID(id);
    if (ImGui::TreeNode("Framebuffer Operations", "Framebuffer Operations%s", suffix)) {
        for (size_t i = 0; i < operations.size(); i++) {
            const FramebufferOperation& op = operations[i];
            ImGui::PushID(int(i));
            const bool open = ImGui::TreeNode("Operation", "Operation #%zu", i);
            // Puts the operation's type beside the node label, so it can be read while the node is
            // closed. The fields follow below only when it is open.
            ImGui::SameLine();
            switch (op.type) {
                case FramebufferOperation::Type::WriteChanges:
                    ImGui::Text("WriteChanges");
                    if (open) {
                        ImGui::Text("Address: 0x%08X", op.address);
                        ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(op.id));
                    }
                    break;
                case FramebufferOperation::Type::CreateTileCopy:
                    ImGui::Text("CreateTileCopy");
                    if (open) {
                        ImGui::Text("Address (Operation): 0x%08X", op.address);
                        ImGui::Text("Tile ID: %llu", static_cast<unsigned long long>(op.id));
                        ImGui::Text("Address (Tile): 0x%08X", op.tile.address);
                        ImGui::Text("Left: %u", op.tile.left);
                        ImGui::Text("Top: %u", op.tile.top);
                        ImGui::Text("Right: %u", op.tile.right);
                        ImGui::Text("Bottom: %u", op.tile.bottom);
                        showImageSize("Pixel Size:", op.tile.siz);
                        showImageFormat("Pixel Format:", op.tile.fmt);
                    }
                    break;
                case FramebufferOperation::Type::ReinterpretTile:
                    ImGui::Text("ReinterpretTile");
                    if (open) {
                        ImGui::Text("Source Tile ID: %llu", static_cast<unsigned long long>(op.id));
                        showImageSize("Source Pixel Size:", op.srcSiz);
                        showImageFormat("Source Pixel Format:", op.srcFmt);
                        ImGui::Text("Destination Tile ID: %llu", static_cast<unsigned long long>(op.dstTileCopyId));
                        showImageSize("Destination Pixel Size:", op.dstSiz);
                        showImageFormat("Destination Pixel Format:", op.dstFmt);
                        ImGui::Text("UL Scale S: %d", int(op.sampleFlagX));
                        ImGui::Text("UL Scale T: %d", int(op.sampleFlagY));
                        ImGui::Text("Texel Shift: %u %u", uint32_t(op.sampleOffset[0]), uint32_t(op.sampleOffset[1]));
                        ImGui::Text("Texel Mask: 0x%X 0x%X", uint32_t(op.sampleMask[0]), uint32_t(op.sampleMask[1]));
                        ImGui::Text("TLUT Hash: 0x%016llx", static_cast<unsigned long long>(op.tlutHash));
                    }
                    break;
                default:
                    ImGui::Text("Unknown");
                    break;
            }
            // TreePop is due only when TreeNode returned true, whereas PopID is due on every pass;
            // mixing these up would unbalance ImGui's stacks.
            if (open) ImGui::TreePop();
            ImGui::PopID();
        }
        ImGui::TreePop();
    }
    ImGui::PopID();
}

// Used for load operations and for texture tiles. The corner coordinates have two fraction bits,
// so each is printed raw and divided by four: 124 reads as 31.00.
void tileDescriptorLines(const TileDescriptor& tile) {
    ImGui::Text("Addressing S");
    ImGui::SameLine();
    ImGui::Text("%s", tileAddressingName(tile.cms).c_str());
    ImGui::Text("Addressing T");
    ImGui::SameLine();
    ImGui::Text("%s", tileAddressingName(tile.cmt).c_str());
    ImGui::Text("Mask S %u", unsigned(tile.masks));
    ImGui::Text("Mask T %u", unsigned(tile.maskt));
    ImGui::Text("Shift S %u", unsigned(tile.shifts));
    ImGui::Text("Shift T %u", unsigned(tile.shiftt));
    ImGui::Text("Upper left S %u (%0.2f)", unsigned(tile.uls), tile.uls / 4.0);
    ImGui::Text("Upper left T %u (%0.2f)", unsigned(tile.ult), tile.ult / 4.0);
    ImGui::Text("Lower right S %u (%0.2f)", unsigned(tile.lrs), tile.lrs / 4.0);
    ImGui::Text("Lower right T %u (%0.2f)", unsigned(tile.lrt), tile.lrt / 4.0);
    showImageFormat("Color format:", tile.fmt);
    showImageSize("Pixel size:", tile.siz);
    ImGui::Text("Line %u", unsigned(tile.line));
    ImGui::Text("TMEM %u", unsigned(tile.tmem));
    ImGui::Text("Palette %u", unsigned(tile.palette));
}

// Opens or closes a node or header for a pending selection.
void applySelection(bool pending, bool selected) {
    // Affects only the next node or header submitted, so call it directly before that item. While
    // a selection is pending, items off the selected path are closed as well; otherwise the user's
    // own open states are left alone.
    if (pending) ImGui::SetNextItemOpen(selected);
}

// Everything drawCallDetails needs that stays the same for the calls of one projection. It holds
// references to draw's parameters and locals, so it must not outlive that call. projectionHovered
// is also true when the mouse is over the header of the enclosing pair.
struct CallContext {
    DebuggerWindow& window;
    const Workload& workload;
    DebuggerServices& services;
    TexturePanelContext& panel;
    const FramebufferPair& pair;
    const Projection& projection;
    uint32_t pairIndex;
    uint32_t projectionIndex;
    bool projectionHovered;
    bool projectionSelected;
    DrawCallKey& key;
    bool& createDrawCallMod;
};

// Here l is the call's position within its projection and workloadIndex its position in the whole
// workload; the first selects the call and matches the selection, the second selects the highlight
// slot. The caller must keep l below callCount, since drawCalls is indexed without a check.
void drawCallDetails(CallContext& c, uint32_t l, uint32_t workloadIndex) {
    DebuggerWindow& w = c.window;
    const DrawData& data = c.workload.drawData;
    const DrawCall& call = c.projection.drawCalls[l];
    const bool pending = w.selectionPending;
    ImGui::PushID(int(l));
    const bool selectedCall = c.projectionSelected && l == w.selectedCall;
    applySelection(pending, selectedCall);
    const std::string label = "Call #" + std::to_string(l);
    const bool open = ImGui::CollapsingHeader(label.c_str());
    // Scrolls to the header just submitted. A selected load or tile further down makes the same
    // request later in the frame, and the later request decides where the window ends up.
    if (pending && selectedCall) ImGui::SetScrollHereY(0.0f);
    // Comes before the early return so that a collapsed call is tinted too, both when the mouse is
    // on its own header and when it is on the header of its projection or pair.
    if (c.projectionHovered || ImGui::IsItemHovered()) {
        setHighlight(w.highlightColors, workloadIndex, packColorFloat4(highlight::kHovered));
    }
    if (!open) {
        ImGui::PopID();
        return;
    }
    ImGui::Indent();
    // Only fills the key and raises the flag; creating the mod is left to the caller of draw,
    // which sees both after the frame's window has been built.
    if (ImGui::Button("Create draw call mod")) {
        c.key = drawCallModKey(c.workload, call);
        c.createDrawCallMod = true;
    }
    if (call.changedAttributes.any()) {
        ImGui::Text("Draw Attributes Changed");
        ImGui::Indent();
        for (uint32_t bit = 0; bit < 28; bit++) {
            if (!call.changedAttributes.test(bit)) continue;
            const std::string_view name = drawAttributeName(bit);
            // A string_view need not end in a zero byte, so its length is passed as the precision.
            ImGui::Text("%.*s", int(name.size()), name.data());
        }
        ImGui::Unindent();
    }
    if (c.projection.type == Rectangle) {
        ImGui::NewLine();
        for (const std::string& text : rectangleLines(call)) ImGui::TextUnformatted(text.c_str());
    }
    ImGui::NewLine();
    ImGui::Text("Triangle count: %u", call.triangleCount);
    // Calls of RSP projections reach their vertices through faceIndices, and one vertex can be
    // shared by several triangles. The other calls read raw vertices in sequence from
    // rawVertexStart and have no model matrices to show.
    if (c.projection.usesRSP()) {
        ImGui::Text("Face Indices Start: %u", call.faceIndicesStart);
        if (ImGui::TreeNode("Vertex contents")) {
            // Three indices per triangle: a start of 30 with 4 triangles covers entries 30 to 41.
            // The sum is made in 64 bits so that a large start or count cannot wrap.
            const uint64_t end = uint64_t(call.faceIndicesStart) + 3ull * call.triangleCount;
            for (uint64_t i = call.faceIndicesStart; i < end && i < data.faceIndices.size(); i++) {
                const uint32_t v = data.faceIndices[i];
                // Each vertex takes three position floats, two texture coordinates and four colour
                // bytes, and one entry in each of the other arrays. A vertex missing from any of
                // them is skipped, but the loop goes on because the next index may well be a lower
                // one.
                if (size_t(v) * 3 + 2 >= data.posFloats.size() || size_t(v) * 2 + 1 >= data.tcFloats.size() ||
                    size_t(v) * 4 + 3 >= data.colBytes.size() || v >= data.viewProjIndices.size() ||
                    v >= data.worldIndices.size() || v >= data.fogIndices.size() || v >= data.lightIndices.size() ||
                    v >= data.lightCounts.size() || v >= data.lookAtIndices.size() ||
                    v >= data.worldPosFloats.size() || v >= data.screenPosFloats.size()) {
                    continue;
                }
                const float* pos = &data.posFloats[size_t(v) * 3];
                const float* tc = &data.tcFloats[size_t(v) * 2];
                const uint8_t* col = &data.colBytes[size_t(v) * 4];
                const hlsl::float4& tf = data.worldPosFloats[v];
                const hlsl::float4& scr = data.screenPosFloats[v];
                ImGui::Text("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u "
                            "WORLD %u FOG %u LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f "
                            "%0.2f %0.4f",
                            uint32_t(i), v, pos[0], pos[1], pos[2], tc[0], tc[1], col[0], col[1], col[2], col[3],
                            unsigned(data.viewProjIndices[v]), unsigned(data.worldIndices[v]),
                            unsigned(data.fogIndices[v]), unsigned(data.lightIndices[v]),
                            unsigned(data.lightCounts[v]), unsigned(data.lookAtIndices[v]), tf.x, tf.y, tf.z, tf.w,
                            scr.x, scr.y, scr.z);
            }
            ImGui::TreePop();
        }
        if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", unsigned(call.minModelMatrix),
                            unsigned(call.maxModelMatrix))) {
            const struct {
                uint32_t index;
                const char* name;
            } ends[] = {{call.minModelMatrix, "Min"}, {call.maxModelMatrix, "Max"}};
            for (const auto& end : ends) {
                // An address missing for this matrix prints as 0. A missing group or matrix leaves
                // its heading with nothing beneath it.
                const uint32_t* segmented = at(data.worldSegmentedAddresses, end.index);
                const uint32_t* physical = at(data.worldPhysicalAddresses, end.index);
                ImGui::Text("%s matrix segmented address: 0x%08X", end.name, segmented ? *segmented : 0u);
                ImGui::Text("%s matrix physical address: 0x%08X", end.name, physical ? *physical : 0u);
                ImGui::Text("%s matrix group:", end.name);
                groupLine(data, data.worldGroupIndices, end.index);
                ImGui::Text("%s matrix:", end.name);
                if (const hlsl::float4x4* m = at(data.worldTransforms, end.index)) matrixRows(*m);
            }
            ImGui::TreePop();
        }
        ImGui::NewLine();
    } else if (ImGui::TreeNode("Triangle contents")) {
        const uint64_t end = uint64_t(call.rawVertexStart) + 3ull * call.triangleCount;
        for (uint64_t m = call.rawVertexStart; m < end; m++) {
            // Positions and colours have four floats per vertex and texture coordinates two, so
            // vertex 5 reads elements 20 to 23 and 10 to 11. The index only rises here, so the
            // first vertex past the end finishes the loop.
            if (m * 4 + 3 >= data.rawPosFloats.size() || m * 2 + 1 >= data.rawTcFloats.size() ||
                m * 4 + 3 >= data.rawColFloats.size()) {
                break;
            }
            const float* p = &data.rawPosFloats[m * 4];
            const float* t = &data.rawTcFloats[m * 2];
            const float* col = &data.rawColFloats[m * 4];
            ImGui::Text("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", uint32_t(m),
                        p[0], p[1], p[2], p[3], t[0], t[1], col[0], col[1], col[2], col[3]);
        }
        ImGui::TreePop();
    }

    for (uint32_t m = 0; m < call.loadCount; m++) {
        const uint32_t index = call.loadIndex + m;
        const LoadOperation* load = at(data.loadOperations, index);
        if (load == nullptr) break;
        ImGui::PushID(int(m));
        // The selection holds an index into the workload's loadOperations, while the label shows
        // the load's number within the call. Comparing as 64-bit signed values keeps the unset
        // selection, -1, from matching any index.
        const bool selected = int64_t(index) == w.selectedLoadOperation;
        applySelection(pending, selected);
        const bool nodeOpen = ImGui::TreeNode("Load operation", "Load operation #%d:", int(m));
        if (pending && selected) ImGui::SetScrollHereY(0.0f);
        if (nodeOpen) {
            ImGui::Indent();
            ImGui::Text("Texture");
            ImGui::Indent();
            ImGui::Text("Address: 0x%08X", load->image.address);
            showImageFormat("Color format:", load->image.fmt);
            showImageSize("Pixel size:", load->image.siz);
            ImGui::Text("Width: %u", unsigned(load->image.width));
            ImGui::Unindent();
            ImGui::Text("Tile");
            ImGui::Indent();
            tileDescriptorLines(load->tile);
            ImGui::Unindent();
            ImGui::Text("Operation");
            ImGui::Indent();
            ImGui::Text("Type:");
            ImGui::SameLine();
            static const char* const kKinds[] = {"Tile", "Block", "TLUT"};
            // Bounds the lookup in kKinds, whose order has to follow the values of the load types.
            // A type beyond TLUT has none of its fields printed, just the end of the line that
            // "Type:" began.
            if (load->type <= LoadOperation::TLUT) {
                ImGui::Text("%s", kKinds[load->type]);
                ImGui::Text("Tile #%u", unsigned(load->tileIndex));
                ImGui::Text("Upper left S %u (%0.2f)", unsigned(load->uls), load->uls / 4.0);
                ImGui::Text("Upper left T %u (%0.2f)", unsigned(load->ult), load->ult / 4.0);
                ImGui::Text("Lower right S %u (%0.2f)", unsigned(load->lrs), load->lrs / 4.0);
                // For a block load the lrt field carries the DXT value and not a coordinate, so it
                // is shown raw without the division by four.
                if (load->type == LoadOperation::Block) {
                    ImGui::Text("DXT %u", unsigned(load->lrt));
                } else {
                    ImGui::Text("Lower right T %u (%0.2f)", unsigned(load->lrt), load->lrt / 4.0);
                }
            } else {
                ImGui::NewLine();
            }
            ImGui::Unindent();
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }

    // The line builders further down take both mode words as one 64-bit value, with the high word
    // in the upper half.
    const uint64_t otherMode = uint64_t(call.otherModeL) | (uint64_t(call.otherModeH) << 32);
    const uint32_t cycleType = (call.otherModeH >> 20) & 3;
    const uint32_t textureFilter = (call.otherModeH >> 12) & 3;
    // The shift offered for a new replacement depends on two fields of the high mode word.
    // 0x00002000 has cycle type 0 and filter 2 and gives Auto; 0x00200000 has cycle type 2 and
    // gives None, as does any word whose filter field is 0.
    const auto newShift = (cycleType != 2 && textureFilter != 0) ? glimra::ReplacementShift::Auto
                                                                   : glimra::ReplacementShift::None;
    for (uint32_t m = 0; m < call.tileCount; m++) {
        const uint32_t t = call.tileIndex + m;
        const DrawCallTile* tile = at(data.callTiles, t);
        if (tile == nullptr) break;
        ImGui::PushID(int(m));
        // As with loads, the selected tile is an index into the workload's callTiles, not the
        // number within the call that the label shows.
        const bool selected = int64_t(t) == w.selectedTile;
        applySelection(pending, selected);
        const bool nodeOpen = ImGui::TreeNode("Texture tile", "Texture tile #%d:", int(m));
        if (pending && selected) ImGui::SetScrollHereY(0.0f);
        if (nodeOpen) {
            ImGui::Indent();
            tileDescriptorLines(tile->tile);
            ImGui::Text("Sample Width %u", unsigned(tile->sampleWidth));
            ImGui::Text("Sample Height %u", unsigned(tile->sampleHeight));
            // A box whose maximum lies below its minimum on either axis describes no area, so its
            // bounds are left out.
            if (tile->sampledArea[2] >= tile->sampledArea[0] && tile->sampledArea[3] >= tile->sampledArea[1]) {
                ImGui::Text("Min Texcoord: %d %d", tile->sampledArea[0], tile->sampledArea[1]);
                ImGui::Text("Max Texcoord: %d %d", tile->sampledArea[2], tile->sampledArea[3]);
            }
            // A tile taken from a framebuffer is described by its tile copy, looked up by hash,
            // and shows no texture panel. Nothing is printed when that copy is not found. Other
            // tiles get the panel, provided the services supplied a source for it.
            if (tile->fromFramebuffer) {
                if (const auto copy = c.services.findTileCopy(tile->textureHash)) {
                    if (ImGui::TreeNode("Tile Copy", "Tile Copy ID %llu", static_cast<unsigned long long>(copy->id))) {
                        ImGui::Text("Address %u / 0x%X", copy->address, copy->address);
                        ImGui::Text("Left %u", copy->left);
                        ImGui::Text("Top %u", copy->top);
                        ImGui::Text("Width %u", copy->width);
                        ImGui::Text("Height %u", copy->height);
                        ImGui::TreePop();
                    }
                }
            } else if (c.panel.source != nullptr) {
                drawTexturePanel(c.panel, tile->textureHash, newShift);
            }
            // The workload's id is passed on as the frame number with which the texture cache is
            // asked for the texture.
            if (ImGui::Button("Dump TMEM")) dumpTextureTmem(c.services, tile->textureHash, c.workload.id);
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }

    // The first argument fixes the node's identity and the rest is only what is displayed. The
    // node therefore stays open when the combine words change from one frame to the next.
    if (ImGui::TreeNode("Combine", "Combine: %u %u", call.combineL, call.combineH)) {
        const uint32_t combine[2] = {call.combineL, call.combineH};
        for (int cycle = 0; cycle < 2; cycle++) {
            ImGui::Text("Cycle #%u:", unsigned(cycle));
            ImGui::Indent();
            ImGui::Text("Color: %s", colorCombinerText(combine, cycle).c_str());
            ImGui::Text("Alpha: %s", alphaCombinerText(combine, cycle).c_str());
            ImGui::Unindent();
        }
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode low", "Other mode low: %u", call.otherModeL)) {
        showStateLines(otherModeLowLines(otherMode));
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Other mode high", "Other mode high: %u", call.otherModeH)) {
        showStateLines(otherModeHighLines(otherMode));
        ImGui::TreePop();
    }
    const uint32_t g = call.geometryMode;
    if (ImGui::TreeNode("Geometry mode", "Geometry mode: %u", g)) {
        ImGui::Text("Lighting: %d", int((g >> 17) & 1));
        ImGui::Text("Point lighting: %d", int((g >> 22) & 1));
        ImGui::Text("Texture gen: %d", int((g >> 18) & 1));
        ImGui::Text("Texture gen linear: %d", int((g >> 19) & 1));
        ImGui::Text("Fog: %d", int((g >> 16) & 1));
        // The cull and smooth-shading bits are found through masks carried by the call, while the
        // other flags are read at fixed positions. The cull bits are not shifted down, so the
        // number shown is their value in place.
        ImGui::Text("Cull flags: %u", g & call.cullBothMask);
        ImGui::Text("Shading: %u", (g >> 2) & 1);
        ImGui::Text("Shading smooth: %u", (g & call.shadingSmoothMask) != 0 ? 1u : 0u);
        ImGui::TreePop();
    }
    const RDPParams& rdp = call.rdpParams;
    ImGui::Text("Prim color: %f %f %f %f", rdp.primColor.x, rdp.primColor.y, rdp.primColor.z, rdp.primColor.w);
    ImGui::Text("Prim LOD (Frac/Min): %f %f", rdp.primLOD[0], rdp.primLOD[1]);
    ImGui::Text("Prim depth (Z/DZ): %f %f", rdp.primDepth[0], rdp.primDepth[1]);
    ImGui::Text("Env color: %f %f %f %f", rdp.envColor.x, rdp.envColor.y, rdp.envColor.z, rdp.envColor.w);
    ImGui::Text("Fog color: %f %f %f %f", rdp.fogColor.x, rdp.fogColor.y, rdp.fogColor.z, rdp.fogColor.w);
    // The fill register is read in the format of the pair's colour image. With colorSiz 3 all 32
    // bits form one colour; otherwise the low 16 bits are unpacked as one 16-bit pixel.
    const glimra::RenderColor fill = c.pair.colorSiz == 3 ? unpackColorRGBA32(call.fillColor)
                                                          : unpackColorRGBA16(uint16_t(call.fillColor & 0xFFFF));
    ImGui::Text("Fill color: %f %f %f %f", fill.r, fill.g, fill.b, fill.a);
    ImGui::Text("Blend color: %f %f %f %f", rdp.blendColor.x, rdp.blendColor.y, rdp.blendColor.z, rdp.blendColor.w);
    ImGui::Text("Convert K: %d %d %d %d %d %d", rdp.convertK[0], rdp.convertK[1], rdp.convertK[2], rdp.convertK[3],
                rdp.convertK[4], rdp.convertK[5]);
    ImGui::Text("Key center: %f %f %f", rdp.keyCenter[0], rdp.keyCenter[1], rdp.keyCenter[2]);
    ImGui::Text("Key scale: %f %f %f", rdp.keyScale[0], rdp.keyScale[1], rdp.keyScale[2]);
    fixedRectText("Scissor", call.scissorRect);
    ImGui::Text("Scissor Mode: %u", unsigned(call.scissorMode));
    // Both results are stored before they are tested. Calling the buttons inside one || expression
    // would skip drawing the second one in the frame where the first is clicked.
    const bool pixel = ImGui::Button("Dump Pixel Shader");
    ImGui::SameLine();
    const bool vertex = ImGui::Button("Dump Vertex Shader");
    if (pixel || vertex) dumpShaderSource(call.shaderKey, pixel);
    ImGui::Unindent();
    ImGui::PopID();
}

void projectionBlock(const Workload& workload, const Projection& projection) {
    const DrawData& data = workload.drawData;
    fixedRectText("Scissor", projection.scissorRect);
    ImGui::NewLine();
    // Projections without RSP transforms have no viewport, group or matrices, so only their
    // scissor is shown. For the others, one transformIndex selects the entry in each of the lists
    // below.
    if (!projection.usesRSP()) return;
    const uint32_t t = projection.transformIndex;
    ImGui::NewLine();
    const RSPViewport* viewport = at(data.rspViewports, t);
    const RSPViewport empty;
    // A default-constructed viewport takes the place of a missing one, so the lines below can be
    // printed in either case.
    const RSPViewport& vp = viewport != nullptr ? *viewport : empty;
    // The corners lie four to a transform, so transform 2 uses elements 8 to 11. They stay 0 if
    // the array is too short to hold all four.
    int16_t corners[4] = {};
    if (size_t(t) * 4 + 3 < data.viewportCorners.size()) std::copy_n(&data.viewportCorners[size_t(t) * 4], 4, corners);
    ImGui::Text("Viewport Scale: %f %f %f", vp.scale[0], vp.scale[1], vp.scale[2]);
    ImGui::Text("Viewport Translate: %f %f %f", vp.translate[0], vp.translate[1], vp.translate[2]);
    ImGui::Text("Viewport Clip Ratios: %d %d %d %d", corners[0], corners[1], corners[2], corners[3]);
    fixedRectText("Viewport Rect", viewportToFixedRect(vp, corners));
    ImGui::NewLine();
    ImGui::Text("Matrix group:");
    groupLine(data, data.viewGroupIndices, t);
    const struct {
        const char* label;
        const std::vector<hlsl::float4x4>* list;
    } matrices[] = {{"View (estimate):", &data.viewTransforms},
                    {"Projection (estimate):", &data.projTransforms},
                    {"Merged projection (RSP):", &data.viewProjTransforms}};
    for (const auto& m : matrices) {
        ImGui::Text("%s", m.label);
        if (const hlsl::float4x4* matrix = at(*m.list, t)) matrixRows(*matrix);
        ImGui::NewLine();
    }
    ImGui::NewLine();
}

void pairBlock(const FramebufferPair& pair) {
    ImGui::Indent();
    ImGui::Text("Display List Address: 0x%08X", uint32_t(pair.stateMarks[0]));
    ImGui::Text("Display List Counter: %llu", static_cast<unsigned long long>(pair.stateMarks[1]));
    ImGui::Text("Flush Reason:");
    ImGui::SameLine();
    static const char* const kReasons[] = {
        "No valid reason provided.",
        "The next framebuffer pair samples from this color image.",
        "The next framebuffer pair samples from this depth image.",
        "The color image was changed.",
        "The depth image was changed.",
        "All display lists were processed.",
    };
    // The texts are indexed by the reason's value, and anything above 5 falls back to the first
    // one.
    ImGui::Text("%s", kReasons[pair.flushReason <= 5 ? pair.flushReason : 0]);
    ImGui::NewLine();
    ImGui::Text("Color:");
    ImGui::Indent();
    ImGui::Text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
    showImageFormat("Color format:", pair.colorFmt);
    showImageSize("Pixel size:", pair.colorSiz);
    ImGui::Text("Width: %u", unsigned(pair.colorWidth));
    ImGui::Unindent();
    ImGui::Text("Depth:");
    ImGui::Indent();
    ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
    ImGui::Text("Read: %d", int(pair.depthCompare));
    ImGui::Text("Write: %d", int(pair.depthUpdate));
    ImGui::Unindent();
    fixedRectText("Draw Color Area", pair.drawRect);
    fixedRectText("Draw Depth Area", pair.depthRect);
    ImGui::Unindent();
    ImGui::NewLine();
    framebufferOperations(pair.startFbOperations, "(Start)", 0);
    framebufferOperations(pair.endFbOperations, "(End)", 1);
}

void recordLists(const DrawData& data) {
    // The emptiness test comes first, so a header is submitted only for lists that have entries.
    // The same pattern is used for the lists that follow.
    if (!data.rspFogs.empty() && ImGui::CollapsingHeader("Fog")) {
        for (size_t i = 0; i < data.rspFogs.size(); i++) {
            ImGui::Text("Fog #%zu: Mul %f Offset %f", i, data.rspFogs[i].mul, data.rspFogs[i].offset);
        }
    }
    if (!data.rspLights.empty() && ImGui::CollapsingHeader("Lights")) {
        for (size_t i = 0; i < data.rspLights.size(); i++) {
            const RSPLight& l = data.rspLights[i];
            ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i, l.posDir[0],
                        l.posDir[1], l.posDir[2], l.col[0], l.col[1], l.col[2], l.colc[0], l.colc[1], l.colc[2],
                        uint32_t(l.kc), uint32_t(l.kl), uint32_t(l.kq));
        }
    }
    if (!data.rspLookAts.empty() && ImGui::CollapsingHeader("LookAt")) {
        for (size_t i = 0; i < data.rspLookAts.size(); i++) {
            const RSPLookAt& l = data.rspLookAts[i];
            ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", i, l.x[0], l.x[1], l.x[2], l.y[0], l.y[1], l.y[2]);
        }
    }
    if (!data.modifyPosUints.empty() && ImGui::CollapsingHeader("Modify")) {
        // Entries are pairs of words. The low bit of the first tells Z from XY and its remaining
        // bits are the index, so 13 reads as "Modify Z" for #6; the second word is the value. The
        // i + 1 bound drops a last word that has no partner.
        for (size_t i = 0; i + 1 < data.modifyPosUints.size(); i += 2) {
            const uint32_t first = data.modifyPosUints[i];
            ImGui::Text("%s", (first & 1) != 0 ? "Modify Z" : "Modify XY");
            ImGui::SameLine();
            ImGui::Text("#%u: %u (Raw value)", first >> 1, data.modifyPosUints[i + 1]);
        }
    }
    ImGui::NewLine();
}

}  // namespace

// Counts the calls of the projections before the wanted one. If a pair's first two projections
// hold 3 and 2 calls, call 1 of the second one in pair 0 is number 4. A position that does not
// exist gives workload.drawCallCount, one past the last call, which callers can test for.
uint32_t workloadCallIndex(const Workload& workload, uint32_t pair, uint32_t projection, uint32_t call) {
    uint32_t index = 0;
    for (uint32_t f = 0; f < pairCount(workload); f++) {
        const FramebufferPair& p = workload.fbPairs[f];
        for (uint32_t j = 0; j < projectionCount(p); j++) {
            const uint32_t count = callCount(p.projections[j]);
            if (f == pair && j == projection) return call < count ? index + call : workload.drawCallCount;
            index += count;
        }
    }
    return workload.drawCallCount;
}

// The order within a frame matters. The view settings are brought into range first, then every
// call gets its base colour, and only then come the lists, whose hovered headers write the hover
// tint over those colours. A selection made in the warnings list is opened by the pair list
// further down in the same pass.
void DebuggerWindow::draw(const VI& vi, const Workload& workload, DebuggerServices& services, DrawCallKey& key,
                          bool& createDrawCallMod) {
    createDrawCallMod = false;
    TexturePanelContext panel;
    panel.source = services.texturePanel();
    const uint32_t pairs = pairCount(workload);
    // Only grows. Slots left over from a larger workload do no harm, because applyHighlights reads
    // just the indices that its workload contains.
    if (highlightColors.size() < workload.drawCallCount) highlightColors.resize(workload.drawCallCount, 0);

    // ImGui requires the matching EndChild whatever BeginChild returns, so no path through this
    // method may return early.
    ImGui::BeginChild("##debugger", ImVec2(0, 0));
    // The || makes a click and a key press in the same frame count as one toggle, not two that
    // cancel out.
    if (ImGui::Button(paused ? "Resume (F4)" : "Pause (F4)") || imgui_compat::isF4Pressed()) paused = !paused;

    int viewFramebuffer = selectedFramebufferIndex;
    int viewDrawCall = limits.lastDrawCall;
    ImGui::SliderInt("View Framebuffer", &viewFramebuffer, -1, int(pairs) - 1, "%d");
    // The kept index may come from a workload with more pairs, and a slider accepts typed values
    // outside its range. Clamping here gives the disabled state below a valid index to test; the
    // second clamp does the same for the draw-call slider.
    clampDebuggerView(workload, viewFramebuffer, viewDrawCall);
    ImGui::SameLine();
    ImGui::BeginDisabled(viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &viewDepthBuffer);
    ImGui::EndDisabled();
    ImGui::SliderInt("View Draw Call", &viewDrawCall, -1, int(workload.drawCallCount) - 1, "%d");
    clampDebuggerView(workload, viewFramebuffer, viewDrawCall);
    selectedFramebufferIndex = viewFramebuffer;
    limits.lastDrawCall = viewDrawCall;
    // The limit follows the slider: -1 switches it off, and any call from 0 upwards switches it
    // on.
    limits.enabled = viewDrawCall >= 0 ? 1 : 0;
    ImGui::SliderFloat("Interpolation Weight", &fixedWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);
    ImGui::NewLine();

    // Colours and the viewed pair's address.
    uint32_t drawIndex = 0;
    for (uint32_t f = 0; f < pairs; f++) {
        const FramebufferPair& pair = workload.fbPairs[f];
        // The address is refreshed only while a pair is viewed. With the index at -1 it keeps its
        // last value, so readers should look at the index first.
        if (int32_t(f) == selectedFramebufferIndex) {
            selectedFramebufferAddress = viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
        }
        for (uint32_t j = 0; j < projectionCount(pair); j++) {
            const Projection& projection = pair.projections[j];
            // The running index advances in the loop header, so the continue below still moves it
            // on and later calls keep their slots.
            for (uint32_t k = 0; k < callCount(projection); k++, drawIndex++) {
                const CallIndices here{int32_t(f), int32_t(j), int32_t(k)};
                // The call under the mouse in the popup was tinted by drawCallIndicesPopup, and
                // writing its base colour here would wipe that tint.
                if (hoveredCall && *hoveredCall == here) continue;
                setHighlight(highlightColors, drawIndex,
                             drawCallHighlight(workload, projection, projection.drawCalls[k], viewNativeSamplers,
                                               viewTransformGroups));
            }
        }
    }

    const FrameStats stats = frameStats(workload);
    ImGui::Text("Frame stats");
    ImGui::Text("Draw calls: %u", stats.drawCalls);
    ImGui::Text("Triangles: %u", stats.triangles);
    ImGui::Text("Framebuffer Pairs: %u", stats.framebufferPairs);
    ImGui::Text("RDRAM Synchronizations: %u", stats.rdramSynchronizations);
    ImGui::NewLine();

    bool freeCamera = camera.enabled != 0;
    // Checkbox returns true only in the frame it is clicked, so the matrices are captured once,
    // when the camera is switched on. Capturing them every frame would undo any movement of the
    // camera.
    if (ImGui::Checkbox("Free Camera Enabled", &freeCamera) && freeCamera) {
        for (uint32_t f = 0; f < pairs; f++) {
            const FramebufferPair& pair = workload.fbPairs[f];
            for (uint32_t j = 0; j < projectionCount(pair); j++) {
                if (pair.projections[j].type != Perspective) continue;
                enableFreeCamera(workload, f, j);
                break;
            }
        }
    }
    camera.enabled = freeCamera ? 1 : 0;

    if (ImGui::CollapsingHeader("VI")) showStateLines(viRegisterLines(vi));

    if (!workload.warnings.empty() && ImGui::CollapsingHeader("Warnings")) {
        for (size_t i = 0; i < workload.warnings.size(); i++) {
            ImGui::PushID(int(i));
            if (ImGui::Selectable(workload.warnings[i].message.c_str())) {
                // Seeded from the window's fields, so anything selectWarning does not set keeps
                // its present value. The fields are copied back only on success, and a warning
                // that leads nowhere leaves the selection as it was.
                DebuggerSelection selection{selectedLoadOperation, selectedTile, selectedPair,
                                            selectedProjection,    selectedCall, false};
                if (selectWarning(workload, workload.warnings[i], selection)) {
                    selectedLoadOperation = selection.loadOperation;
                    selectedTile = selection.tile;
                    selectedPair = selection.pair;
                    selectedProjection = selection.projection;
                    selectedCall = selection.call;
                    selectionPending = true;
                }
            }
            ImGui::PopID();
        }
    }

    if (!workload.s2dCommands.empty()) {
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        const bool headerHovered = ImGui::IsItemHovered();
        for (size_t j = 0; j < workload.s2dCommands.size(); j++) {
            const S2DCommand& command = workload.s2dCommands[j];
            const uint32_t first = workloadCallIndex(workload, command.framebufferPairIndex, command.projectionIndex,
                                                     command.drawCallIndex);
            // Trims the command's range to the calls that exist: starting at 10 of 12 calls, a
            // count of 5 becomes 2. When the position was not found, first equals drawCallCount
            // and the range is empty; the test also keeps the unsigned subtraction from wrapping.
            const uint32_t count = first < workload.drawCallCount
                                       ? std::min(command.drawCallCount, workload.drawCallCount - first)
                                       : 0;
            // Done before the check for a closed header, so hovering over the collapsed section
            // still tints the calls of every command.
            if (headerHovered) tintCalls(highlightColors, first, count);
            if (!open) continue;
            ImGui::PushID(int(j));
            const std::string label = "Command #" + std::to_string(j);
            const bool commandOpen = ImGui::CollapsingHeader(label.c_str());
            if (ImGui::IsItemHovered()) tintCalls(highlightColors, first, count);
            if (commandOpen && panel.source != nullptr) {
                drawTexturePanel(panel, command.textureHash, glimra::ReplacementShift::Auto);
            }
            ImGui::PopID();
        }
    }

    recordLists(workload.drawData);

    drawIndex = 0;
    for (uint32_t n = 0; n < pairs; n++) {
        const FramebufferPair& pair = workload.fbPairs[n];
        uint32_t pairCalls = 0;
        // Counted up front because a collapsed pair is skipped whole: its total is both the range
        // to tint and the amount by which drawIndex must move for the next pair.
        for (uint32_t j = 0; j < projectionCount(pair); j++) pairCalls += callCount(pair.projections[j]);
        ImGui::PushID(int(n));
        applySelection(selectionPending, n == selectedPair);
        const bool pairOpen = ImGui::CollapsingHeader(framebufferPairLabel(n).c_str());
        // IsItemHovered refers to the last item submitted, so it has to be read before anything
        // else is drawn after the header.
        const bool pairHovered = ImGui::IsItemHovered();
        if (!pairOpen) {
            if (pairHovered) tintCalls(highlightColors, drawIndex, pairCalls);
            drawIndex += pairCalls;
            ImGui::PopID();
            continue;
        }
        pairBlock(pair);
        ImGui::Indent();
        for (uint32_t k = 0; k < projectionCount(pair); k++) {
            const Projection& projection = pair.projections[k];
            const uint32_t calls = callCount(projection);
            ImGui::PushID(int(k));
            const bool selected = n == selectedPair && k == selectedProjection;
            applySelection(selectionPending, selected);
            const bool open = ImGui::CollapsingHeader(projectionLabel(workload, n, k).c_str());
            // Hovering over a pair's header counts as hovering over each of its projections, which
            // carries the tint down to all its calls.
            const bool hovered = pairHovered || ImGui::IsItemHovered();
            if (open) {
                projectionBlock(workload, projection);
                CallContext context{*this, workload,  services, panel,  pair, projection,       n,
                                    k,     hovered,   selected, key,    createDrawCallMod};
                for (uint32_t l = 0; l < calls; l++) drawCallDetails(context, l, drawIndex + l);
            } else if (hovered) {
                // A closed projection tints its calls as one range. An open one leaves that to
                // drawCallDetails, which gets the hover state through the context.
                tintCalls(highlightColors, drawIndex, calls);
            }
            drawIndex += calls;
            ImGui::PopID();
        }
        ImGui::Unindent();
        ImGui::PopID();
    }

    ImGui::EndChild();
    // The selection acts for one pass only. If the flag stayed set, the headers would be forced
    // open or shut and the window scrolled in every frame, and the user could not move away.
    selectionPending = false;
}

void DebuggerWindow::pickDrawCalls(const Workload& workload, float x, float y) {
    // The qualified name reaches the free function, which this member of the same name would
    // otherwise hide. takePickedCalls receives the popup's list and decides whether the popup
    // opens.
    if (takePickedCalls(popupCalls, dravix::pickDrawCalls(workload, x, y))) ImGui::OpenPopup(kPopupName);
}

bool DebuggerWindow::drawCallIndicesPopup(const Workload& workload) {
    // Cleared every frame and set again only if the mouse is still on an entry; otherwise draw
    // would go on skipping a call that is no longer hovered.
    hoveredCall.reset();
    // When BeginPopup returns false the popup is closed and EndPopup must not be called. The
    // entries are dropped at that point, as they belong to the click that opened it.
    if (!ImGui::BeginPopup(kPopupName)) {
        popupCalls.clear();
        return selectionPending;
    }
    for (const CallIndices& entry : popupCalls) {
        // The list was made at the time of the click, and the workload passed in now may differ.
        // Entries that no longer exist are left out before their indices are used for labels and
        // highlights.
        if (!callIndicesExist(workload, entry)) continue;
        const std::string label = framebufferPairLabel(uint32_t(entry.pair)) + " - " +
                                  projectionLabel(workload, uint32_t(entry.pair), uint32_t(entry.projection)) +
                                  " - Call #" + std::to_string(entry.call);
        const bool clicked = ImGui::Selectable(label.c_str());
        if (ImGui::IsItemHovered()) {
            setHighlight(highlightColors,
                         workloadCallIndex(workload, uint32_t(entry.pair), uint32_t(entry.projection),
                                           uint32_t(entry.call)),
                         packColorFloat4(highlight::kHovered));
            // Tells draw to leave this call's colour alone when it writes the base colours.
            hoveredCall = entry;
        }
        if (clicked) {
            selectedPair = uint32_t(entry.pair);
            selectedProjection = uint32_t(entry.projection);
            selectedCall = uint32_t(entry.call);
            // Clears any load or tile picked through an earlier warning, so that the next draw
            // opens and scrolls to the call itself.
            selectedLoadOperation = -1;
            selectedTile = -1;
            selectionPending = true;
            ImGui::CloseCurrentPopup();
            // The early return still has to end the popup, since BeginPopup returned true.
            ImGui::EndPopup();
            return true;
        }
    }
    ImGui::EndPopup();
    return selectionPending;
}

void DebuggerWindow::enableFreeCamera(const Workload& workload, uint32_t pair, uint32_t projection) {
    // Set ahead of the range checks, so the camera is on even if the projection or its matrices
    // are not found; in that case it keeps the matrices it already had.
    camera.enabled = 1;
    if (pair >= workload.fbPairs.size() || projection >= workload.fbPairs[pair].projections.size()) return;
    const uint32_t t = workload.fbPairs[pair].projections[projection].transformIndex;
    const DrawData& data = workload.drawData;
    if (t >= data.viewTransforms.size() || t >= data.projTransforms.size()) return;
    camera.viewMatrix = data.viewTransforms[t];
    // The inverse, the two planes and the field of view are all derived from the matrices just
    // copied, so they have to be updated together with them.
    camera.invViewMatrix = hlsl::inverse(camera.viewMatrix);
    camera.projMatrix = data.projTransforms[t];
    camera.nearPlane = projectionNearPlane(camera.projMatrix);
    camera.farPlane = projectionFarPlane(camera.projMatrix);
    camera.fieldOfView = projectionFov(camera.projMatrix);
}

// Walks the workload in the same order and with the same bounds as draw, which is what makes each
// slot belong to the right call. Calls past the end of the colours get 0, so no old highlight
// remains on them.
void DebuggerWindow::applyHighlights(Workload& workload) const {
    uint32_t drawIndex = 0;
    for (uint32_t f = 0; f < pairCount(workload); f++) {
        FramebufferPair& pair = workload.fbPairs[f];
        for (uint32_t j = 0; j < projectionCount(pair); j++) {
            Projection& projection = pair.projections[j];
            for (uint32_t k = 0; k < callCount(projection); k++, drawIndex++) {
                projection.drawCalls[k].highlightColor = drawIndex < highlightColors.size() ? highlightColors[drawIndex]
                                                                                           : 0;
            }
        }
    }
}

// Either pointer may be null, and the lookups that depend on it then return nothing. The objects
// are not owned here and have to outlive this one. The panel source is made only when there is a
// cache to build it from.
RendererDebuggerServices::RendererDebuggerServices(FramebufferManager* framebufferManager,
                                                   glimra::TextureCache* cache)
    : framebuffers(framebufferManager), textureCache(cache) {
    if (textureCache != nullptr) panelSource.emplace(*textureCache);
}

// Returns a small record of copied fields, so the caller does not hold on to an entry of the
// manager's map.
std::optional<TileCopyView> RendererDebuggerServices::findTileCopy(uint64_t hash) {
    if (framebuffers == nullptr) return std::nullopt;
    const auto found = framebuffers->tileCopies().find(hash);
    if (found == framebuffers->tileCopies().end()) return std::nullopt;
    const TileCopy& copy = found->second;
    return TileCopyView{copy.id, copy.sourceAddress, copy.left, copy.top, copy.width, copy.height};
}

std::optional<std::vector<uint8_t>> RendererDebuggerServices::textureTmem(uint64_t hash, uint64_t frame) {
    if (textureCache == nullptr) return std::nullopt;
    uint32_t index = 0;
    // The cache works by index, so the hash is first exchanged for one. A failure here or a null
    // texture below gives an empty result, and success gives a copy of the bytes.
    if (!textureCache->useTexture(hash, frame, index)) return std::nullopt;
    const glimra::CachedTexture* texture = textureCache->getTexture(index);
    if (texture == nullptr) return std::nullopt;
    return texture->bytesTMEM;
}

DrawCallKey drawCallModKey(const Workload& workload, const DrawCall& call) {
    DrawCallKey key;
    // The key is filled from the first eight tiles at most. Each hash stays at its tile's
    // position, so a tile with hash 0 leaves a gap with the default value and does not move the
    // later ones up.
    for (uint32_t i = 0; i < call.tileCount && i < 8; i++) {
        const DrawCallTile* tile = at(workload.drawData.callTiles, size_t(call.tileIndex) + i);
        if (tile == nullptr) break;
        if (tile->textureHash != 0) key.tmemHashes[i] = tile->textureHash;
    }
    key.combineL = call.combineL;
    key.combineH = call.combineH;
    key.otherModeL = call.otherModeL;
    key.otherModeH = call.otherModeH;
    key.geometryMode = call.geometryMode;
    return key;
}

std::vector<std::string> rectangleLines(const DrawCall& call) {
    char text[160];
    std::vector<std::string> lines;
    const FixedRect& r = call.rect;
    // The rectangle is kept in quarter pixels, so 1280 is printed raw and also as 320.00.
    snprintf(text, sizeof(text), "Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry,
             r.ulx / 4.0, r.uly / 4.0, r.lrx / 4.0, r.lry / 4.0);
    lines.emplace_back(text);
    // The steps are signed 16-bit values with ten fraction bits, and the cast restores the sign:
    // 0x0400 reads as 1.000000, and 0xFC00 becomes -1024 and reads as -1.000000.
    const int32_t dsdx = int16_t(call.rectDsdx);
    const int32_t dtdy = int16_t(call.rectDtdy);
    snprintf(text, sizeof(text), "Dsdx: %d (%0.6f)", dsdx, dsdx / 1024.0);
    lines.emplace_back(text);
    snprintf(text, sizeof(text), "Dtdy: %d (%0.6f)", dtdy, dtdy / 1024.0);
    lines.emplace_back(text);
    return lines;
}

bool writeDumpFile(const std::filesystem::path& path, const void* data, size_t size, bool binary) {
    // Kept in a named variable because the pointer taken from it is used in the messages below.
    // The text is UTF-8 on every platform, whereas the path itself is wide on Windows and is
    // opened there with _wfopen.
    const std::u8string name = path.u8string();
    const char* shown = reinterpret_cast<const char*>(name.c_str());
#ifdef _WIN32
    FILE* file = _wfopen(path.c_str(), binary ? L"wb" : L"w");
#else
    FILE* file = fopen(path.c_str(), binary ? "wb" : "w");
#endif
    if (file == nullptr) {
        fprintf(stderr, "Inspector: could not open %s for writing.\n", shown);
        return false;
    }
    // An empty buffer counts as written without a call to fwrite, and the result is an empty file.
    const bool written = size == 0 || fwrite(data, 1, size, file) == size;
    // Closing flushes buffered data, so an error such as a full disk may show up only here. The
    // file is closed even after a failed write, and both results are checked afterwards.
    const bool closed = fclose(file) == 0;
    if (!written || !closed) {
        fprintf(stderr, "Inspector: could not write %s.\n", shown);
        return false;
    }
    return true;
}

bool dumpTextureTmem(DebuggerServices& services, uint64_t hash, uint64_t frame) {
    // Fetched before the dialog opens, so the user is not asked for a file name when there is
    // nothing to save. A cancelled dialog also returns false.
    const auto bytes = services.textureTmem(hash, frame);
    if (!bytes) return false;
    const std::filesystem::path path =
        vantorelium::save_file_dialog({vantorelium::make_file_dialog_filter("BIN Files", "bin")});
    if (path.empty()) return false;
    return writeDumpFile(path, bytes->data(), bytes->size(), true);
}

bool dumpShaderSource(const ShaderKey& key, bool pixelShader) {
    // Both sources come from one call, and only the one asked for is saved. It is written in text
    // mode, unlike the texture memory dump.
    const auto [vertexText, pixelText] = glimra::generateRasterShaderSource(key);
    const std::filesystem::path path =
        vantorelium::save_file_dialog({vantorelium::make_file_dialog_filter("HLSL", "hlsl")});
    if (path.empty()) return false;
    const std::string& text = pixelShader ? pixelText : vertexText;
    return writeDumpFile(path, text.data(), text.size(), false);
}

}  // namespace dravix
