/*
 * Checks how a changed setting reaches its target. A base, a requested Settings and a change code
 * go into apply_settings_change, and the result must equal the base with just the fields that code
 * covers taken from the request. The second test drives the renderer's shared options, where
 * separate setters fill separate parts and renderer_options() reads the whole back. That state
 * outlives a call, so the test depends on the order of its own calls.
 */
#include <gtest/gtest.h>

#include "port/pc_menus.h"

using namespace vantorelium;

namespace {
// Each value here has to differ from a default Settings; a field equal in both would hide a copy
// that was missed or made by mistake.
Settings distinct_settings() {
    Settings s;
    s.family_override = "xbox";
    s.bindings = {3, 2, 1, 0};
    s.magic = 2;
    s.graphics.resolution = 5;
    s.graphics.aspect = 0;
    s.graphics.refresh = 4;
    s.graphics.window_mode = 1;
    s.graphics.msaa_samples = 8;
    s.graphics.presentation_filter = 0;
    s.graphics.three_point = false;
    return s;
}
}  // namespace

TEST(PcMenus, ApplySettingsChangeTakesOnlyTheNamedFields) {
    const Settings base;
    const Settings req = distinct_settings();
    // Each expectation compares whole structs, so an extra copied field fails as surely as a
    // missing one. Codes 0 to 6 take one graphics field, 12 all of graphics, 13 the family,
    // bindings and magic; 7, 9 and -1 take nothing.
    struct Case {
        int32_t change;
        void (*expect)(const Settings& out, const Settings& base, const Settings& req);
    } cases[] = {
        {0, [](const Settings& o, const Settings& b, const Settings& r) { Settings e = b; e.graphics.resolution = r.graphics.resolution; EXPECT_EQ(o, e); }},
        {1, [](const Settings& o, const Settings& b, const Settings& r) { Settings e = b; e.graphics.aspect = r.graphics.aspect; EXPECT_EQ(o, e); }},
        {2, [](const Settings& o, const Settings& b, const Settings& r) { Settings e = b; e.graphics.refresh = r.graphics.refresh; EXPECT_EQ(o, e); }},
        {3, [](const Settings& o, const Settings& b, const Settings& r) { Settings e = b; e.graphics.window_mode = r.graphics.window_mode; EXPECT_EQ(o, e); }},
        {4, [](const Settings& o, const Settings& b, const Settings& r) { Settings e = b; e.graphics.msaa_samples = r.graphics.msaa_samples; EXPECT_EQ(o, e); }},
        {5, [](const Settings& o, const Settings& b, const Settings& r) { Settings e = b; e.graphics.presentation_filter = r.graphics.presentation_filter; EXPECT_EQ(o, e); }},
        {6, [](const Settings& o, const Settings& b, const Settings& r) { Settings e = b; e.graphics.three_point = r.graphics.three_point; EXPECT_EQ(o, e); }},
        {12, [](const Settings& o, const Settings& b, const Settings& r) { Settings e = b; e.graphics = r.graphics; EXPECT_EQ(o, e); }},
        {13, [](const Settings& o, const Settings& b, const Settings& r) { Settings e = b; e.family_override = r.family_override; e.bindings = r.bindings; e.magic = r.magic; EXPECT_EQ(o, e); }},
        {7, [](const Settings& o, const Settings& b, const Settings&) { EXPECT_EQ(o, b); }},
        {9, [](const Settings& o, const Settings& b, const Settings&) { EXPECT_EQ(o, b); }},
        {-1, [](const Settings& o, const Settings& b, const Settings&) { EXPECT_EQ(o, b); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        c.expect(apply_settings_change(base, req, c.change), base, req);
    }
}

TEST(PcMenus, FilterChangesKeepWhatIsNotGiven) {
    // Each call gives one half; the second must not wipe the 1 queued by the first.
    queue_filter_change(1, std::nullopt);
    queue_filter_change(std::nullopt, true);
    auto o = renderer_options();
    ASSERT_TRUE(o.pending_presentation_filter.has_value());
    EXPECT_EQ(*o.pending_presentation_filter, 1);
    ASSERT_TRUE(o.pending_three_point.has_value());
    EXPECT_TRUE(*o.pending_three_point);
    // With neither value given, the queued 1 has to stay.
    queue_filter_change(std::nullopt, std::nullopt);
    o = renderer_options();
    EXPECT_EQ(*o.pending_presentation_filter, 1);

    CommandLineOptions merged;
    merged.msaa = 4;
    // Publishing options must not disturb the scale and refresh, nor the reverse; o is a copy and
    // is read again.
    publish_renderer_options(merged);
    set_resolution_scale(3.0);
    set_refresh_unlimited(true);
    o = renderer_options();
    EXPECT_EQ(o.options.msaa, 4);
    EXPECT_EQ(o.resolution_scale, 3.0);
    EXPECT_TRUE(o.refresh_unlimited);
}
