/*
 * Turns in-memory scenes and mesh groups into big-endian files whose offsets are relative, so the
 * bytes can be placed at different addresses without change. Each writer runs front to back over
 * one growing buffer: it leaves zeros where an offset or size is not yet known and patches them
 * once that position is reached. scene_bytes and mesh_group_bytes check their input first and
 * throw std::invalid_argument with the scene's or group's name; mesh_group_bytes can also refuse
 * while writing, when an offset outgrows its field. unchecked_scene_bytes goes straight to the
 * shared scene layout, and material_group_bytes checks nothing.
 */
#include "generated/system_layer/tests/scene_writer.h"

#include <bit>
#include <stdexcept>

namespace scene_writer {

namespace {

// Appends big-endian values; patches words already written.
class Writer {
public:
    // The length so far is also the file offset of the next byte, so a value kept from here stays
    // a valid patch target while the buffer grows.
    uint32_t at() const { return static_cast<uint32_t>(out_.size()); }
    void u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<uint8_t>(v >> s));
    }
    void u16(uint16_t v) {
        out_.push_back(static_cast<uint8_t>(v >> 8));
        out_.push_back(static_cast<uint8_t>(v));
    }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void u8(uint8_t v) { out_.push_back(v); }
    // Counts from the start of the file, not from a guest address. At 0x15, align(4) adds three
    // zero bytes; at 0x18 it adds none. n must not be zero.
    void align(uint32_t n) {
        while (at() % n != 0) out_.push_back(0);
    }
    // Overwrites in place and never grows the buffer, so the four bytes must have been written
    // before; the indexing has no bounds check.
    void patch_u32(uint32_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) out_[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    }
    void patch_u16(uint32_t at, uint16_t v) {
        out_[at] = static_cast<uint8_t>(v >> 8);
        out_[at + 1] = static_cast<uint8_t>(v);
    }
    // A relative offset word at `field` pointing at the current end.
    void patch_offset_here(uint32_t field) { patch_u32(field, at() - field); }
    // Empties the writer by moving its buffer out, so it has to be the last call.
    Bytes take() { return std::move(out_); }

private:
    Bytes out_;
};

[[noreturn]] void refuse(const std::string& name, const std::string& why) { throw std::invalid_argument(name + ": " + why); }

// An eight-byte header (mode, length, key count) and then the keys. A track without keys is the
// header alone.
void write_track(Writer& w, const Track& t) {
    w.u32(t.mode);
    w.i16(t.length);
    w.i16(static_cast<int16_t>(t.scalar_keys.size() + t.channel_keys.size()));
    for (const ScalarKey& k : t.scalar_keys) {
        w.i16(k.time);
        w.i16(k.kind);
        w.f32(k.a);
        // A cubic key is 16 bytes and a linear one 8, so a reader must look at the kind to find
        // the next key.
        if (k.kind == 0) {
            w.f32(k.b);
            w.f32(k.c);
        }
    }
    for (const ChannelKey& k : t.channel_keys) {
        w.u32(k.mask);
        w.i16(k.time);
        w.i16(k.kind);
        // No float count is stored: it follows from the mask and kind, which is why check_track
        // compares the data against them.
        for (float f : k.data) w.f32(f);
    }
}

// `what` names the track; `light` for a light's vector track (channels 3-5 only).
void check_track(const std::string& name, const std::string& what, const Track& t, bool light) {
    // write_track stores a single count for both lists, so a track may fill just one of them.
    if (!t.scalar_keys.empty() && !t.channel_keys.empty()) refuse(name, what + ": scalar and channel keys in one track");
    // Ends as the time of the final key in list order, which is not necessarily the greatest time.
    int16_t last = 0;
    for (const ScalarKey& k : t.scalar_keys) last = k.time;
    for (const ChannelKey& k : t.channel_keys) {
        const size_t per = k.kind != 0 ? 1 : 3;
        // The low nine mask bits are the channels. Mask 0x38 has three bits set, so a linear key
        // needs 3 floats and a cubic one 9.
        if (k.data.size() != static_cast<size_t>(std::popcount(k.mask & 0x1FFu)) * per) {
            refuse(name, what + ": key at " + std::to_string(k.time) + " has " + std::to_string(k.data.size()) +
                             " floats for its mask and kind");
        }
        if (light && (k.mask & 0x1FFu & ~0x38u) != 0) refuse(name, what + ": a light key on channels other than 3-5");
        last = k.time;
    }
    // A length equal to the last key's time passes: with a last key at 60, 60 is accepted and 61
    // refused. A track without keys may have any length.
    if (t.scalar_keys.size() + t.channel_keys.size() > 0 && t.length > last) {
        refuse(name, what + ": length " + std::to_string(t.length) + " runs past its last key at " + std::to_string(last));
    }
}

Bytes write_scene(const Scene& s) {
    Writer w;
    // These three words become the file offsets of the camera block, the light table and the node
    // table, patched as each is reached.
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(static_cast<uint32_t>(s.length));
    w.u32(0);  // size, patched at the end
    // Camera block.
    w.patch_u32(0, w.at());
    for (float f : s.camera) w.f32(f);
    // The vector track starts wherever the scalar track ends, so its offset has to wait until the
    // scalar track is written.
    const uint32_t camera_vector_field = w.at();
    w.u32(0);
    write_track(w, s.camera_scalar);
    w.align(4);
    w.patch_offset_here(camera_vector_field);
    write_track(w, s.camera_vector);
    // Light table.
    const uint32_t lights = w.at();
    w.patch_u32(4, lights);
    w.u32(static_cast<uint32_t>(s.lights.size()));
    // One slot per light is reserved before the first record, because the records follow the table
    // directly and vary in size with their tracks.
    for (size_t i = 0; i < s.lights.size(); ++i) w.u32(0);
    for (size_t i = 0; i < s.lights.size(); ++i) {
        const Light& l = s.lights[i];
        // Offsets count from the table's start, where the light count lies. With two lights the
        // first record comes after 4 + 2 * 4 bytes, so its entry holds 12.
        w.patch_u32(lights + 4 + 4 * static_cast<uint32_t>(i), w.at() - lights);
        for (float f : l.angles) w.f32(f);
        w.f32(l.level);
        for (uint8_t c : l.colour) w.u8(c);
        // Fills the three colour bytes up to a word, which keeps the offset field after them
        // aligned.
        w.u8(0);
        const uint32_t field = w.at();
        w.u32(0);
        write_track(w, l.scalar);
        // No padding is needed before the vector track: track headers and keys are whole words, so
        // the end is still word-aligned.
        w.patch_offset_here(field);
        write_track(w, l.vector);
    }
    // Node table.
    const uint32_t nodes = w.at();
    w.patch_u32(8, nodes);
    w.u32(static_cast<uint32_t>(s.nodes.size()));
    for (size_t i = 0; i < s.nodes.size(); ++i) w.u32(0);
    for (size_t i = 0; i < s.nodes.size(); ++i) {
        const Node& n = s.nodes[i];
        w.patch_u32(nodes + 4 + 4 * static_cast<uint32_t>(i), w.at() - nodes);
        w.u16(n.group);
        w.u16(n.mesh);
        // The child count comes before the indices because the values behind them start at a
        // position that depends on it.
        w.u32(static_cast<uint32_t>(n.children.size()));
        for (uint32_t c : n.children) w.u32(c);
        for (float f : n.values) w.f32(f);
        for (float f : n.pivot) w.f32(f);
        const uint32_t field = w.at();
        w.u32(0);
        write_track(w, n.scalar);
        w.patch_offset_here(field);
        write_track(w, n.vector);
    }
    w.align(16);
    // Patched after the padding, so the stored size includes it and is a multiple of 16.
    w.patch_u32(0x10, w.at());
    return w.take();
}

size_t texel_bytes(uint8_t kind) { return kind == 4 ? 1 : 2; }

// Follows the references down from meshes to materials, then to textures and blocks, then to
// vertices, so that mesh_group_bytes can write indices and counts as they are. The first mismatch
// throws.
void check_group(const MeshGroup& g) {
    const std::string& name = g.name;
    for (size_t r = 0; r < g.meshes.size(); ++r) {
        for (int16_t m : g.meshes[r].materials) {
            if (m < 0 || static_cast<size_t>(m) >= g.materials.size()) {
                refuse(name, "mesh " + std::to_string(r) + " names material " + std::to_string(m) + " of " +
                                 std::to_string(g.materials.size()));
            }
        }
    }
    for (size_t i = 0; i < g.materials.size(); ++i) {
        const MaterialRecord& mat = g.materials[i];
        const std::string what = "material " + std::to_string(i);
        // The period matters only to a textured material; without frames, zero or a negative value
        // passes.
        if (!mat.frames.empty() && mat.period <= 0) refuse(name, what + ": texture frame period " + std::to_string(mat.period));
        for (int16_t f : mat.frames) {
            if (f < 0 || static_cast<size_t>(f) >= g.textures.size()) refuse(name, what + ": texture " + std::to_string(f) + " not in the table");
        }
        for (int16_t b : mat.blocks) {
            if (b < 0 || static_cast<size_t>(b) >= g.blocks.size()) refuse(name, what + ": block " + std::to_string(b) + " not in the table");
        }
    }
    for (size_t i = 0; i < g.textures.size(); ++i) {
        const Texture& t = g.textures[i];
        const std::string what = "texture " + std::to_string(i);
        if (t.kind != 0 && t.kind != 1 && t.kind != 4) refuse(name, what + ": kind " + std::to_string(t.kind) + " loads no image");
        if (t.extra_levels > 7) refuse(name, what + ": more than 8 levels");
        size_t texels = 0;
        const uint32_t row_unit = t.kind == 4 ? 8 : 4;  // texels in one 64-bit word of a row
        for (uint32_t l = 0; l <= t.extra_levels; ++l) {
            // Each level halves both sides. A 32 x 32 kind 0 texture with two extra levels adds
            // 1024 + 256 + 64 = 1344 texels; a fourth extra level would be 2 wide, less than one
            // 64-bit word, and is refused.
            const uint32_t w = t.width >> l, h = t.height >> l;
            if (w == 0 || h == 0 || w % row_unit != 0) {
                refuse(name, what + ": level " + std::to_string(l) + " of " + std::to_string(w) + " x " + std::to_string(h) +
                                 " is not whole 64-bit rows");
            }
            texels += static_cast<size_t>(w) * h;
        }
        // The limit is on texels over all levels, not bytes, so a single 64 x 32 level (2048) is
        // already too big for either texel size.
        if (texels > 2047) refuse(name, what + ": " + std::to_string(texels) + " texels, more than one block load takes (2047)");
        if (t.texels.size() != texels * texel_bytes(t.kind)) {
            refuse(name, what + ": " + std::to_string(t.texels.size()) + " texel bytes where its levels take " +
                             std::to_string(texels * texel_bytes(t.kind)));
        }
    }
    for (size_t i = 0; i < g.blocks.size(); ++i) {
        const Block& b = g.blocks[i];
        const std::string what = "block " + std::to_string(i);
        size_t triangles = 0;
        // Kept from batch to batch within a block, so a triangle may use a vertex that an earlier
        // batch loaded. Each block starts again from none.
        uint32_t loaded = 0;  // vertex-buffer slots loaded so far
        // A cursor that passes over the block's patches once, across all its batches, so the
        // patches must be sorted by batch.
        size_t patch = 0;
        for (size_t k = 0; k < b.batches.size(); ++k) {
            const Batch& v = b.batches[k];
            const std::string batch = what + " batch " + std::to_string(k);
            // Slot 10 with count 6 fills slots 10 to 15 and passes; count 7 is refused.
            if (v.count == 0 || v.count > 16 || v.slot + v.count > 16) refuse(name, batch + ": slots past the 16-entry vertex buffer");
            if (v.first < 0 || static_cast<size_t>(v.first) + v.count > g.vertices.size()) refuse(name, batch + ": vertices past the array");
            for (uint32_t s = v.slot; s < v.slot + v.count; ++s) loaded |= 1u << s;
            for (size_t j = 0; j < v.triangles; ++j) {
                if (triangles + j >= b.triangles.size()) refuse(name, batch + ": fewer triangles than the batches draw");
                for (uint8_t s : b.triangles[triangles + j]) {
                    if (s > 15 || !(loaded & (1u << s))) refuse(name, batch + ": triangle slot " + std::to_string(s) + " not loaded");
                }
            }
            triangles += v.triangles;
            int last = -1;
            size_t own = 0;
            // Stops at the first patch of another batch. A patch out of batch order is therefore
            // not consumed, and the check after the batches finds the cursor short of the end.
            for (; patch < b.patches.size() && b.patches[patch].batch == k; ++patch, ++own) {
                const TexCoordPatch& p = b.patches[patch];
                // Equal numbers are allowed, since one triangle may have several slots patched;
                // starting from -1 lets triangle 0 come first.
                if (p.triangle >= v.triangles || p.triangle < last) refuse(name, batch + ": patches out of triangle order");
                if (!(loaded & (1u << p.slot)) || p.slot > 15) refuse(name, batch + ": patch of slot " + std::to_string(p.slot) + " not loaded");
                last = p.triangle;
            }
            if (own > 255) refuse(name, batch + ": more than 255 patches");
            // The emitter takes on every record at its cursor with the current triangle number: the
            // next batch's first patch must not carry the number of this batch's last one.
            if (own > 0 && patch < b.patches.size() && b.patches[patch].triangle == last) {
                refuse(name, batch + ": the next batch's first patch would be taken by this batch");
            }
        }
        if (patch != b.patches.size()) refuse(name, what + ": patches of batches it does not have");
        // Too few triangles were refused inside the batch loop, so this catches the ones left
        // over.
        if (triangles != b.triangles.size()) refuse(name, what + ": triangles its batches do not draw");
    }
}

}  // namespace

Bytes unchecked_scene_bytes(const Scene& scene) { return write_scene(scene); }

// Runs all checks before a byte is laid out. Only a light's vector track gets the channel 3-5
// limit.
Bytes scene_bytes(const Scene& s) {
    check_track(s.name, "camera scalar track", s.camera_scalar, false);
    check_track(s.name, "camera vector track", s.camera_vector, false);
    for (size_t i = 0; i < s.lights.size(); ++i) {
        check_track(s.name, "light " + std::to_string(i) + " scalar track", s.lights[i].scalar, false);
        check_track(s.name, "light " + std::to_string(i) + " vector track", s.lights[i].vector, true);
    }
    for (size_t i = 0; i < s.nodes.size(); ++i) {
        const Node& n = s.nodes[i];
        check_track(s.name, "node " + std::to_string(i) + " scalar track", n.scalar, false);
        check_track(s.name, "node " + std::to_string(i) + " vector track", n.vector, false);
        for (uint32_t c : n.children) {
            if (c >= s.nodes.size()) refuse(s.name, "node " + std::to_string(i) + " names child " + std::to_string(c) + " of " + std::to_string(s.nodes.size()));
        }
    }
    return write_scene(s);
}

Bytes mesh_group_bytes(const MeshGroup& g) {
    check_group(g);
    Writer w;
    for (int i = 0; i < 8; ++i) w.u32(0);  // header
    // Mesh list, counted from G + 4.
    w.patch_u32(0x00, w.at() - 4);
    for (const MeshRecord& r : g.meshes) {
        w.u8(r.look_at);
        w.u8(r.second_pass);
        w.i16(r.first_pass_skip);
        // The target is present only for a non-zero look_at, making the record 12 bytes longer.
        // The list has no offsets, so a reader has to step over each record by its own size.
        if (r.look_at != 0) {
            for (float f : r.target) w.f32(f);
        }
        w.i16(static_cast<int16_t>(r.materials.size()));
        for (int16_t m : r.materials) w.i16(m);
        // The count and an even number of indices make an odd number of halfwords; one more brings
        // the next record to a word boundary. Two materials take 2 + 4 + 2 = 8 bytes.
        if (r.materials.size() % 2 == 0) w.i16(0);
    }
    // Material table: the count, then offsets from the table.
    w.align(4);
    const uint32_t materials = w.at();
    w.patch_u32(0x04, materials);
    w.u32(static_cast<uint32_t>(g.materials.size()));
    for (size_t i = 0; i < g.materials.size(); ++i) w.u32(0);
    for (size_t i = 0; i < g.materials.size(); ++i) {
        const MaterialRecord& m = g.materials[i];
        // A record is 12 bytes plus two per frame and block, so it can end on a halfword: one
        // frame and two blocks make 18 bytes, and the next record starts 2 bytes later.
        w.align(4);
        w.patch_u32(materials + 4 + 4 * static_cast<uint32_t>(i), w.at() - materials);
        for (uint8_t c : m.colour) w.u8(c);
        w.u8(m.alpha);
        w.u8(m.flags);
        w.u8(m.wrap);
        w.i16(static_cast<int16_t>(m.frames.size()));
        w.i16(m.period);
        for (int16_t f : m.frames) w.i16(f);
        w.i16(static_cast<int16_t>(m.blocks.size()));
        for (int16_t b : m.blocks) w.i16(b);
    }
    // Block table: halfword offsets from the table, no count.
    w.align(4);
    const uint32_t blocks = w.at();
    w.patch_u32(0x08, blocks);
    for (size_t i = 0; i < g.blocks.size(); ++i) w.u16(0);
    for (size_t i = 0; i < g.blocks.size(); ++i) {
        const Block& b = g.blocks[i];
        w.align(4);
        const uint32_t block = w.at();
        // Staying at or below 0x7FFF gives the halfword the same value whether it is read as
        // signed or unsigned.
        if (block - blocks > 0x7FFF) refuse(g.name, "block " + std::to_string(i) + " lies beyond the table's 16-bit offsets");
        w.patch_u16(blocks + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(block - blocks));
        w.i16(static_cast<int16_t>(b.batches.size()));
        w.u16(0);  // the triangle stream's offset, patched below
        size_t patch = 0;
        for (size_t k = 0; k < b.batches.size(); ++k) {
            // Counts this batch's run of patches again; check_group has limited it to 255, so the
            // byte cannot wrap.
            uint8_t own = 0;
            for (size_t p = patch; p < b.patches.size() && b.patches[p].batch == k; ++p) ++own;
            patch += own;
            w.i16(b.batches[k].first);
            w.u8(b.batches[k].slot);
            w.u8(b.batches[k].count);
            w.u8(b.batches[k].triangles);
            w.u8(own);
        }
        // The batch number is not written. The counts in the batch records and the order of the
        // patches tell which batch owns each one.
        for (const TexCoordPatch& p : b.patches) {
            w.u8(p.slot);
            w.u8(p.triangle);
            w.i16(p.s);
            w.i16(p.t);
        }
        if (w.at() - block > 0x7FFF) refuse(g.name, "block " + std::to_string(i) + ": triangle stream beyond its 16-bit offset");
        // The offset counts from the block's start: two batches and one patch give 4 + 2 * 6 + 6 =
        // 0x16.
        w.patch_u16(block + 2, static_cast<uint16_t>(w.at() - block));
        // Two triangles in three bytes, high nibble first.
        for (size_t t = 0; t < b.triangles.size(); t += 2) {
            const auto& a = b.triangles[t];
            const bool pair = t + 1 < b.triangles.size();
            const std::array<uint8_t, 3> c = pair ? b.triangles[t + 1] : std::array<uint8_t, 3>{0, 0, 0};
            // Triangles {0,1,2} and {3,4,5} become 01 23 45. Slots have to fit a nibble, which
            // check_group ensures. An odd last triangle takes two bytes, with the low nibble of
            // the second left zero.
            w.u8(static_cast<uint8_t>(a[0] << 4 | a[1]));
            w.u8(static_cast<uint8_t>(a[2] << 4 | c[0]));
            if (pair) w.u8(static_cast<uint8_t>(c[1] << 4 | c[2]));
        }
    }
    // Texture table (8-byte entries) and the texel data, each texture's levels in one run.
    w.align(8);
    const uint32_t textures = w.at();
    w.patch_u32(0x10, textures);
    for (size_t i = 0; i < g.textures.size(); ++i) {
        for (int k = 0; k < 8; ++k) w.u8(0);
    }
    for (size_t i = 0; i < g.textures.size(); ++i) {
        const Texture& t = g.textures[i];
        // Aligned before the offset is taken, so each texture's first level starts on an 8-byte
        // boundary.
        w.align(8);
        const uint32_t entry = textures + 8 * static_cast<uint32_t>(i);
        const uint32_t offset = w.at() - textures;
        for (uint8_t b : t.texels) w.u8(b);
        // Kind 4 with two extra levels gives 0x0402, and a 32 x 16 size gives 0x2010 in the next
        // halfword.
        w.patch_u16(entry, static_cast<uint16_t>(t.kind << 8 | t.extra_levels));
        w.patch_u16(entry + 2, static_cast<uint16_t>(t.width << 8 | t.height));
        w.patch_u32(entry + 4, offset);
    }
    // Vertices: 16 bytes each.
    w.align(8);
    w.patch_u32(0x0C, w.at());
    for (const Vertex& v : g.vertices) {
        w.i16(v.x);
        w.i16(v.y);
        w.i16(v.z);
        // A zero halfword that puts the texture coordinates at byte 8 and the colour at byte 12.
        w.u16(0);
        w.i16(v.s);
        w.i16(v.t);
        for (uint8_t c : v.colour) w.u8(c);
    }
    w.align(16);
    w.patch_u32(0x14, w.at());
    return w.take();
}

// Fills only the material table's offset and the size in the header; its other words stay zero.
Bytes material_group_bytes(const std::vector<Material>& materials) {
    Writer w;
    for (int i = 0; i < 8; ++i) w.u32(0);  // header; the material table follows it
    const uint32_t table = w.at();
    w.patch_u32(4, table);
    w.u32(static_cast<uint32_t>(materials.size()));
    for (size_t i = 0; i < materials.size(); ++i) w.u32(0);
    for (size_t i = 0; i < materials.size(); ++i) {
        // Records are 8 bytes here, so with two materials the entries are 12 and 20.
        w.patch_u32(table + 4 + 4 * static_cast<uint32_t>(i), w.at() - table);
        for (uint8_t c : materials[i].colour) w.u8(c);
        // Colour and flags sit at the same bytes as in a mesh group's material record. The last
        // two zero bytes fall where that record keeps its frame count.
        w.u8(0);
        w.u8(materials[i].flags);
        w.u8(0);
        w.u8(0);
        w.u8(0);
    }
    w.align(16);
    w.patch_u32(0x14, w.at());
    return w.take();
}

}  // namespace scene_writer
