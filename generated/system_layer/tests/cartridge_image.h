// A synthetic cartridge image the whole game runs on: zeros, the byte-order mark, made-up
// microcode bytes, the data image's start values from one table, the blocks read at set-up and
// the archives the start-up, the front end and the idle demo read, with visible content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "generated/system_layer/tests/asset_encoder.h"
#include "generated/system_layer/tests/scene_writer.h"
#include "generated/system_layer/tests/sound_fixture.h"

namespace cartridge_image {

using asset_encoder::Bytes;
using sound_fixture::DataValue;

inline constexpr uint32_t kImageSize = 8u << 20;

// The boot image: ROM 0x1000 onwards lies at guest 0x80025C50.
inline constexpr uint32_t rom_of_guest(uint32_t guest) { return guest - 0x80025C50u + 0x1000u; }

// An 8-bit colour as an RGBA 5-5-5-1 texel (each channel's top five bits, alpha set).
inline constexpr uint16_t rgba5551(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1);
}

// The front end's pictures (every entry of its archive but the transition picture, entry 0, the
// font, entry 22, and the prompt image and fonts below): 32 x 32 RGBA 16-bit, a white frame and diagonal around a field in the
// entry's own colour, so that each picture shows where it is drawn.
inline constexpr uint16_t kFrontEndPictureEdge = rgba5551(255, 255, 255);
inline constexpr uint16_t front_end_picture_fill(uint32_t entry) {
    return rgba5551(static_cast<uint8_t>(40 * (entry % 7)), static_cast<uint8_t>(200 - 20 * (entry % 9)),
                    static_cast<uint8_t>(60 + 30 * (entry % 6)));
}

// The front end's button-prompt image and the two fonts of its training texts (entries of the
// front-end archive), laid out as the port's prompt hooks know them; the build takes their digests
// from the image (derive_prompt_digests).
inline constexpr uint32_t kPromptImageEntry = 71;
inline constexpr uint16_t kPromptImageWidth = 65;
inline constexpr uint32_t kNarrowFontEntry = 57, kWideFontEntry = 194;

// Fixed places in the image.
// The scene every style's match-screen models use (the idle, draw and result scene tables), and
// its length in frames; the match screen's own scene (112) and the training games' model (56)
// have that length too. Other scenes have a length of 0 (every frame is the end of their
// animation).
inline constexpr uint16_t kStyleSceneEntry = 120;
inline constexpr uint8_t kStyleSceneLengthFrames = 60;
inline constexpr uint16_t kMatchScreenSceneEntry = 112;
// The turning model that training games (game mode 3) draw over the play after the interface; it
// loops its animation, so with the others' length of 0 it would stand still at its first frame.
inline constexpr uint16_t kTrainingModelSceneEntry = 56;
// The stage theme of game mode 5's stages, with which a one-player game loads its opponent models
// from this scene entry (the training model's, looping for 60 frames) and draws the first over
// its play. The game draws that model without the depth test (its instance's depth flags are
// cleared on loading), so its mesh group, this entry, culls its faces turned away from the
// camera: the cube's far faces would otherwise cover its near ones.
inline constexpr uint16_t kOpponentTheme = 8;
inline constexpr uint8_t kOpponentModelEntry = static_cast<uint8_t>(kTrainingModelSceneEntry);
inline constexpr uint8_t kOpponentMeshEntry = 201;
// The opponent model that follows the first when the player wins the stage: a scene of its own,
// as long as the title's, so that it stays on show until the stage's end has faded out (at the
// end of its animation the game stops drawing it).
inline constexpr uint8_t kOpponentFollowingSceneEntry = 200;
// Its root stands this far right of the scene's origin, at this scale: what a won stage draws over
// the middle of the play after it (the same cube, where the first opponent model stood) would
// cover it at the origin for nearly its whole animation.
inline constexpr float kOpponentFollowingRootX = 330.0f;
inline constexpr float kOpponentFollowingScale = 0.6f;
// The title's first model (scene 258): the title's logo stays hidden until that model has played
// 126 frames and is fully faded in at 192 (or at once, at the model's end), so a scene of 1200
// frames shows the model and the faded-in logo together from frame 192 on, for as long as the
// title runs (it takes the confirm button from its 240th retrace and leaves by itself at its
// 901st; a frame advances the model by the retraces it took).
inline constexpr uint16_t kTitleSceneEntry = 258;
inline constexpr int16_t kTitleSceneLengthFrames = 1200;
// The stage model a game of mode 5 opens with when the stage table names its theme: the title's
// long scene, so that it plays (over the darkened play) until a press of A fades it out, and a
// mesh group that draws both sides.
inline constexpr uint16_t kStageModelSceneEntry = kTitleSceneEntry;
inline constexpr uint16_t kStageModelMeshEntry = 69;
// The stage model a game of mode 2 opens with (its scene entry is fixed; its mesh group is the
// entry above): a scene as long as the title's, so that it too plays until A fades it out.
inline constexpr uint16_t kModeTwoStageSceneEntry = 205;
// The model every scene entry holds (and every mesh-group entry its block): the camera on +z at
// this distance from the origin; a root cube of this half size; a textured material whose texture changes every this many scene frames; the
// colours of its texels, of the plain material, of the directional and of the ambient light.
// The root swings about y from kModelRootYaw to kModelRootYaw + kModelSwingDegrees over the first
// half of kModelSwingFrames and back over the second (its front, textured face and its left, plain
// face stay in view, and its top, textured too, which the root's tilt about x turns towards the
// camera). The game stores a light's direction with z negated, so the light falls from the upper
// right and from behind: of the faces in view it reaches the top one, not the front or the left.
inline constexpr float kModelCameraDistance = 800.0f;
inline constexpr int16_t kModelCubeHalf = 60;
inline constexpr int16_t kModelSwingFrames = 60;
inline constexpr float kModelRootYaw = 25.0f;
inline constexpr float kModelSwingDegrees = 30.0f;
inline constexpr int16_t kModelTextureFrames = 30;
inline constexpr uint8_t kModelTexelColours[2][3] = {{240, 200, 40}, {40, 80, 220}};
inline constexpr uint8_t kModelSolidColour[3] = {220, 70, 50};
// The directional light is a clear yellow (full red and green, little blue), so that a lit face
// shows its colour: the blue texels of the lit front come out with much less blue than green.
inline constexpr uint8_t kModelLightColour[3] = {255, 230, 80};
inline constexpr uint8_t kModelAmbientColour[3] = {60, 60, 80};
// The style tables of scene entries: the idle scene (set-up screens, in-game menu and match
// screen), the draw scene and the result scene, eight styles each.
inline constexpr uint32_t kStyleIdleScenes = 0x800E08F4, kStyleDrawScenes = 0x800E0914, kStyleResultScenes = 0x800E0A24;
// The pre-game scene's table of the style's own scene (its last step), by style.
inline constexpr uint32_t kPregameStyleScenes = 0x800E09A4;
// The game-over screen's scene tables by style: its animation and the pose after it.
inline constexpr uint32_t kGameOverScenes = 0x800E0924, kGameOverPoseScenes = 0x800E0944;
// The special object's break-up: the speed of its first quad and each quad's share of the last
// one's lifetime (floats of the data image).
inline constexpr uint32_t kSpecialBreakUpSpeed = 0x800F10D8, kSpecialBreakUpLifeShare = 0x800F10DC;
// The drop gauge's full level and the computer player's gauge gate (doubles of the data image).
inline constexpr uint32_t kDropGaugeFull = 0x800F10B0, kComputerGaugeGate = 0x800F10D0;
inline constexpr uint32_t kGfxTextRom = 0xB8780, kGfxTextSize = 0x1400;
inline constexpr uint32_t kAudioMicrocodeRom = 0xB9B80, kAudioMicrocodeSize = 0xDF0;
inline constexpr uint32_t kDataImageRom = 0xBA970, kDataImageEnd = 0xCD3F0;
inline constexpr uint32_t kGfxDataRom = 0xCC920, kGfxDataSize = 0x800;
inline constexpr uint32_t kMaskTablesRom = 0xCD3F0, kMaskTablesSize = 384;
inline constexpr uint32_t kSegmentOneRom = 0xCD570, kSegmentOneSize = 592;
// The prefixes by which the renderer recognises a graphics microcode of the first F3D version.
inline constexpr uint32_t kGfxTextPrefix = 0x1408, kGfxDataPrefix = 0x800;

// Archives, in image order; each ends where the next begins.
inline constexpr uint32_t kSongArchive = 0xCD7C0;
inline constexpr uint32_t kSampleArchive = 0x1DC6C0;
inline constexpr uint32_t kSceneArchive = 0x490B10;
inline constexpr uint32_t kMeshArchive = 0x5921F0;
inline constexpr uint32_t kLevelArchive = 0x72A5A0;
inline constexpr uint32_t kFrontEndArchive = 0x736C50;
inline constexpr uint32_t kBlockArchive = 0x7B55B0;
inline constexpr uint32_t kStageArchive = 0x7D4A70;
inline constexpr uint32_t kModeAssetArchive = 0x7D6C00;

// One archive entry before packing. `exact`: the size the code reads (0: any); `limit`: the most
// the code has room for (0: no bound).
struct Entry {
    Bytes data;
    uint32_t exact = 0;
    uint32_t limit = 0;
    std::string letters = "R";
    bool raw = false;  // laid as it is (the sound driver reads songs without the packed header)
};

struct Archive {
    std::string name;
    uint32_t rom = 0;
    uint32_t end = 0;  // first byte after the archive's room
    std::vector<Entry> entries;
};

// Lays blocks, values and archives into an image, refusing what does not fit, naming it.
class ImageBuilder {
public:
    ImageBuilder();
    // `bytes` must be exactly `size` long.
    void lay_exact(const std::string& name, uint32_t rom, const Bytes& bytes, uint32_t size);
    void set_values(const std::vector<DataValue>& values);
    // The fixture's own texts, in the code range (which the translated code never reads).
    void set_code_range_texts(const std::vector<DataValue>& texts);
    void lay_archive(const Archive& archive);
    const Bytes& bytes() const { return image_; }

private:
    void place(const std::string& name, uint32_t rom, const Bytes& bytes);
    Bytes image_;
};

// The model scene of a scene entry and the model block of a mesh-group entry.
scene_writer::Scene model_scene(uint32_t entry);
scene_writer::MeshGroup model_mesh_group(uint32_t entry);
// The chosen start values of the data image.
std::vector<DataValue> data_image_values();
// The texts those values point at, laid in the code range.
std::vector<DataValue> code_range_texts();
// What the scene and mesh-group archives hold: the model in every entry, or (for measuring what the
// models cost a frame, nothing else) every entry empty, no nodes and no materials, as the image
// held them before the models.
enum class Models { kDrawn, kEmpty };
// The archives the path reads.
std::vector<Archive> archives(Models models = Models::kDrawn);
// The whole image.
Bytes build_image(Models models = Models::kDrawn);

// Digests of an image as the game and the renderer see it in guest memory (4-byte words with
// their bytes in host order).
struct Digests {
    std::string sha256;
    uint64_t audio_microcode_xxh3 = 0;
    uint64_t gfx_text_xxh3 = 0;
    uint64_t gfx_data_xxh3 = 0;
};
Digests digests_of(const Bytes& image);

}  // namespace cartridge_image
