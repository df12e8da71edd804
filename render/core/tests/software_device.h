// The renderer's picture tests run on the software Vulkan device with the validation layer loaded,
// whatever the runner passed on, and require the layer to stay silent. The layer writes to
// standard output, so a test captures it from its set-up to its tear-down.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace dravix::testkit {

inline void useSoftwareDeviceWithValidation() {
#if defined(_WIN32)
    // Windows uses the system's device; under wine the runner's environment picks the host driver.
#else
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
#endif
}

class ValidationCapture {
public:
    void begin() { testing::internal::CaptureStdout(); }
    // Ends the capture, repeats it on standard error when the test failed (its failure messages
    // went to the capture too) and fails when the layer said anything.
    void end(bool testFailed) {
        const std::string messages = testing::internal::GetCapturedStdout();
        if (testFailed) fprintf(stderr, "%s", messages.c_str());
        EXPECT_EQ(messages.find("Validation"), std::string::npos) << messages;
    }
};

}  // namespace dravix::testkit
