// The scenario harness's lit check on a model draw laid out in a guest image in memory, as the
// game's scene renderer lays one out, and on pictures built to match it: a light direction planted
// in the draw that is not the one the picture was lit by fails the check.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frontend/tests/game_run.h"
#include "frontend/tests/model_light.h"
#include "generated/guest_globals.h"
#include "generated/system_layer/tests/cartridge_image.h"

namespace {

namespace sc = vantorelium::scenario;
using Matrix = std::array<float, 16>;
using Vec3 = std::array<float, 3>;

// Guest memory (8 MiB from 0x80000000), big-endian.
class GuestImage : public sc::GuestPeek {
public:
    GuestImage() : memory_(0x800000) {}
    uint32_t word(uint32_t address) const override {
        const uint32_t k = address - 0x80000000u;
        if (k > memory_.size() - 4) return 0;
        return uint32_t(memory_[k]) << 24 | uint32_t(memory_[k + 1]) << 16 | uint32_t(memory_[k + 2]) << 8 | memory_[k + 3];
    }
    bool bytes(uint32_t address, uint32_t size, std::vector<uint8_t>& out) const override {
        const uint32_t k = address - 0x80000000u;
        if (k > memory_.size() || size > memory_.size() - k) return false;
        out.assign(memory_.begin() + k, memory_.begin() + k + size);
        return true;
    }
    void put(uint32_t address, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), memory_.begin() + (address - 0x80000000u));
    }
    void put_half(uint32_t address, uint16_t value) { put(address, {uint8_t(value >> 8), uint8_t(value)}); }
    void put_word(uint32_t address, uint32_t value) {
        put(address, {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
    }
    // A display-list matrix: integer halves, then fraction halves.
    void put_matrix(uint32_t address, const Matrix& m) {
        for (int k = 0; k < 16; ++k) {
            const uint32_t fixed = static_cast<uint32_t>(static_cast<int32_t>(std::lround(m[k] * 65536.0f)));
            put_half(address + 2 * k, static_cast<uint16_t>(fixed >> 16));
            put_half(address + 32 + 2 * k, static_cast<uint16_t>(fixed));
        }
    }
    // A light structure: colour, its copy, direction.
    void put_light(uint32_t address, const std::array<uint8_t, 3>& colour, const std::array<int8_t, 3>& direction) {
        put(address, {colour[0], colour[1], colour[2], 0, colour[0], colour[1], colour[2], 0, uint8_t(direction[0]),
                      uint8_t(direction[1]), uint8_t(direction[2]), 0, 0, 0, 0, 0});
    }

private:
    std::vector<uint8_t> memory_;
};

// The model: three quads facing the camera, in screen rectangles (left, top, right, bottom) around
// (160, 120), each with its own normal in the camera's space: a textured top turned up, a textured
// front turned to the viewer, a plain side turned right. Its node turns it a quarter about z and
// halves it, so the normals its vertices hold are not those in the camera's space.
struct Quad {
    int left, top, right, bottom;
    Vec3 normal;  // in the camera's space
    bool textured;
};
const Quad kQuads[3] = {{140, 100, 172, 114, {0, 1, 0}, true},
                        {140, 116, 172, 138, {0, 0, 1}, true},
                        {174, 100, 190, 138, {1, 0, 0}, false}};
constexpr float kCameraShift = 10.0f;  // the camera matrix's translation in x
constexpr float kNodeShift = -10.0f;   // the node's, so that its origin lands at (160, 120)

constexpr uint32_t kInstance = 0x80100000, kStates = 0x80101000, kScene = 0x80102000, kLights = 0x80103000,
                   kVertices = 0x80104000, kList = 0x80200000;
constexpr uint8_t kPlain[3] = {220, 70, 50};

uint32_t physical(uint32_t address) { return address + 0x80000000u; }

// A light as its draw loads it for a material: the scene light's colour tinted by the material's.
std::array<uint8_t, 3> tinted(const uint8_t (&light)[3], const uint8_t (&material)[3]) {
    std::array<uint8_t, 3> out{};
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(light[c] * material[c] / 255);
    return out;
}

// Lays out the instance, its matrices (buffer 1 drawn), its lights with `direction` (the bytes the
// game stores) and the node pass's commands in the display list of the frame just built, as the
// scene renderer does.
void lay_out(GuestImage& g, const std::array<int8_t, 3>& direction) {
    constexpr uint32_t kBuffer = 1;
    g.put_word(kInstance + 0x14, kStates);
    g.put_word(kInstance + 0x1C, kScene);
    g.put_word(kInstance + 0x3C, kBuffer << 16);
    g.put_word(kScene + 8, 0x20);
    g.put_word(kScene + 0x20, 1);  // one node
    const uint32_t projection = kInstance + 0x78 + 64 * kBuffer, camera = kInstance + 0xF8 + 64 * kBuffer,
                   node = kStates + 64 * kBuffer;
    g.put_matrix(projection, {1 / 160.0f, 0, 0, 0, 0, 1 / 120.0f, 0, 0, 0, 0, 1 / 1024.0f, 0, 0, 0, 0, 1});
    g.put_matrix(camera, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kCameraShift, 0, 0, 1});
    // A quarter turn about z and half the size: (x, y, z) goes to (-y, x, z) / 2.
    g.put_matrix(node, {0, 0.5f, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0.5f, 0, kNodeShift, 0, 0, 1});

    const uint8_t white[3] = {255, 255, 255};
    g.put_light(kLights, tinted(cartridge_image::kModelLightColour, white), direction);
    g.put_light(kLights + 0x10, tinted(cartridge_image::kModelAmbientColour, white), {0, 0, 0});
    g.put_light(kLights + 0x20, tinted(cartridge_image::kModelLightColour, kPlain), direction);
    g.put_light(kLights + 0x30, tinted(cartridge_image::kModelAmbientColour, kPlain), {0, 0, 0});

    // Each quad's corners, counter-clockwise to the viewer, in the node's space: the screen point
    // back through the projection, the camera and the node.
    uint32_t vertex = kVertices;
    for (const Quad& q : kQuads) {
        const int corners[4][2] = {{q.left, q.bottom}, {q.right, q.bottom}, {q.right, q.top}, {q.left, q.top}};
        // A camera-space normal n comes from the node's (n.y, -n.x, n.z).
        const int8_t normal[3] = {int8_t(127 * q.normal[1]), int8_t(-127 * q.normal[0]), int8_t(127 * q.normal[2])};
        for (const auto& c : corners) {
            const float eye_x = float(c[0] - 160), eye_y = float(120 - c[1]);
            const float world_x = eye_x - kCameraShift;
            const auto x = static_cast<int16_t>(2 * eye_y), y = static_cast<int16_t>(2 * (kNodeShift - world_x));
            g.put(vertex, {uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y), 0, 0, 0, 0, 0, 0, 0, 0,
                           uint8_t(normal[0]), uint8_t(normal[1]), uint8_t(normal[2]), 255});
            vertex += 16;
        }
    }

    const auto triangles = [](uint32_t first) {
        const uint32_t q = 4 * first;
        return std::vector<std::pair<uint32_t, uint32_t>>{
            {0xBF000000, (10 * q) << 16 | (10 * (q + 1)) << 8 | 10 * (q + 2)},
            {0xBF000000, (10 * q) << 16 | (10 * (q + 2)) << 8 | 10 * (q + 3)}};
    };
    std::vector<std::pair<uint32_t, uint32_t>> list = {
        {0xB7000000, 0x00020000}, {0xB6000000, 0x001D3204}, {0xB7000000, 0x00020005}, {0xBC00000E, 0x0000FFFF},
        {0x01030040, physical(projection)}, {0xB900031D, 0x0C080000 | 0x00112078},
        // The node pass: the camera loaded, the node's matrix multiplied.
        {0x01020040, physical(camera)}, {0x01000040, physical(node)},
        // The textured material, white: the lights as they are; two quads.
        {0x03860010, kLights}, {0x03880010, kLights + 0x10}, {0xBC000002, 0x80000040}, {0xB7000000, 0x00020000},
        {0xFA000000, 0xFFFFFFFF}, {0xFC26A004, 0x1F0C93FF}, {0x04700080, kVertices}};
    for (uint32_t q : {0u, 1u}) {
        const auto t = triangles(q);
        list.insert(list.end(), t.begin(), t.end());
    }
    // The plain material: lights tinted by its colour; one quad in the buffer's first slots.
    const uint32_t plain = uint32_t(kPlain[0]) << 24 | uint32_t(kPlain[1]) << 16 | uint32_t(kPlain[2]) << 8 | 0xFF;
    const std::vector<std::pair<uint32_t, uint32_t>> rest = {
        {0x03860010, kLights + 0x20}, {0x03880010, kLights + 0x30}, {0xBC000002, 0x80000040}, {0xFA000000, plain},
        {0xFC323864, 0xFF73FFFF},     {0x04300040, kVertices + 128}};
    list.insert(list.end(), rest.begin(), rest.end());
    const auto t = triangles(0);
    list.insert(list.end(), t.begin(), t.end());
    list.push_back({0xB8000000, 0});
    for (size_t k = 0; k < list.size(); ++k) {
        g.put_word(kList + 8 * uint32_t(k), list[k].first);
        g.put_word(kList + 8 * uint32_t(k) + 4, list[k].second);
    }
    // Handed over as the frame just built, in frame record 1 (the index names record 0, the next).
    const uint32_t record = guest_globals::kFrameRecords + guest_globals::kFrameRecordSize;
    g.put_word(guest_globals::kFrameIndex, 0);
    g.put_word(record + 0x40, kList);
    g.put_word(record + 0x44, 8 * uint32_t(list.size()));
}

// The draw laid out, read back.
sc::ModelDraw lay_out_draw(const std::array<int8_t, 3>& direction) {
    GuestImage g;
    lay_out(g, direction);
    return sc::read_model_draw(g, kInstance);
}

// The picture of the model lit from `direction` (in the camera's space) by a light of `colour`,
// with the fixture's ambient light: each face its material's colour (an 8-pixel checker of the two
// texel colours, or the plain colour) times its shade, times `dim` (a fade drawn over it), in the
// framebuffer's 5-5-5-1 pixels, rounded.
sc::FramePicture lit_picture(const Vec3& direction, const std::array<uint8_t, 3>& colour, float dim = 1.0f) {
    std::vector<uint8_t> pixels(320 * 240 * 2, 0);
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    for (const Quad& q : kQuads) {
        const float towards = (q.normal[0] * direction[0] + q.normal[1] * direction[1] + q.normal[2] * direction[2]) / length;
        for (int y = q.top; y < q.bottom; ++y) {
            for (int x = q.left; x < q.right; ++x) {
                const uint8_t* own = !q.textured ? kPlain : cartridge_image::kModelTexelColours[(x / 8 + y / 8) % 2];
                uint8_t out[3];
                for (int c = 0; c < 3; ++c) {
                    // The plain material's lights are tinted by its colour, which the combiner
                    // multiplies by once more.
                    const float tint = q.textured ? 1.0f : kPlain[c] / 255.0f;
                    const float shade = std::min(
                        1.0f, tint * (cartridge_image::kModelAmbientColour[c] + colour[c] * std::max(0.0f, towards)) / 255.0f);
                    out[c] = static_cast<uint8_t>(std::min(255.0f, own[c] * shade * dim + 4.0f));
                }
                const uint16_t texel = cartridge_image::rgba5551(out[0], out[1], out[2]);
                pixels[2 * (size_t(y) * 320 + x)] = uint8_t(texel >> 8);
                pixels[2 * (size_t(y) * 320 + x) + 1] = uint8_t(texel);
            }
        }
    }
    return sc::FramePicture::of_pixels("model", pixels);
}

// The light as the game stores it (towards the upper left and away from the viewer) reaches the
// top alone: the front and the side are turned away.
constexpr std::array<int8_t, 3> kStored = {-40, 90, -60};
const Vec3 kTrue = {-40, 90, -60};
constexpr std::array<uint8_t, 3> kSun = {cartridge_image::kModelLightColour[0], cartridge_image::kModelLightColour[1],
                                         cartridge_image::kModelLightColour[2]};

TEST(ModelLight, TheDrawsLightTellsWhichFacesThePictureShowsLit) {
    const sc::ModelDraw draw = lay_out_draw(kStored);
    EXPECT_EQ(draw.triangles, 6u);
    // Three matrices, four light structures, two vertex loads.
    EXPECT_EQ(draw.loads.size(), 9u);
    ASSERT_EQ(draw.node_screen.size(), 1u);
    EXPECT_NEAR(draw.node_screen[0][0], 160.0f, 0.5f);
    EXPECT_NEAR(draw.node_screen[0][1], 120.0f, 0.5f);

    const sc::FramePicture picture = lit_picture(kTrue, kSun);
    const sc::ModelLight light = sc::model_light(picture, draw);
    ASSERT_EQ(light.unjudged, "");
    ASSERT_EQ(light.faces.size(), 3u);
    // The faces in the order drawn: top, front, side; each measured as its lights make it.
    const float towards[3] = {0.78f, -0.52f, -0.35f};
    for (size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(light.faces[f].textured, kQuads[f].textured) << f;
        EXPECT_NEAR(light.faces[f].towards, towards[f], 0.01f) << f;
        // Within the framebuffer's steps of 8 (the plain face's red is 44).
        EXPECT_NEAR(light.faces[f].level, light.faces[f].expected, 0.15f * light.faces[f].expected) << f;
        EXPECT_GE(light.faces[f].pixels, 100u) << f;
    }
    EXPECT_EQ(light.towards, std::vector<size_t>{0});
    EXPECT_EQ(light.away, (std::vector<size_t>{1, 2}));
    EXPECT_NEAR(light.away_level, 1.0f, 0.15f);
    // What the light adds, over the ambient light, in blue and green: (80 / 80) / (230 / 60).
    EXPECT_NEAR(light.own_blue_over_green, 60.0f / 230.0f, 0.001f);
    EXPECT_NEAR(light.blue_over_green, light.own_blue_over_green, 0.05f);
    EXPECT_EQ(sc::not_lit(light, "fixture"), "");
    EXPECT_EQ(sc::model_not_shown_lit(picture, draw, "fixture", 0), "");

    // A fade drawn over the whole model dims the faces turned away as much as those towards the light.
    const sc::ModelLight dimmed = sc::model_light(lit_picture(kTrue, kSun, 0.6f), draw);
    EXPECT_NEAR(dimmed.away_level, 0.6f, 0.1f);
    EXPECT_EQ(sc::not_lit(dimmed, "fixture, dimmed"), "");
}

// A draw whose light is not the one the picture was lit by, or a picture not lit as the draw
// says: the check fails, naming what is wrong.
TEST(ModelLight, ALightThatIsNotThePicturesFailsTheCheck) {
    struct Case {
        const char* what;
        std::array<int8_t, 3> stored;    // in the draw
        std::array<uint8_t, 3> colour;  // of the picture's light, from kTrue
        const char* failure;
    } cases[] = {
        {"the direction's z not negated as the game stores it", {-40, 90, 60}, kSun,
         "the textured face of node pass 0 towards the light (0.52) is no brighter"},
        {"the light from below", {-40, -90, -60}, kSun, "no face towards the light in view"},
        {"the light mirrored in x", {40, 90, -60}, kSun, "the plain face of node pass 0 towards the light (0.35) is no brighter"},
        {"a white light in the picture", kStored, {255, 255, 255}, "the faces towards the light are not in its colour"},
        {"no directional light in the picture", kStored, {0, 0, 0},
         "the textured face of node pass 0 towards the light (0.78) is no brighter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sc::ModelDraw draw = lay_out_draw(c.stored);
        const sc::FramePicture picture = lit_picture(kTrue, c.colour);
        const std::string wrong = sc::not_lit(sc::model_light(picture, draw), "fixture");
        EXPECT_NE(wrong.find(c.failure), std::string::npos) << wrong;
        EXPECT_NE(sc::model_not_shown_lit(picture, draw, "fixture", 0), "");
    }
}

// What the draw does not hold cannot be judged: a light load whose bytes were not read.
TEST(ModelLight, ADrawWithoutItsLoadsIsNotJudged) {
    sc::ModelDraw draw = lay_out_draw(kStored);
    draw.loads.erase(kLights);
    const sc::ModelLight light = sc::model_light(lit_picture(kTrue, kSun), draw);
    EXPECT_EQ(light.unjudged, "1 of the draw's matrix, vertex and light loads were not read from guest memory");
    EXPECT_NE(sc::not_lit(light, "fixture").find("cannot be judged"), std::string::npos);
}

// Another model's draw: a copy of the model's own commands through a projection that moves it
// half the depth range nearer, drawn `after` the model or before it, writing depth or not.
constexpr uint32_t kNearProjection = 0x00105000, kFarProjection = 0x00105040;
sc::ModelDraw::OtherDraw nearer_copy(sc::ModelDraw& draw, bool after, bool writes_depth) {
    sc::ModelDraw::OtherDraw other;
    other.after = after;
    other.commands = draw.commands;
    for (auto& [w0, w1] : other.commands) {
        if (w0 == 0x01030040) {
            std::vector<uint8_t> near = draw.loads[w1];
            // Element 14 (z's translation), integer half then fraction half: -0.5.
            near[28] = 0xFF;
            near[29] = 0xFF;
            near[32 + 28] = 0x80;
            near[32 + 29] = 0x00;
            draw.loads[kNearProjection] = near;
            w1 = kNearProjection;
        }
        if ((w0 >> 24) == 0xB9 && !writes_depth) w1 &= ~0x30u;
    }
    return other;
}

// What the frame's draws put in view, the choice of a look's frame: the camera sees the three
// quads, the top towards the light and the front and side turned away. A light from below leaves
// no face towards it, and a draw without its plain side's triangles no plain material; a draw
// without its loads cannot be worked out. Another model the frame draws covers it where it is
// nearer and compares depth, whichever is drawn first, unless the one drawn first left no depth or
// the list cleared the depth buffer between the two.
TEST(ModelLight, TheFramesDrawsTellWhatOfTheModelIsInView) {
    struct Case {
        const char* what;
        std::array<int8_t, 3> stored;
        std::function<void(sc::ModelDraw&)> change;
        std::string materials, lit;  // the start of out_of_view's text, empty when in view
    } cases[] = {
        {"the model as laid out", kStored, [](sc::ModelDraw&) {}, "", ""},
        {"the light from below", {-40, -90, -60}, [](sc::ModelDraw&) {}, "", "the largest face towards the light: 0 pixels"},
        {"the plain side's triangles left out",
         kStored,
         [](sc::ModelDraw& draw) {
             draw.commands.erase(draw.commands.end() - 3, draw.commands.end() - 1);
         },
         "the plain faces in view: 0 pixels", "the plain faces in view: 0 pixels"},
        {"a vertex load not read", kStored, [](sc::ModelDraw& draw) { draw.loads.erase(kVertices); },
         "the draw cannot be worked out: 1 of the draw's", "the draw cannot be worked out: 1 of the draw's"},
        {"another model drawn after it, nearer, over all of it", kStored,
         [](sc::ModelDraw& draw) { draw.others.push_back(nearer_copy(draw, true, true)); },
         "the textured faces in view: 0 pixels", "the textured faces in view: 0 pixels"},
        {"another model drawn after it, behind it", kStored,
         [](sc::ModelDraw& draw) {
             sc::ModelDraw::OtherDraw other = nearer_copy(draw, true, true);
             draw.loads[kFarProjection] = draw.loads[kNearProjection];
             for (auto& [w0, w1] : other.commands) {
                 if (w1 == kNearProjection) w1 = kFarProjection;
             }
             // The projection's z offset, the other way.
             draw.loads[kFarProjection][28] = 0x00;
             draw.loads[kFarProjection][29] = 0x01;
             draw.others.push_back(other);
         },
         "", ""},
        {"another model drawn before it, nearer, without writing depth", kStored,
         [](sc::ModelDraw& draw) { draw.others.push_back(nearer_copy(draw, false, false)); }, "", ""},
        {"another model drawn before it, nearer, writing depth", kStored,
         [](sc::ModelDraw& draw) { draw.others.push_back(nearer_copy(draw, false, true)); },
         "the textured faces in view: 0 pixels", "the textured faces in view: 0 pixels"},
        {"another model drawn before it, nearer, the depth buffer cleared between them", kStored,
         [](sc::ModelDraw& draw) {
             draw.others.push_back(nearer_copy(draw, false, true));
             draw.depth_cleared_before = true;
         },
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sc::ModelDraw draw = lay_out_draw(c.stored);
        c.change(draw);
        const sc::ModelView view = sc::model_view(draw);
        const std::string materials = sc::out_of_view(view, false), lit = sc::out_of_view(view, true);
        EXPECT_EQ(materials.substr(0, c.materials.size()), c.materials) << materials;
        EXPECT_EQ(lit.substr(0, c.lit.size()), c.lit) << lit;
        if (c.materials.empty()) {
            EXPECT_EQ(materials, "");
        }
        if (c.lit.empty()) {
            EXPECT_EQ(lit, "");
        }
    }
    // All of the three quads is in view: the two textured ones, 32 x 14 and 32 x 22 pixels, and the
    // plain one, 16 x 38.
    const sc::ModelView view = sc::model_view(lay_out_draw(kStored));
    EXPECT_NEAR(double(view.textured), 32 * 14 + 32 * 22, 80);
    EXPECT_NEAR(double(view.plain), 16 * 38, 60);
    EXPECT_GT(view.towards, 300u);
    EXPECT_EQ(view.towards, view.textured_towards);
    EXPECT_GT(view.textured_away, 500u);
}

// The draw read is the one in the display list of the frame just built: a copy of an earlier
// frame's commands left further up in memory (another pose: the node's matrix of the other buffer)
// is not taken for it, and a frame whose list does not draw the model gives no draw.
TEST(ModelLight, TheDrawReadIsTheOneTheFrameJustBuiltHandedOver) {
    GuestImage g;
    lay_out(g, kStored);
    const sc::ModelDraw own = sc::read_model_draw(g, kInstance);
    ASSERT_EQ(own.triangles, 6u);
    // An earlier frame's list left at a higher address than the frame's: the same projection, its
    // node pass multiplying another matrix.
    constexpr uint32_t kStale = kList + 0x10000;
    std::vector<uint8_t> commands;
    ASSERT_TRUE(g.bytes(kList, 8 * uint32_t(own.commands.size() + 8), commands));
    for (size_t k = 0; k < commands.size(); ++k) g.put(kStale + uint32_t(k), {commands[k]});
    for (uint32_t k = 0; k < commands.size(); k += 8) {
        if (g.word(kStale + k) == 0x01000040) g.put_word(kStale + k + 4, physical(kStates));
    }
    EXPECT_EQ(sc::read_model_draw(g, kInstance).commands, own.commands);
    // The frame's list without the model's projection load: it does not draw the model.
    for (uint32_t k = 0; k < 8 * own.commands.size(); k += 8) {
        if (g.word(kList + k) == 0x01030040) g.put_word(kList + k, 0xE7000000);
    }
    const sc::ModelDraw none = sc::read_model_draw(g, kInstance);
    EXPECT_TRUE(none.commands.empty());
    EXPECT_EQ(none.triangles, 0u);
}

// The model is judged on the faces its draw puts in view: with its plain side drawn as the set-up
// screen's dark wall (33, 16, 16) and the plain material's red all around the model but off its
// faces, the plain material is missing; the texture's colours are still found on its textured faces.
TEST(ModelLight, APictureShowsTheModelOnlyOnTheFacesInView) {
    const sc::ModelDraw draw = lay_out_draw(kStored);
    sc::FramePicture picture = lit_picture(kTrue, kSun);
    EXPECT_EQ(sc::model_not_shown(picture, draw, "fixture", 0), "");
    const auto paint = [&](int left, int top, int right, int bottom, std::array<uint8_t, 3> rgb) {
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) std::copy(rgb.begin(), rgb.end(), picture.rgba.begin() + 4 * (320 * y + x));
        }
    };
    const Quad& side = kQuads[2];
    paint(side.left, side.top, side.right, side.bottom, {33, 16, 16});
    paint(120, 90, 138, 150, {220, 70, 50});
    paint(192, 90, 210, 150, {220, 70, 50});
    const std::string missing = sc::model_not_shown(picture, draw, "fixture", 0);
    EXPECT_EQ(missing.substr(0, 33), "the plain material is missing; fi") << missing;
}

}  // namespace
