// Writes a 16-bit framebuffer read back from guest memory as a PNG file, to be looked at. The
// files go to the test's build folder; a write that fails is reported by the caller's check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix::testkit {

// RGBA 5-5-5-1 pixels at `address` (width x height) as an 8-bit RGBA PNG named `name`.
bool writeFramebufferPng(const GuestImage& image, uint32_t address, uint32_t width, uint32_t height,
                         const std::string& name);

}  // namespace dravix::testkit
