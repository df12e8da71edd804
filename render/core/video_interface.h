// The console's video interface registers as the renderer keeps them per screen update, what they
// say about the shown framebuffer and the output picture, and a short history of them from which
// the game's own frame rate is estimated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dravix {

struct VI {
    uint32_t status = 0;
    uint32_t origin = 0;
    uint32_t width = 0;
    uint32_t vIntr = 0;
    uint32_t vCurrent = 0;
    uint32_t burst = 0;
    uint32_t vSync = 0;
    uint32_t hSync = 0;
    uint32_t leap = 0;
    uint32_t hStart = 0;
    uint32_t vStart = 0;
    uint32_t vBurst = 0;
    uint32_t xScale = 0;
    uint32_t yScale = 0;

    uint32_t type() const { return status & 0x3; }
    bool gammaEnabled() const { return (status & 0x8) != 0; }
    bool serrate() const { return (status & 0x40) != 0; }

    bool differs(const VI& other) const;
    bool sameGeometry(const VI& other) const;
    uint32_t framebufferAddress() const;
    uint8_t framebufferSiz() const;
    std::array<uint32_t, 4> outputRect() const;
    bool visible() const;
    float gamma() const;
    std::array<float, 4> cropRect() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }
};

class VIHistory {
public:
    struct Entry {
        VI vi;
        uint32_t width = 0;
    };

    void push(const VI& vi, uint32_t width);
    void pushFieldCount(uint32_t fieldCount);
    const Entry& current() const { return entries_[index_]; }
    const Entry& entry(int i) const { return entries_[std::size_t(i) % 3]; }
    // The game's frame rate when its last three frames each lasted the same number of fields.
    uint32_t refreshRate() const;

private:
    std::array<Entry, 3> entries_{};
    std::array<uint32_t, 3> fieldCounts_{};
    int32_t index_ = 0;
    int32_t countIndex_ = 0;
};

}  // namespace dravix
