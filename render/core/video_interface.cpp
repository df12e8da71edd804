// Video interface register decoding and the VI history.
#include "render/core/video_interface.h"

#include <cmath>
#include <tuple>

namespace dravix {

namespace {
// The code turns raw register words into the shown framebuffer's address and pixel size, the
// output picture's size and a steady frame rate. Small helpers split a word into its 10-bit start
// and end or its 12-bit scale and offset, so sameGeometry and outputRect read the fields alike.
// VIHistory keeps three screen updates and, under a separate cursor, three field counts.
uint32_t fieldStart(uint32_t reg) { return (reg >> 16) & 0x3FF; }
uint32_t fieldEnd(uint32_t reg) { return reg & 0x3FF; }
uint32_t scaleOf(uint32_t reg) { return reg & 0xFFF; }
uint32_t scaleOffsetOf(uint32_t reg) { return (reg >> 16) & 0xFFF; }

auto registers(const VI& v) {
    return std::tie(v.status, v.origin, v.width, v.vIntr, v.vCurrent, v.burst, v.vSync, v.hSync,
                    v.leap, v.hStart, v.vStart, v.vBurst, v.xScale, v.yScale);
}
}  // namespace

bool VI::differs(const VI& other) const { return registers(*this) != registers(other); }

// Compares decoded fields, so bits outside them cannot make two settings differ; differs()
// compares whole words.
bool VI::sameGeometry(const VI& other) const {
    return width == other.width && fieldStart(hStart) == fieldStart(other.hStart) &&
           fieldEnd(hStart) == fieldEnd(other.hStart) &&
           fieldStart(vStart) == fieldStart(other.vStart) &&
           fieldEnd(vStart) == fieldEnd(other.vStart) && scaleOf(xScale) == scaleOf(other.xScale) &&
           scaleOffsetOf(xScale) == scaleOffsetOf(other.xScale) &&
           scaleOf(yScale) == scaleOf(other.yScale) &&
           scaleOffsetOf(yScale) == scaleOffsetOf(other.yScale);
}

uint32_t VI::framebufferAddress() const {
    const uint32_t t = type();
    if (t < 2) return origin;
    const uint32_t bytesPerPixel = t == 2 ? 2 : 4;
    // The step back is one line, or two on an odd field when serrated: width 320 at type 2 gives
    // 640 or 1280 bytes.
    const uint32_t lines = (serrate() && (vCurrent & 1) != 0) ? 2 : 1;
    const uint32_t back = lines * width * bytesPerPixel;
    // An origin smaller than the step is returned as is, since the unsigned subtraction would
    // wrap.
    return origin < back ? origin : origin - back;
}

uint8_t VI::framebufferSiz() const {
    const uint32_t t = type();
    return t >= 2 ? static_cast<uint8_t>(t) : 0;
}

std::array<uint32_t, 4> VI::outputRect() const {
    // No framebuffer width: nothing to scale (and no ratio to take).
    if (width == 0) return {0, 0, 0, 0};
    uint32_t outWidth = width;
    if (serrate()) {
        const float hRange = static_cast<float>(fieldEnd(hStart) - fieldStart(hStart));
        const float xStep = 1024.0f / static_cast<float>(scaleOf(xScale));
        // Width 640 with a range of 640 and a scale of 512 gives 341.3 > 320, so the width halves
        // to 320.
        if (static_cast<float>(width) / 1.875f > hRange / xStep) outWidth = width >> 1;
    }
    const float vRange = static_cast<float>(fieldEnd(vStart) - fieldStart(vStart));
    const float yStep = 2.0f * 1024.0f / static_cast<float>(scaleOf(yScale));
    const float widthRatio = static_cast<float>(outWidth) / static_cast<float>(width);
    // A range of 474 with a scale of 1024 gives 474 / 2 = 237; adding 2 and rounding to a multiple
    // of 4 makes 240. A zero scale makes yStep infinite and the height 0.
    const auto height = static_cast<uint32_t>(lroundf(vRange / (widthRatio * yStep)));
    if (outWidth == 0 || height == 0) return {0, 0, 0, 0};
    const auto rounded =
        static_cast<uint32_t>(4 * lroundf(static_cast<float>(height + 2) * 0.25f));
    return {outWidth, rounded, 0, 0};
}

bool VI::visible() const { return type() != 0 && fieldStart(hStart) != 0; }

float VI::gamma() const { return gammaEnabled() ? 0.45454544f : 1.0f; }

void VIHistory::push(const VI& vi, uint32_t width) {
    // Advancing before writing keeps current() on the newest entry.
    index_ = (index_ + 1) % 3;
    entries_[index_] = {vi, width};
}

void VIHistory::pushFieldCount(uint32_t fieldCount) {
    countIndex_ = (countIndex_ + 1) % 3;
    fieldCounts_[countIndex_] = fieldCount;
}

uint32_t VIHistory::refreshRate() const {
    // Guards the division below; counts 2, 2, 2 give 30, while 2, 3, 2 gives 0.
    if (fieldCounts_[0] == 0) return 0;
    if (fieldCounts_[0] == fieldCounts_[1] && fieldCounts_[1] == fieldCounts_[2]) {
        return 60 / fieldCounts_[0];
    }
    return 0;
}

}  // namespace dravix
