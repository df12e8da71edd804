// This game's display-list patches. Around each graphics task the renderer context rewrites a
// few commands of the task's top-level display list in RDRAM and undoes them after the
// hand-over:
// - flat-shaded one-triangle commands are rotated so that the shading vertex comes first;
// - the strip of fourteen textured quads of the menu scene (the menu medals) loses the colour
//   alpha of three of the four vertices of every quad;
// - with a 16:9 picture the same strip is redirected to a rebuilt copy in a scratch area above
//   the console's 8 MiB, in which shifted copies of the quads fill the widened edges.
//
// The game keeps running while the renderer works, so a restore puts back only what still holds
// the value the patch wrote; a guest write made in between survives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorelium {

inline constexpr uint32_t kPatchScanWindow = 0x10000;
inline constexpr uint32_t kAspectScratchAddress = 0x808C0000;
inline constexpr uint32_t kAspectScratchSize = 0x40000;

struct FlatShadePatch {
    struct Change {
        uint64_t offset;  // image offset of the command's w1
        uint32_t before;
        uint32_t after;
    };
    uint8_t* rdram = nullptr;
    std::vector<Change> changes;
    size_t triangles() const { return changes.size(); }
};

struct MenuMedalPatch {
    struct Change {
        uint64_t offset;  // image offset of the alpha byte
        uint8_t before;
    };
    uint8_t* rdram = nullptr;
    std::vector<Change> changes;
};

struct AspectPatch {
    uint8_t* rdram = nullptr;  // set only when the patch was applied
    uint64_t start = 0;        // image offset of the redirected command
    uint32_t w0 = 0, w1 = 0;   // that command before the change
    uint32_t branch_w1 = 0;    // the branch's target word written there
    uint64_t scratch = 0;      // image offset of the scratch area
    std::vector<uint8_t> saved;  // the scratch bytes that were overwritten
    bool applied() const { return rdram != nullptr; }
};

FlatShadePatch patch_flat_shade_triangles(uint8_t* rdram, size_t image_size, uint32_t list_address, uint32_t list_size);
MenuMedalPatch patch_menu_medals(uint8_t* rdram, size_t image_size, uint32_t list_address, uint32_t list_size);
AspectPatch patch_aspect_geometry(uint8_t* rdram, size_t image_size, uint32_t list_address, uint32_t list_size,
                                  float aspect_ratio, uint32_t scratch_address, uint32_t scratch_size);

void restore_flat_shade_triangles(FlatShadePatch& patch);
void restore_menu_medals(MenuMedalPatch& patch);
void restore_aspect_geometry(AspectPatch& patch);

}  // namespace vantorelium
