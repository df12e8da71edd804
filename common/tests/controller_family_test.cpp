/*
 * Checks how a controller's name and an optional override become one of four families, and how the
 * families are spelled. An override is read in two ways: the lookup ignores case and accepts short
 * forms such as "Switch", while the check for saved values takes five exact spellings.
 */
#include "common/controller_family.h"

#include <gtest/gtest.h>

namespace vantorelium {
namespace {

TEST(ControllerFamilyTest, ClassifiesNamesNintendoFirstThenSony) {
    struct Case {
        const char* name;
        ControllerFamily family;
    };
    // A null or empty name gives the keyboard, and a name without a known word falls to Xbox. The
    // hybrid name holds words of two families, so it shows which is tested first.
    const Case cases[] = {
        {nullptr, kFamilyKeyboard},
        {"", kFamilyKeyboard},
        {"Xbox Series X Controller", kFamilyXbox},
        {"Virtual Controller", kFamilyXbox},
        {"PS5 Controller by SONY", kFamilyPlayStation},
        {"DualSense Wireless Controller", kFamilyPlayStation},
        {"PlayStation 4 DUALSHOCK", kFamilyPlayStation},
        {"Nintendo Switch Pro Controller", kFamilyNintendoSwitch},
        {"Joy-Con (L)", kFamilyNintendoSwitch},
        {"Nintendo PlayStation hybrid", kFamilyNintendoSwitch},
        {"SWITCH pad", kFamilyNintendoSwitch},
    };
    for (const Case& c : cases) {
        // Streaming a null character pointer is undefined, hence the substitute text.
        EXPECT_EQ(classify_controller_name(c.name), c.family) << (c.name ? c.name : "(null)");
    }
}

TEST(ControllerFamilyTest, OverrideWinsCaseInsensitivelyElseNameDecides) {
    EXPECT_EQ(controller_family_from_name("Xbox pad", "Switch"), kFamilyNintendoSwitch);
    EXPECT_EQ(controller_family_from_name("Xbox pad", "nintendo"), kFamilyNintendoSwitch);
    EXPECT_EQ(controller_family_from_name("Xbox pad", "PlayStation"), kFamilyPlayStation);
    EXPECT_EQ(controller_family_from_name("DualSense", "KEYBOARD"), kFamilyKeyboard);
    EXPECT_EQ(controller_family_from_name("DualSense", "xbox"), kFamilyXbox);
    EXPECT_EQ(controller_family_from_name("DualSense", "auto"), kFamilyPlayStation);
    EXPECT_EQ(controller_family_from_name("DualSense", ""), kFamilyPlayStation);
    EXPECT_EQ(controller_family_from_name("DualSense", nullptr), kFamilyPlayStation);
    // An unknown override is ignored like "auto", and the null name then gives the keyboard.
    EXPECT_EQ(controller_family_from_name(nullptr, "sega"), kFamilyKeyboard);
}

TEST(ControllerFamilyTest, SavedOverrideMustBeExactName) {
    for (const char* ok : {"auto", "keyboard", "xbox", "playstation", "nintendo-switch"}) {
        EXPECT_TRUE(is_valid_family_override(ok)) << ok;
    }
    // The list type is spelled out because nullptr among the literals prevents the compiler from
    // deducing one element type.
    for (const char* bad : std::initializer_list<const char*>{"Switch", "switch", "nintendo", "Auto", "", "xbox ", nullptr}) {
        EXPECT_FALSE(is_valid_family_override(bad)) << (bad ? bad : "(null)");
    }
}

TEST(ControllerFamilyTest, FamilyNames) {
    EXPECT_STREQ(controller_family_name(0), "keyboard");
    EXPECT_STREQ(controller_family_name(1), "xbox");
    EXPECT_STREQ(controller_family_name(2), "playstation");
    EXPECT_STREQ(controller_family_name(3), "nintendo-switch");
    // Numbers outside 0 to 3 on either side give a name and no failure.
    EXPECT_STREQ(controller_family_name(4), "unknown");
    EXPECT_STREQ(controller_family_name(-1), "unknown");
}

}  // namespace
}  // namespace vantorelium
