/*
 * Checks how UserConfiguration travels to and from JSON text. A read starts again from the
 * defaults, takes the keys it finds and, on an error, leaves the defaults behind. Range limits are
 * a separate step, validate, which the caller runs after a successful read. The tests fill a
 * configuration with non-default values, pass it through read or write, and compare the result
 * field by field.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "render/core/configuration_file.h"

namespace dravix {
namespace {

using Config = UserConfiguration;

// A configuration with every field away from its default, so a reset shows.
Config changedConfiguration() {
    // A field added to UserConfiguration needs a line here and another in sameFields, or the reset
    // and round-trip tests will not notice it. The fractions used, such as 3.5 and 1.25, are exact
    // in binary.
    Config c;
    c.graphicsAPI = Config::GraphicsAPI::Vulkan;
    c.resolution = Config::Resolution::Manual;
    c.displayBuffering = 1;
    c.antialiasing = Config::Antialiasing::MSAA4X;
    c.resolutionMultiplier = 3.5;
    c.downsampleMultiplier = 2;
    c.filtering = Config::Filtering::Nearest;
    c.aspectRatio = Config::AspectRatio::Manual;
    c.aspectTarget = 1.25;
    c.extAspectRatio = Config::AspectRatio::Expand;
    c.extAspectTarget = 2.0;
    c.upscale2D = Config::Upscale2D::All;
    c.threePointFiltering = false;
    c.refreshRate = Config::RefreshRate::Manual;
    c.refreshRateTarget = 144;
    c.internalColorFormat = Config::InternalColorFormat::High;
    c.hardwareResolve = Config::HardwareResolve::Disabled;
    c.idleWorkActive = false;
    c.developerMode = true;
    return c;
}

// Floating-point fields are compared exactly, so a round trip has to bring back the very same
// value.
bool sameFields(const Config& a, const Config& b) {
    return a.graphicsAPI == b.graphicsAPI && a.resolution == b.resolution &&
           a.displayBuffering == b.displayBuffering && a.antialiasing == b.antialiasing &&
           a.resolutionMultiplier == b.resolutionMultiplier &&
           a.downsampleMultiplier == b.downsampleMultiplier && a.filtering == b.filtering &&
           a.aspectRatio == b.aspectRatio && a.aspectTarget == b.aspectTarget &&
           a.extAspectRatio == b.extAspectRatio && a.extAspectTarget == b.extAspectTarget &&
           a.upscale2D == b.upscale2D && a.threePointFiltering == b.threePointFiltering &&
           a.refreshRate == b.refreshRate && a.refreshRateTarget == b.refreshRateTarget &&
           a.internalColorFormat == b.internalColorFormat &&
           a.hardwareResolve == b.hardwareResolve && a.idleWorkActive == b.idleWorkActive &&
           a.developerMode == b.developerMode;
}

bool readText(Config& config, const std::string& text) {
    std::istringstream in(text);
    return config.read(in);
}

TEST(ConfigurationFile, MissingKeysKeepDefaultsAndUnknownNamesReadAsFirstValue) {
    Config config = changedConfiguration();
    // A missing "configuration" object is not an error; it leaves every field at its default.
    EXPECT_TRUE(readText(config, "{}"));
    EXPECT_TRUE(sameFields(config, Config{}));

    config = changedConfiguration();
    EXPECT_TRUE(readText(config,
                         R"({"configuration": {"antialiasing": "MSAA16X", "graphicsAPI": "vulkan",
                             "filtering": 1, "resolutionMultiplier": 4}})"));
    // A name that is not in the list gives the first value and does not fail the read, unlike a
    // wrong type in a number or boolean field.
    EXPECT_EQ(config.antialiasing, Config::Antialiasing::None);
    EXPECT_EQ(config.graphicsAPI, Config::GraphicsAPI::D3D12);  // misspelt: the first name
    EXPECT_EQ(config.filtering, Config::Filtering::Nearest);    // a number is no name
    EXPECT_EQ(config.resolutionMultiplier, 4.0);
    EXPECT_EQ(config.refreshRateTarget, 60);  // absent: default, not the earlier value
}

TEST(ConfigurationFile, ValidateClampsWhatReadAccepted) {
    struct Case {
        const char* text;
        int32_t refreshRateTarget;
        Config::GraphicsAPI api;
    };
    // The limits are 10 and 1000, so 5 and -7 become 10, and 5000 becomes 1000. 1e3 is accepted
    // because its value is whole, and 2147483647 because it is the largest 32-bit integer; it is
    // clamped afterwards.
    const Case cases[] = {
        {R"({"configuration": {"graphicsAPI": "Metal"}})", 60, Config::GraphicsAPI::Automatic},
        {R"({"configuration": {"refreshRateTarget": 5}})", 10, Config::GraphicsAPI::Automatic},
        {R"({"configuration": {"refreshRateTarget": 5000}})", 1000, Config::GraphicsAPI::Automatic},
        {R"({"configuration": {"refreshRateTarget": -7}})", 10, Config::GraphicsAPI::Automatic},
        {R"({"configuration": {"refreshRateTarget": 1e3}})", 1000, Config::GraphicsAPI::Automatic},
        {R"({"configuration": {"refreshRateTarget": 2147483647}})", 1000, Config::GraphicsAPI::Automatic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Config config;
        ASSERT_TRUE(readText(config, c.text));
        config.validate();
        EXPECT_EQ(config.refreshRateTarget, c.refreshRateTarget);
        EXPECT_EQ(config.graphicsAPI, c.api);
    }
    Config metal;
    ASSERT_TRUE(readText(metal, R"({"configuration": {"graphicsAPI": "Metal"}})"));
    EXPECT_EQ(metal.graphicsAPI, Config::GraphicsAPI::Metal);  // read itself does not validate
}

TEST(ConfigurationFile, MistypedOrMalformedTextFailsTheWholeReadAndResets) {
    // One bad field rejects the whole text, even when another field in it is good, as
    // developerMode is in the first entry. -2147483649 is one below the smallest 32-bit integer.
    const char* texts[] = {
        R"({"configuration": {"resolutionMultiplier": "2", "developerMode": true}})",
        R"({"configuration": {"developerMode": 1}})",
        R"([{"configuration": {}}])",
        R"({"configuration": [1, 2]})",
        R"({"configuration": {"refreshRateTarget": 90)",
        "",
        // Integer fields take only whole numbers a 32-bit integer holds.
        R"({"configuration": {"refreshRateTarget": 1e10}})",
        R"({"configuration": {"downsampleMultiplier": 5000000000}})",
        R"({"configuration": {"displayBuffering": -2147483649}})",
        R"({"configuration": {"refreshRateTarget": 59.5}})",
        R"({"configuration": {"downsampleMultiplier": true}})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Starting away from the defaults proves that a failed read resets the fields and does not
        // merely leave them alone.
        Config config = changedConfiguration();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(readText(config, text));
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(err.rfind("JSON parsing error: ", 0), 0u) << err;
        EXPECT_EQ(err.back(), '\n');
        EXPECT_TRUE(sameFields(config, Config{}));
    }
}

TEST(ConfigurationFile, WriteSortsKeysIndentsAndRoundTrips) {
    std::ostringstream out;
    ASSERT_TRUE(Config{}.write(out));
    const std::string text = out.str();
    // Keys are sorted, so antialiasing comes first and upscale2D last. A new key that sorts
    // outside these two changes the expected text here and below.
    EXPECT_EQ(text.rfind("{\n    \"configuration\": {\n        \"antialiasing\": \"None\",\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("        \"upscale2D\": \"ScaledOnly\"\n    }\n}\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.back(), '\n');
    // This is 16/9 rounded to a 32-bit float and then written with the digits of a double; 16/9
    // computed as a double would print differently.
    EXPECT_NE(text.find("\"aspectTarget\": 1.7777777910232544,"), std::string::npos);

    const Config changed = changedConfiguration();
    std::ostringstream changedOut;
    ASSERT_TRUE(changed.write(changedOut));
    // Begins at the defaults, from which the written configuration differs in every compared
    // field, so a key lost on the way shows as a mismatch.
    Config back;
    ASSERT_TRUE(readText(back, changedOut.str()));
    EXPECT_TRUE(sameFields(back, changed));
}

TEST(ConfigurationFile, OutOfListEnumerationWritesAsFirstName) {
    Config config;
    // A value outside the enumeration's list must not break its users: the sample count falls back
    // to 1 and the writer to the first name.
    config.antialiasing = static_cast<Config::Antialiasing>(7);
    EXPECT_EQ(config.msaaSampleCount(), 1u);
    std::ostringstream out;
    ASSERT_TRUE(config.write(out));
    EXPECT_NE(out.str().find("\"antialiasing\": \"None\""), std::string::npos);
}

TEST(ConfigurationFile, StreamHardFailureReportsFalseSilently) {
    std::ostringstream out;
    // The stream is already bad before the write, so the failure has to come back as the return
    // value.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(Config{}.write(out));
}

TEST(ConfigurationFile, ResolveGraphicsAPIKeepsExplicitChoices) {
    EXPECT_EQ(resolveGraphicsAPI(Config::GraphicsAPI::D3D12), Config::GraphicsAPI::D3D12);
    EXPECT_EQ(resolveGraphicsAPI(Config::GraphicsAPI::Vulkan), Config::GraphicsAPI::Vulkan);
    // Automatic is the one value replaced here; the explicit choices above come back unchanged.
    EXPECT_EQ(resolveGraphicsAPI(Config::GraphicsAPI::Automatic), Config::GraphicsAPI::Vulkan);
}

}  // namespace
}  // namespace dravix
