#include "frontend/tests/model_light.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "generated/system_layer/tests/cartridge_image.h"

namespace vantorelium::scenario {

bool in_yellow_texel_hue(int red, int green, int blue) {
    return red > 40 && 2 * red > 3 * blue && 2 * green > 3 * blue && 5 * green > 3 * red;
}
bool in_blue_texel_hue(int red, int green, int blue) { return blue > 40 && 2 * blue > 3 * red && 5 * blue > 6 * green; }
bool in_plain_hue(int red, int green, int blue) { return red > 30 && red > 3 * green && red > 3 * blue; }

namespace {

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;
using Matrix = std::array<float, 16>;  // row-major; a point is a row vector on the left

// A face counts as turned towards the light from this cosine on (the textured top of the
// training game's model, lit to 1.7 times the ambient light, turns 0.28 towards it); at 0 or less
// only the ambient light reaches it.
constexpr float kTowards = 0.2f;
// Pixels a face needs in the picture to be judged.
constexpr size_t kFacePixels = 20;
// A pixel is measured only this far inside its face: a face's edge pixels are filtered and
// antialiased, blended with what lies beside it. Not more: the top of the menu's model, the face
// towards the light, is a band six or seven pixels high.
constexpr int kEdge = 1;
// The least 8-bit value (its material's times the ambient light) of a channel that a face's level
// is measured by.
constexpr double kMeasurable = 16.0;

Matrix identity() {
    Matrix m{};
    for (int k = 0; k < 4; ++k) m[5 * k] = 1.0f;
    return m;
}

// A display-list matrix: the 16 integer halves, then the 16 fraction halves, big-endian.
Matrix fixed_matrix(const std::vector<uint8_t>& b) {
    Matrix m{};
    for (int k = 0; k < 16; ++k) {
        const uint32_t whole = uint32_t(b[2 * k]) << 8 | b[2 * k + 1], part = uint32_t(b[32 + 2 * k]) << 8 | b[33 + 2 * k];
        m[k] = static_cast<float>(static_cast<int32_t>(whole << 16 | part)) / 65536.0f;
    }
    return m;
}

// `first`, then `second`.
Matrix product(const Matrix& first, const Matrix& second) {
    Matrix out{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 4; ++k) out[4 * r + c] += first[4 * r + k] * second[4 * k + c];
        }
    }
    return out;
}

Vec4 times(const Vec4& v, const Matrix& m) {
    Vec4 out{};
    for (int c = 0; c < 4; ++c) out[c] = v[0] * m[c] + v[1] * m[4 + c] + v[2] * m[8 + c] + v[3] * m[12 + c];
    return out;
}

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 unit(const Vec3& v) {
    const float length = std::sqrt(dot(v, v));
    return length > 0 ? Vec3{v[0] / length, v[1] / length, v[2] / length} : v;
}

int16_t s16(const uint8_t* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }

// Whether a colour combiner's colour inputs (either cycle) take a texel.
bool combiner_reads_texels(uint32_t w0, uint32_t w1) {
    const uint32_t inputs[8] = {(w0 >> 20) & 0xF, (w1 >> 28) & 0xF, (w0 >> 15) & 0x1F, (w1 >> 15) & 0x7,
                                (w0 >> 5) & 0xF,  (w1 >> 24) & 0xF, w0 & 0x1F,         (w1 >> 6) & 0x7};
    return std::any_of(std::begin(inputs), std::end(inputs), [](uint32_t input) { return input == 1 || input == 2; });
}

// The lights the microcode held when a vertex was loaded: its light structures and how many of
// them are directional (the one after those is the ambient light).
struct LightSet {
    std::array<std::array<uint8_t, 16>, 8> slots{};
    uint32_t directional = 1;
};

// A vertex in the microcode's buffer as loaded: where it lands on the screen, its distance ahead
// (clip w), its normal in the camera's space, and what lit it.
struct Corner {
    bool loaded = false;
    float x = 0, y = 0, w = 0;
    float depth = 0;  // z over w: what the depth buffer compares, the nearer the smaller
    Vec3 normal{};
    bool lit = false;
    size_t set = 0;
    int pass = -1;
};

struct Triangle {
    std::array<Corner, 3> corners;
    size_t face = 0;
    bool depth_tested = true, depth_written = true;
};

struct FaceKey {
    bool own = true;  // a face of the model judged (else of another draw of the frame)
    int pass = -1;
    bool textured = false, lit = false;
    uint32_t primitive = 0;
    size_t set = 0;
    Vec3 normal{};
};

// Screen-space edge function: twice the signed area of (a, b, p).
float edge(const Corner& a, const Corner& b, float x, float y) { return (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y); }

// The model's faces as the frame's draws put them on the 320 x 240 screen, worked out from the
// draws alone: the face each pixel shows (-1 where none does), what each face is (the model's own,
// or one of another model the frame draws, in front of it or behind) and the lights it was drawn
// with.
struct DrawnFaces {
    std::string unjudged;  // why the draw cannot be worked out; empty when it can
    std::vector<FaceKey> keys;
    std::vector<LightSet> sets;
    int width = 320, height = 240;
    std::vector<int> owner;
    size_t others_unread = 0;  // other draws left out: their loads were not all read
    // Whether the pixel (x, y) lies at least kEdge inside the face it shows.
    bool inside(int x, int y) const {
        if (x < kEdge || y < kEdge || x >= width - kEdge || y >= height - kEdge) return false;
        const int face = owner[static_cast<size_t>(y) * width + x];
        if (face < 0) return false;
        for (int dy = -kEdge; dy <= kEdge; ++dy) {
            for (int dx = -kEdge; dx <= kEdge; ++dx) {
                if (owner[static_cast<size_t>(y + dy) * width + x + dx] != face) return false;
            }
        }
        return true;
    }
};

// The triangles of one run of commands (the model's draw, or another model's) as the microcode
// takes them: matrices, lights, modes, vertices, triangles. Faces go into `out`'s keys and light
// sets (marked `own` or not); false, with the count of loads not read, when a load was not read.
bool run_triangles(const ModelDraw& draw, const std::vector<std::pair<uint32_t, uint32_t>>& commands, bool own,
                   DrawnFaces& out, std::vector<Triangle>& triangles, size_t& unread) {
    const auto loaded = [&](uint32_t address, size_t size) -> const std::vector<uint8_t>* {
        const auto it = draw.loads.find(address);
        return it != draw.loads.end() && it->second.size() >= size ? &it->second : nullptr;
    };
    const size_t triangles_before = triangles.size(), keys_before = out.keys.size();
    Matrix projection = identity();
    std::vector<Matrix> modelview{identity()};
    LightSet lights;
    std::vector<LightSet>& sets = out.sets;
    bool lights_changed = true, textured = false, depth_tested = true, depth_written = true;
    uint32_t geometry = 0, primitive = 0xFFFFFFFF;
    int pass = -1;
    const size_t unread_before = unread;
    std::array<Corner, 16> buffer{};
    std::vector<FaceKey>& keys = out.keys;
    for (const auto& [w0, w1] : commands) {
        switch (w0 >> 24) {
            case 0x01: {  // matrix
                const auto* bytes = loaded(w1, 64);
                if (bytes == nullptr) {
                    ++unread;
                    break;
                }
                const Matrix m = fixed_matrix(*bytes);
                const uint32_t how = (w0 >> 16) & 0xFF;
                if ((how & 1) != 0) {
                    projection = (how & 2) != 0 ? m : product(m, projection);
                } else {
                    if ((how & 4) != 0 && modelview.size() < 10) modelview.push_back(modelview.back());
                    // Each node pass loads the camera, then multiplies by its node's matrix.
                    if ((how & 2) != 0) ++pass;
                    modelview.back() = (how & 2) != 0 ? m : product(m, modelview.back());
                }
                break;
            }
            case 0xBD:  // pop the modelview matrix
                if (modelview.size() > 1) modelview.pop_back();
                break;
            case 0x03: {  // move memory: the light structures 0x86, 0x88, ...
                const uint32_t index = (w0 >> 16) & 0xFF;
                if (index < 0x86 || index > 0x94 || (index & 1) != 0) break;
                const auto* bytes = loaded(w1, 16);
                if (bytes == nullptr) {
                    ++unread;
                    break;
                }
                std::copy_n(bytes->begin(), 16, lights.slots[(index - 0x86) / 2].begin());
                lights_changed = true;
                break;
            }
            case 0xBC:  // move word: the light count
                if ((w0 & 0xFF) == 2) {
                    lights.directional = std::min<uint32_t>(((w1 >> 5) - 1) & 0xFF, 7);
                    lights_changed = true;
                }
                break;
            case 0xB6: geometry &= ~w1; break;
            case 0xB7: geometry |= w1; break;
            case 0xB9: {  // other modes, low word: the render mode's depth compare and update are bits 4 and 5
                const uint32_t shift = (w0 >> 8) & 0xFF, length = w0 & 0xFF;
                if (shift <= 4 && 4 < shift + length) depth_tested = (w1 & 0x10) != 0;
                if (shift <= 5 && 5 < shift + length) depth_written = (w1 & 0x20) != 0;
                break;
            }
            case 0xFA: primitive = w1; break;
            case 0xFC: textured = combiner_reads_texels(w0, w1); break;
            case 0x04: {  // vertices
                const uint32_t first = (w0 >> 16) & 0xF, count = ((w0 >> 20) & 0xF) + 1;
                const auto* bytes = loaded(w1, size_t{16} * count);
                if (bytes == nullptr) {
                    ++unread;
                    break;
                }
                if (lights_changed) {
                    sets.push_back(lights);
                    lights_changed = false;
                }
                const Matrix to_clip = product(modelview.back(), projection);
                for (uint32_t k = 0; k < count && first + k < buffer.size(); ++k) {
                    const uint8_t* v = bytes->data() + 16 * k;
                    const Vec4 clip = times({float(s16(v)), float(s16(v + 2)), float(s16(v + 4)), 1.0f}, to_clip);
                    // The normal's bytes take the colour's place; the microcode turns it with the
                    // modelview matrix and lights it against the light directions as loaded.
                    const Vec4 normal = times({float(int8_t(v[12])), float(int8_t(v[13])), float(int8_t(v[14])), 0.0f},
                                              modelview.back());
                    Corner& c = buffer[first + k];
                    c.loaded = clip[3] > 0;  // ahead of the camera
                    c.w = clip[3];
                    c.depth = clip[2] / clip[3];
                    c.x = 160.0f + 160.0f * clip[0] / clip[3];
                    c.y = 120.0f - 120.0f * clip[1] / clip[3];
                    c.normal = unit({normal[0], normal[1], normal[2]});
                    c.lit = (geometry & 0x00020000) != 0;
                    c.set = sets.size() - 1;
                    c.pass = pass;
                }
                break;
            }
            case 0xBF: {  // one triangle
                const uint32_t at[3] = {((w1 >> 16) & 0xFF) / 10, ((w1 >> 8) & 0xFF) / 10, (w1 & 0xFF) / 10};
                if (at[0] > 15 || at[1] > 15 || at[2] > 15) break;
                Triangle t{{buffer[at[0]], buffer[at[1]], buffer[at[2]]}, 0, depth_tested, depth_written};
                const auto& c = t.corners;
                if (!c[0].loaded || !c[1].loaded || !c[2].loaded) break;
                // The screen's y runs down, so a face counter-clockwise to the viewer (its front)
                // has a negative area here.
                const float area = edge(c[0], c[1], c[2].x, c[2].y);
                if (area == 0 || ((geometry & 0x2000) != 0 && area > 0) || ((geometry & 0x1000) != 0 && area < 0)) break;
                Vec3 normal{};
                for (int axis = 0; axis < 3; ++axis) normal[axis] = c[0].normal[axis] + c[1].normal[axis] + c[2].normal[axis];
                const FaceKey key{own, c[0].pass, textured, c[0].lit, primitive, c[0].set, unit(normal)};
                const auto same = std::find_if(keys.begin() + static_cast<std::ptrdiff_t>(keys_before), keys.end(), [&](const FaceKey& k) {
                    return k.pass == key.pass && k.textured == key.textured && k.lit == key.lit && k.primitive == key.primitive &&
                           k.set == key.set && dot(k.normal, key.normal) > 0.999f;
                });
                t.face = static_cast<size_t>(same - keys.begin());
                if (same == keys.end()) keys.push_back(key);
                triangles.push_back(t);
                break;
            }
            default: break;
        }
    }
    if (unread == unread_before) return true;
    // A run not worked out whole leaves no faces.
    triangles.resize(triangles_before);
    out.keys.resize(keys_before);
    return false;
}

DrawnFaces drawn_faces(const ModelDraw& draw) {
    DrawnFaces out;
    if (draw.commands.empty()) {
        out.unjudged = "no draw of the model found";
        return out;
    }
    // The frame's model draws in the order drawn: those before the model's own, its own, those after.
    std::vector<Triangle> triangles;
    std::vector<size_t> depth_cleared_at;  // the triangles before which the list clears the depth buffer
    size_t unread = 0, others_unread = 0;
    const auto others = [&](bool after) {
        for (const ModelDraw::OtherDraw& other : draw.others) {
            if (other.after != after) continue;
            if (other.depth_cleared_before) depth_cleared_at.push_back(triangles.size());
            if (!run_triangles(draw, other.commands, false, out, triangles, others_unread)) ++out.others_unread;
        }
    };
    others(false);
    const size_t own_from = triangles.size();
    if (draw.depth_cleared_before) depth_cleared_at.push_back(own_from);
    if (!run_triangles(draw, draw.commands, true, out, triangles, unread)) {
        out.unjudged = std::to_string(unread) + " of the draw's matrix, vertex and light loads were not read from guest memory";
        return out;
    }
    if (triangles.size() == own_from) {
        out.unjudged = "the draw holds no triangle in front of the camera";
        return out;
    }
    others(true);

    // Which face each pixel shows: the triangles drawn in order; where a triangle compares depth it
    // is kept only nearer than what the pixel holds, and it leaves its depth where it writes depth;
    // a depth clear in the list between two draws forgets every depth left before it.
    const int width = out.width, height = out.height;
    std::vector<int>& owner = out.owner;
    owner.assign(static_cast<size_t>(width) * height, -1);
    std::vector<float> depth(owner.size(), std::numeric_limits<float>::infinity());
    for (size_t n = 0; n < triangles.size(); ++n) {
        if (std::find(depth_cleared_at.begin(), depth_cleared_at.end(), n) != depth_cleared_at.end()) {
            std::fill(depth.begin(), depth.end(), std::numeric_limits<float>::infinity());
        }
        const Triangle& t = triangles[n];
        const auto& c = t.corners;
        const float area = edge(c[0], c[1], c[2].x, c[2].y);
        // Clamped as floats: a corner close to the camera's plane lands far off the screen.
        const auto on_screen = [](float v, int size) { return static_cast<int>(std::clamp(v, 0.0f, float(size - 1))); };
        const int left = on_screen(std::floor(std::min({c[0].x, c[1].x, c[2].x})), width);
        const int right = on_screen(std::ceil(std::max({c[0].x, c[1].x, c[2].x})), width);
        const int top = on_screen(std::floor(std::min({c[0].y, c[1].y, c[2].y})), height);
        const int bottom = on_screen(std::ceil(std::max({c[0].y, c[1].y, c[2].y})), height);
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                const float px = x + 0.5f, py = y + 0.5f;
                const float l0 = edge(c[1], c[2], px, py) / area, l1 = edge(c[2], c[0], px, py) / area,
                            l2 = edge(c[0], c[1], px, py) / area;
                if (l0 < 0 || l1 < 0 || l2 < 0) continue;
                const size_t k = static_cast<size_t>(y) * width + x;
                // z over w is linear across the screen.
                const float z = l0 * c[0].depth + l1 * c[1].depth + l2 * c[2].depth;
                if (t.depth_tested && z >= depth[k]) continue;
                owner[k] = static_cast<int>(t.face);
                if (t.depth_written) depth[k] = z;
            }
        }
    }
    return out;
}

// The direction towards the light of the one directional light a lit face was drawn with (unit,
// in the camera's space); empty, with the reason in `why`, when the draw loads another number.
std::optional<Vec3> light_direction(const LightSet& set, std::string& why) {
    if (set.directional != 1) {
        why = "the draw loads " + std::to_string(set.directional) + " directional lights where the check follows one";
        return std::nullopt;
    }
    // The direction's bytes as the game stored them: the microcode lights with them as they are.
    const auto& sun = set.slots[0];
    return unit({float(int8_t(sun[8])), float(int8_t(sun[9])), float(int8_t(sun[10]))});
}

}  // namespace

ModelView model_view(const ModelDraw& draw) {
    ModelView view;
    const DrawnFaces drawn = drawn_faces(draw);
    if (!drawn.unjudged.empty()) {
        view.unjudged = drawn.unjudged;
        return view;
    }
    std::vector<size_t> pixels(drawn.keys.size()), inside(drawn.keys.size());
    for (int y = 0; y < drawn.height; ++y) {
        for (int x = 0; x < drawn.width; ++x) {
            const int owner = drawn.owner[static_cast<size_t>(y) * drawn.width + x];
            if (owner < 0) continue;
            // Every pixel counts for what is shown, as model_face_pixels counts them; a face's light
            // is measured inside it only.
            ++pixels[static_cast<size_t>(owner)];
            if (drawn.inside(x, y)) ++inside[static_cast<size_t>(owner)];
        }
    }
    view.others_left_out = drawn.others_unread;
    for (size_t f = 0; f < drawn.keys.size(); ++f) {
        const FaceKey& key = drawn.keys[f];
        if (!key.own) continue;
        (key.textured ? view.textured : view.plain) += pixels[f];
        if (!key.lit) continue;
        const auto direction = light_direction(drawn.sets[key.set], view.unjudged);
        if (!direction) return view;
        const float towards = dot(key.normal, *direction);
        if (towards >= kTowards) {
            view.towards = std::max(view.towards, inside[f]);
            if (key.textured) view.textured_towards = std::max(view.textured_towards, inside[f]);
        } else if (towards <= 0) {
            view.away = std::max(view.away, inside[f]);
            if (key.textured) view.textured_away = std::max(view.textured_away, inside[f]);
        }
    }
    return view;
}

ModelPixels model_face_pixels(const FramePicture& picture, const ModelDraw& draw) {
    ModelPixels m;
    if (!draw.node_screen.empty()) {
        m.x = static_cast<int>(draw.node_screen[0][0]);
        m.y = static_cast<int>(draw.node_screen[0][1]);
    }
    if (picture.width != 320 || picture.height != 240 || picture.rgba.size() < size_t{4} * 320 * 240) return m;
    const DrawnFaces drawn = drawn_faces(draw);
    if (!drawn.unjudged.empty()) return m;
    for (size_t k = 0; k < drawn.owner.size(); ++k) {
        const int owner = drawn.owner[k];
        if (owner < 0 || !drawn.keys[static_cast<size_t>(owner)].own) continue;
        const uint8_t* p = &picture.rgba[4 * k];
        if (drawn.keys[static_cast<size_t>(owner)].textured) {
            m.yellow += in_yellow_texel_hue(p[0], p[1], p[2]) ? 1 : 0;
            m.blue += in_blue_texel_hue(p[0], p[1], p[2]) ? 1 : 0;
        } else {
            m.red += in_plain_hue(p[0], p[1], p[2]) ? 1 : 0;
        }
    }
    return m;
}

std::string model_not_shown(const FramePicture& picture, const ModelDraw& draw, const std::string& screen,
                            uint32_t scene_entry) {
    const ModelPixels m = model_face_pixels(picture, draw);
    std::printf("%s: model %08x at (%d, %d): %zu yellow and %zu blue pixels on its textured faces in view, %zu red on its "
                "plain faces\n",
                screen.c_str(), draw.instance, m.x, m.y, m.yellow, m.blue, m.red);
    std::string missing;
    if (draw.triangles == 0) missing += "no triangles drawn; ";
    if (draw.node_screen.empty()) missing += "no node placed; ";
    if (picture.rgba.empty()) missing += "no picture; ";
    if (m.yellow < 8) missing += "the texture's first colour is missing; ";
    if (m.blue < 8) missing += "the texture's second colour is missing; ";
    if (m.red < 8) missing += "the plain material is missing; ";
    return missing.empty() ? missing : missing + draw.text(screen, scene_entry);
}

std::string out_of_view(const ModelView& view, bool lit) {
    if (!view.unjudged.empty()) return "the draw cannot be worked out: " + view.unjudged;
    // Several times what the checks need of the picture (8 pixels of each texel colour on the
    // textured faces and of the plain material on the plain ones, a face of kFacePixels towards the
    // light and one turned away):
    // a face's pixels in its colours are fewer than the pixels the draw gives it (its edges are
    // filtered, and a dark texel can leave its hue).
    constexpr size_t kTexturedInView = 96, kPlainInView = 48, kLitFace = 2 * kFacePixels;
    std::string out;
    const auto need = [&](size_t has, size_t least, const char* what) {
        if (has < least) out += std::string(what) + " " + std::to_string(has) + " pixels, less than " + std::to_string(least) + "; ";
    };
    need(view.textured, kTexturedInView, "the textured faces in view:");
    need(view.plain, kPlainInView, "the plain faces in view:");
    if (lit) {
        need(view.towards, kLitFace, "the largest face towards the light:");
        need(view.away, kLitFace, "the largest face turned away from the light:");
        need(view.textured_towards, kLitFace, "the largest textured face towards the light:");
        need(view.textured_away, kLitFace, "the largest textured face turned away from the light:");
    }
    return out;
}

ModelLight model_light(const FramePicture& picture, const ModelDraw& draw) {
    ModelLight out;
    if (draw.commands.empty()) {
        out.unjudged = "no draw of the model found";
        return out;
    }
    if (picture.rgba.size() < size_t{4} * picture.width * picture.height || picture.width != 320 || picture.height != 240) {
        out.unjudged = "no picture";
        return out;
    }
    const DrawnFaces drawn = drawn_faces(draw);
    if (!drawn.unjudged.empty()) {
        out.unjudged = drawn.unjudged;
        return out;
    }
    const std::vector<FaceKey>& keys = drawn.keys;
    const std::vector<LightSet>& sets = drawn.sets;
    const int width = drawn.width, height = drawn.height;

    // Each face's shade, channel by channel: the pixels in its material's colours over those
    // colours (least squares, so the strong channels of each colour weigh most).
    struct Sums {
        std::array<double, 3> shown{}, own{};
        size_t pixels = 0;
    };
    std::vector<Sums> sums(keys.size());
    const auto& texels = cartridge_image::kModelTexelColours;
    for (int y = kEdge; y < height - kEdge; ++y) {
        for (int x = kEdge; x < width - kEdge; ++x) {
            if (!drawn.inside(x, y)) continue;
            const int face = drawn.owner[static_cast<size_t>(y) * width + x];
            const uint8_t* p = &picture.rgba[4 * (static_cast<size_t>(y) * width + x)];
            const FaceKey& key = keys[static_cast<size_t>(face)];
            if (!key.own) continue;
            std::array<float, 3> own{};
            if (key.textured && in_yellow_texel_hue(p[0], p[1], p[2])) {
                own = {float(texels[0][0]), float(texels[0][1]), float(texels[0][2])};
            } else if (key.textured && in_blue_texel_hue(p[0], p[1], p[2])) {
                own = {float(texels[1][0]), float(texels[1][1]), float(texels[1][2])};
            } else if (!key.textured && in_plain_hue(p[0], p[1], p[2])) {
                own = {float(key.primitive >> 24), float((key.primitive >> 16) & 0xFF), float((key.primitive >> 8) & 0xFF)};
            } else {
                continue;
            }
            Sums& s = sums[static_cast<size_t>(face)];
            for (int ch = 0; ch < 3; ++ch) {
                s.shown[ch] += double(p[ch]) * own[ch];
                s.own[ch] += double(own[ch]) * own[ch];
            }
            ++s.pixels;
        }
    }

    // The textured faces towards the light and turned away, channel by channel (by pixels), and the
    // lights loaded for the first.
    double lit[3] = {}, unlit[3] = {}, directional[3] = {}, ambient_light[3] = {}, lit_pixels = 0, unlit_pixels = 0;
    for (size_t f = 0; f < keys.size(); ++f) {
        const FaceKey& key = keys[f];
        if (!key.own || !key.lit) continue;
        const LightSet& set = sets[key.set];
        const auto direction = light_direction(set, out.unjudged);
        if (!direction) return out;
        const auto& sun = set.slots[0];
        const auto& ambient = set.slots[1];
        out.direction = *direction;
        if (sums[f].pixels == 0) continue;
        LitFace face;
        face.pass = static_cast<size_t>(std::max(key.pass, 0));
        face.textured = key.textured;
        face.pixels = sums[f].pixels;
        face.towards = dot(key.normal, out.direction);
        float shade_by_ambient = 0, expected_by_ambient = 0, ambient_squared = 0;
        for (int ch = 0; ch < 3; ++ch) {
            face.shade[ch] = sums[f].own[ch] > 0 ? static_cast<float>(sums[f].shown[ch] / sums[f].own[ch]) : 0.0f;
            face.ambient[ch] = ambient[ch] / 255.0f;
            face.directional[ch] = sun[ch] / 255.0f;
            // A channel the ambient light leaves within two steps of the framebuffer's five bits
            // (the plain red's green and blue) says little about the light; the level leaves it out.
            const double own = std::sqrt(sums[f].own[ch] / double(sums[f].pixels));
            if (own * face.ambient[ch] < kMeasurable) continue;
            const float expected = std::min(1.0f, face.ambient[ch] + face.directional[ch] * std::max(0.0f, face.towards));
            shade_by_ambient += face.shade[ch] * face.ambient[ch];
            expected_by_ambient += expected * face.ambient[ch];
            ambient_squared += face.ambient[ch] * face.ambient[ch];
        }
        if (ambient_squared == 0) continue;  // too dark to measure
        face.level = shade_by_ambient / ambient_squared;
        face.expected = expected_by_ambient / ambient_squared;
        if (face.pixels >= kFacePixels) {
            out.brightest_shade = std::max(out.brightest_shade, (face.shade[0] + face.shade[1] + face.shade[2]) / 3.0f);
        }
        if (face.pixels >= kFacePixels && face.towards >= kTowards) {
            out.towards.push_back(out.faces.size());
            if (face.textured) {
                lit_pixels += face.pixels;
                for (int ch = 0; ch < 3; ++ch) {
                    lit[ch] += face.pixels * face.shade[ch];
                    directional[ch] += face.pixels * face.directional[ch];
                    ambient_light[ch] += face.pixels * face.ambient[ch];
                }
            }
        } else if (face.pixels >= kFacePixels && face.towards <= 0) {
            out.away.push_back(out.faces.size());
            out.away_level = std::max(out.away_level, face.level);
            if (face.textured) {
                unlit_pixels += face.pixels;
                for (int ch = 0; ch < 3; ++ch) unlit[ch] += face.pixels * face.shade[ch];
            }
        }
        out.faces.push_back(face);
    }
    // Channel by channel over the faces turned away, so that whatever dims the whole model cancels.
    if (lit_pixels > 0 && unlit_pixels > 0 && unlit[1] > 0 && unlit[2] > 0 && ambient_light[1] > 0 &&
        ambient_light[2] > 0 && directional[1] > 0) {
        const double added_green = lit[1] / unlit[1] * unlit_pixels / lit_pixels - 1.0;
        const double added_blue = lit[2] / unlit[2] * unlit_pixels / lit_pixels - 1.0;
        out.blue_over_green = added_green > 0 ? static_cast<float>(added_blue / added_green) : 0.0f;
        out.own_blue_over_green =
            static_cast<float>((directional[2] / ambient_light[2]) / (directional[1] / ambient_light[1]));
        out.white_blue_over_green = static_cast<float>(ambient_light[1] / ambient_light[2]);
    }
    return out;
}

std::string not_lit(const ModelLight& light, const std::string& screen) {
    if (!light.unjudged.empty()) {
        std::printf("%s: the model's light cannot be judged: %s\n", screen.c_str(), light.unjudged.c_str());
        return screen + ": the model's light cannot be judged: " + light.unjudged + "; ";
    }
    std::printf("%s: towards the light (%.2f, %.2f, %.2f) in the camera's space\n", screen.c_str(), light.direction[0],
                light.direction[1], light.direction[2]);
    for (size_t k = 0; k < light.faces.size(); ++k) {
        const LitFace& f = light.faces[k];
        const bool judged = std::find(light.towards.begin(), light.towards.end(), k) != light.towards.end() ||
                            std::find(light.away.begin(), light.away.end(), k) != light.away.end();
        std::printf("%s:   node pass %zu, %s face: towards the light %.2f, %zu pixels, shade (%.2f, %.2f, %.2f), %.2f times "
                    "the ambient light (its lights give %.2f)%s\n",
                    screen.c_str(), f.pass, f.textured ? "textured" : "plain", f.towards, f.pixels, f.shade[0], f.shade[1],
                    f.shade[2], f.level, f.expected, judged ? "" : ", not judged");
    }
    std::string wrong;
    if (light.towards.empty()) wrong += "no face towards the light in view; ";
    if (light.away.empty()) wrong += "no face turned away from the light in view; ";
    char line[240];
    for (size_t k : light.away.empty() ? std::vector<size_t>{} : light.towards) {
        // Over the brightest face turned away, at least 40 % of what its lights add to the ambient.
        const LitFace& f = light.faces[k];
        if (f.level < light.away_level * (1.0f + 0.4f * (f.expected - 1.0f))) {
            std::snprintf(line, sizeof line,
                          "the %s face of node pass %zu towards the light (%.2f) is no brighter than the faces turned away "
                          "(%.2f against %.2f times the ambient light, its lights give %.2f); ",
                          f.textured ? "textured" : "plain", f.pass, f.towards, f.level, light.away_level, f.expected);
            wrong += line;
        }
    }
    if (light.white_blue_over_green == 0) {
        wrong += "no textured faces both towards the light and turned away from it in view to tell its colour; ";
    } else {
        const float own = light.own_blue_over_green, white = light.white_blue_over_green;
        std::printf("%s: the light added %.2f as much blue as green to the textured faces towards it, over what those turned "
                    "away show (the light's own share %.2f, a white light's %.2f)\n",
                    screen.c_str(), light.blue_over_green, own, white);
        if (light.blue_over_green < own / 2 || light.blue_over_green > (own + white) / 2) {
            std::snprintf(line, sizeof line,
                          "the faces towards the light are not in its colour (it added %.2f as much blue as green, its own "
                          "share is %.2f, a white light's %.2f); ",
                          light.blue_over_green, own, white);
            wrong += line;
        }
    }
    return wrong.empty() ? wrong : screen + ": " + wrong;
}

std::string model_not_shown_lit(const FramePicture& picture, const ModelDraw& draw, const std::string& screen,
                                uint32_t scene_entry) {
    std::string wrong = model_not_shown(picture, draw, screen, scene_entry);
    if (!wrong.empty()) return wrong;
    wrong = not_lit(model_light(picture, draw), screen);
    return wrong.empty() ? wrong : wrong + draw.text(screen, scene_entry);
}

}  // namespace vantorelium::scenario
