// Whether a picture shows the synthetic cartridge's model lit as its draw says: which faces turn
// towards the scene's directional light is worked out from what the draw loads (its vertices'
// normals, its camera and node matrices, its lights as the game stored them), and the picture must
// show those faces brighter than the faces turned away, the light they got in the light's colour.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "frontend/tests/game_run.h"

namespace vantorelium::scenario {

// The model's colours as a picture shows them, whatever light scales them: its texture's yellow
// (240, 200, 40) and blue (40, 80, 220) texels and its plain material's red (220, 70, 50).
bool in_yellow_texel_hue(int red, int green, int blue);
bool in_blue_texel_hue(int red, int green, int blue);
bool in_plain_hue(int red, int green, int blue);

// A face of the model (the triangles of one node pass with one normal and one material) as the
// draw places it and the picture shows it.
struct LitFace {
    size_t pass = 0;  // the node pass that drew it (counted from 0 by the modelview loads)
    bool textured = false;
    // The cosine between its normal and the light's direction, both in the camera's space.
    float towards = 0;
    size_t pixels = 0;  // its pixels in the picture in its material's colours, off its edges
    // The shade it got, each channel over its material's (the texel's or the primitive colour).
    std::array<float, 3> shade{};
    // The ambient and the directional light its draw loaded (tinted by its material), over 255.
    std::array<float, 3> ambient{}, directional{};
    // Its shade as a multiple of the ambient light alone (1 where the light does not reach),
    // measured and as the draw's lights give it, over the channels bright enough to measure.
    float level = 0, expected = 0;
};

struct ModelLight {
    std::string unjudged;              // why the draw cannot be judged; empty when it can
    std::array<float, 3> direction{};  // towards the light, unit, in the camera's space
    // The faces the draw lights that the picture shows, in the order drawn (a face whose channels
    // the ambient light leaves too dark to measure is left out).
    std::vector<LitFace> faces;
    // The faces with enough pixels to judge: those turned towards the light (a cosine of 0.2 or
    // more), and those it does not reach (0 or less).
    std::vector<size_t> towards, away;
    // How bright the faces turned away show, as a multiple of the ambient light the draw loaded:
    // the brightest of them (about 1, less where something drawn over the model dims it).
    float away_level = 0;
    // The colour of the light the textured faces towards it got: what it added to each channel,
    // over what the textured faces turned away show in that channel, its blue over its green; the
    // same share for the directional light the draw loaded and for a white one. 0 while the
    // picture shows no textured faces both towards the light and turned away.
    float blue_over_green = 0, own_blue_over_green = 0, white_blue_over_green = 0;
    // The shade of the brightest face with enough pixels to judge (its channels' mean): how bright
    // the lights the draw loaded made the model, whichever faces are in view.
    float brightest_shade = 0;
};

// What of the model its draw puts in view, worked out from the frame's draws alone (no picture):
// which faces the camera sees, from its vertices, its node and camera matrices and its projection,
// less what the frame's other model draws cover (by their depth and the order drawn), and which of
// them turn towards the draw's light. A look chooses the frame it judges by this, never by the
// picture's pixels.
struct ModelView {
    std::string unjudged;  // why the draw cannot be worked out; empty when it can
    // Pixels of the textured faces and of the plain faces in view.
    size_t textured = 0, plain = 0;
    // The pixels (at least a pixel inside their face, as the lit check measures them) of the
    // largest lit face turned towards the light (a cosine of 0.2 or more) and of the largest turned
    // away (0 or less), and the same among the textured faces.
    size_t towards = 0, away = 0, textured_towards = 0, textured_away = 0;
    // The frame's other model draws that could not be worked out (their loads not all read): what
    // they cover of the model is not known.
    size_t others_left_out = 0;
};
ModelView model_view(const ModelDraw& draw);
// Empty when `view` puts enough of the texture and of the plain material in view for
// model_not_shown to judge, and, with `lit`, faces towards the light and turned away, textured ones
// among both, for not_lit; else what is short.
std::string out_of_view(const ModelView& view, bool lit);

// The model as `picture` shows it on the faces the frame's draws leave in view: pixels in the hues
// of its texture's two colours on its textured faces, and of its plain material on its plain faces
// (x and y: its root node's origin).
ModelPixels model_face_pixels(const FramePicture& picture, const ModelDraw& draw);

// Works out the faces of `draw` (read_model_draw) and measures them in `picture`.
ModelLight model_light(const FramePicture& picture, const ModelDraw& draw);

// Whether `light` shows the model lit: faces towards the light and turned away both in view; every
// face towards it brighter than the brightest face turned away by at least 40 % of what its lights
// add to the ambient light (relative to that face, so that a fade or a dimming drawn over the
// whole model does not matter); and the light the textured faces towards it got in the directional
// light's colour (a share of blue over green from half the light's own to halfway to a white
// light's). Empty when it does, else what is wrong, naming `screen`. Prints every face.
std::string not_lit(const ModelLight& light, const std::string& screen);

// Whether `picture` shows the model `draw` (scene `scene_entry`, on `screen`) as model_not_shown
// asks, and lit as not_lit asks. Empty when it does, else what is wrong with the draw's text.
std::string model_not_shown_lit(const FramePicture& picture, const ModelDraw& draw, const std::string& screen,
                                uint32_t scene_entry);

}  // namespace vantorelium::scenario
