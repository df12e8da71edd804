#include "generated/system_layer/tests/scene_writer.h"

#include <bit>

namespace scene_writer {

namespace {

class Writer {
public:
    Writer(vantorelium::testkit::GuestMachine& m, uint32_t at) : m_(m), at_(at) {}
    uint32_t at() const { return at_; }
    void u32(uint32_t v) {
        m_.write_u32(at_, v);
        at_ += 4;
    }
    void i16(int16_t v) {
        m_.write_u16(at_, static_cast<uint16_t>(v));
        at_ += 2;
    }
    void u16(uint16_t v) { i16(static_cast<int16_t>(v)); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void u8(uint8_t v) {
        m_.write_u8(at_, v);
        at_ += 1;
    }
    void align(uint32_t n) { at_ = (at_ + n - 1) & ~(n - 1); }

private:
    vantorelium::testkit::GuestMachine& m_;
    uint32_t at_;
};

void write_track(Writer& w, const Track& t) {
    w.u32(t.mode);
    w.i16(t.length);
    w.i16(static_cast<int16_t>(t.scalar_keys.size() + t.channel_keys.size()));
    for (const ScalarKey& k : t.scalar_keys) {
        w.i16(k.time);
        w.i16(k.kind);
        w.f32(k.a);
        if (k.kind == 0) {
            w.f32(k.b);
            w.f32(k.c);
        }
    }
    for (const ChannelKey& k : t.channel_keys) {
        w.u32(k.mask);
        w.i16(k.time);
        w.i16(k.kind);
        for (float f : k.data) w.f32(f);
    }
}

// A relative offset word at `field` pointing at `target`.
void patch_offset(vantorelium::testkit::GuestMachine& m, uint32_t field, uint32_t target) { m.write_u32(field, target - field); }

}  // namespace

uint32_t lay_scene(vantorelium::testkit::GuestMachine& m, uint32_t address, const Scene& s) {
    Writer w(m, address);
    const uint32_t header = address;
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(static_cast<uint32_t>(s.length));
    w.u32(0);  // size, patched at the end
    // Camera block.
    const uint32_t camera = w.at();
    m.write_u32(header + 0, camera - address);
    for (float f : s.camera) w.f32(f);
    const uint32_t camera_vector_field = w.at();
    w.u32(0);
    write_track(w, s.camera_scalar);
    w.align(4);
    patch_offset(m, camera_vector_field, w.at());
    write_track(w, s.camera_vector);
    // Light table.
    const uint32_t lights = w.at();
    m.write_u32(header + 4, lights - address);
    w.u32(static_cast<uint32_t>(s.lights.size()));
    for (size_t i = 0; i < s.lights.size(); ++i) w.u32(0);
    for (size_t i = 0; i < s.lights.size(); ++i) {
        const Light& l = s.lights[i];
        m.write_u32(lights + 4 + 4 * static_cast<uint32_t>(i), w.at() - lights);
        for (float f : l.angles) w.f32(f);
        w.f32(l.level);
        for (uint8_t c : l.colour) w.u8(c);
        w.u8(0);
        const uint32_t field = w.at();
        w.u32(0);
        write_track(w, l.scalar);
        patch_offset(m, field, w.at());
        write_track(w, l.vector);
    }
    // Node table.
    const uint32_t nodes = w.at();
    m.write_u32(header + 8, nodes - address);
    w.u32(static_cast<uint32_t>(s.nodes.size()));
    for (size_t i = 0; i < s.nodes.size(); ++i) w.u32(0);
    for (size_t i = 0; i < s.nodes.size(); ++i) {
        const Node& n = s.nodes[i];
        m.write_u32(nodes + 4 + 4 * static_cast<uint32_t>(i), w.at() - nodes);
        w.u16(n.group);
        w.u16(n.mesh);
        w.u32(static_cast<uint32_t>(n.children.size()));
        for (uint32_t c : n.children) w.u32(c);
        for (float f : n.values) w.f32(f);
        for (float f : n.pivot) w.f32(f);
        const uint32_t field = w.at();
        w.u32(0);
        write_track(w, n.scalar);
        patch_offset(m, field, w.at());
        write_track(w, n.vector);
    }
    w.align(16);
    m.write_u32(header + 0x10, w.at() - address);
    return w.at();
}

uint32_t lay_material_group(vantorelium::testkit::GuestMachine& m, uint32_t address, const std::vector<Material>& materials) {
    Writer w(m, address);
    for (int i = 0; i < 8; ++i) w.u32(0);  // header; the material table follows it
    const uint32_t table = w.at();
    m.write_u32(address + 4, table - address);
    w.u32(static_cast<uint32_t>(materials.size()));
    for (size_t i = 0; i < materials.size(); ++i) w.u32(0);
    for (size_t i = 0; i < materials.size(); ++i) {
        m.write_u32(table + 4 + 4 * static_cast<uint32_t>(i), w.at() - table);
        for (uint8_t c : materials[i].colour) w.u8(c);
        w.u8(0);
        w.u8(materials[i].flags);
        w.u8(0);
        w.u8(0);
        w.u8(0);
    }
    w.align(16);
    m.write_u32(address + 0x14, w.at() - address);
    return w.at();
}

}  // namespace scene_writer
