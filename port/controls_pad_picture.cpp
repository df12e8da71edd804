// The controller picture of the controls page: a grey controller seen from the front, drawn once
// from a few shapes. Its triggers, shoulders and face buttons sit at the page's leader points.
#include <cstdlib>

#include "port/overlay.h"

namespace vantorelium {

namespace {

constexpr int kWidth = 112;
constexpr int kHeight = 84;
// Where the picture's top-left corner lands on the screen.
constexpr int kLeft = 29;
constexpr int kTop = 50;

constexpr uint16_t rgba5551(int r, int g, int b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1);
}

constexpr uint16_t kOutline = rgba5551(40, 44, 48);
constexpr uint16_t kBody = rgba5551(150, 154, 158);
constexpr uint16_t kShade = rgba5551(110, 114, 120);
constexpr uint16_t kButton = rgba5551(70, 74, 80);
constexpr uint16_t kLight = rgba5551(200, 204, 208);

struct Canvas {
    std::array<uint16_t, kWidth * kHeight> texels{};

    void set(int x, int y, uint16_t c) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) texels[static_cast<size_t>(y * kWidth + x)] = c;
    }
    void box(int x0, int y0, int x1, int y1, uint16_t fill, uint16_t edge) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) set(x, y, (x == x0 || x == x1 || y == y0 || y == y1) ? edge : fill);
        }
    }
    void disc(int cx, int cy, int r, uint16_t fill, uint16_t edge) {
        for (int y = -r; y <= r; ++y) {
            for (int x = -r; x <= r; ++x) {
                const int d = x * x + y * y;
                if (d <= r * r) set(cx + x, cy + y, d > (r - 1) * (r - 1) ? edge : fill);
            }
        }
    }
};

// A button's centre in picture coordinates.
OverlayPoint at(size_t button) {
    return {kPadLeaderPoints[button].x - kLeft, kPadLeaderPoints[button].y - kTop};
}

std::array<uint8_t, kPadPictureBytes> draw() {
    Canvas c;
    // Triggers, then shoulders, above the body.
    for (size_t b : {0u, 1u}) c.box(at(b).x - 9, at(b).y - 4, at(b).x + 9, at(b).y + 3, kButton, kOutline);
    for (size_t b : {2u, 3u}) c.box(at(b).x - 11, at(b).y - 3, at(b).x + 11, at(b).y + 3, kShade, kOutline);
    // Body with two grips.
    c.box(10, 16, 101, 58, kBody, kOutline);
    c.disc(22, 62, 14, kBody, kOutline);
    c.disc(89, 62, 14, kBody, kOutline);
    for (int y = 17; y < 58; ++y) {
        for (int x = 11; x < 101; ++x) c.set(x, y, kBody);
    }
    // D-pad.
    c.box(23, 27, 31, 37, kButton, kOutline);
    c.box(18, 30, 36, 34, kButton, kOutline);
    for (int y = 28; y < 37; ++y) {
        for (int x = 24; x < 31; ++x) c.set(x, y, kButton);
    }
    // Two small centre buttons and two sticks.
    c.disc(49, 26, 2, kLight, kOutline);
    c.disc(62, 26, 2, kLight, kOutline);
    c.disc(42, 46, 6, kShade, kOutline);
    c.disc(69, 46, 6, kShade, kOutline);
    // Four face buttons in a diamond.
    for (size_t b = 4; b < 8; ++b) c.disc(at(b).x, at(b).y, 4, kButton, kOutline);

    std::array<uint8_t, kPadPictureBytes> bytes{};
    bytes[1] = kWidth;   // width, big-endian halfword
    bytes[3] = kHeight;  // height; format 0 (RGBA 16-bit) and 0 follow
    for (size_t i = 0; i < c.texels.size(); ++i) {
        bytes[8 + 2 * i] = static_cast<uint8_t>(c.texels[i] >> 8);
        bytes[9 + 2 * i] = static_cast<uint8_t>(c.texels[i] & 0xFF);
    }
    return bytes;
}

}  // namespace

const std::array<uint8_t, kPadPictureBytes>& controls_pad_picture() {
    static const std::array<uint8_t, kPadPictureBytes> picture = draw();
    return picture;
}

}  // namespace vantorelium
