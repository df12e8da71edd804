// Builds the synthetic cartridge image the whole game runs on in the scenario tests, and the
// header with its digests for the test build of the game executable (the graphics microcode's
// digests included, for the renderer's optional fixture entry). Each file is rewritten only when
// its content changes. A third file holds the image's SHA-256 alone, for the program that takes the
// prompt image and font digests from the image (cmake/derive_prompt_digests.cpp).
// With --without-models first, the scenes and mesh groups are laid empty: the image the
// measurement of a model frame's cost compares with (docs/model-frame-cost.md).
#include <iostream>
#include <string>
#include <string_view>

#include "common/tests/rom_fixtures.h"
#include "generated/system_layer/tests/cartridge_image.h"

int main(int argc, char** argv) {
    auto models = cartridge_image::Models::kDrawn;
    if (argc > 1 && std::string_view(argv[1]) == "--without-models") {
        models = cartridge_image::Models::kEmpty;
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::cerr << "usage: cartridge_image_tool [--without-models] <image> <digest header> <sha-256 file>\n";
        return 64;
    }
    try {
        const cartridge_image::Bytes image = cartridge_image::build_image(models);
        const cartridge_image::Digests d = cartridge_image::digests_of(image);
        vantorelium::testkit::write_file_if_changed(argv[1], image);
        vantorelium::testkit::write_rom_digest_header(
            argv[2], "cartridge_image_tool", image,
            {{"kFixtureGfxTextXxh3", d.gfx_text_xxh3}, {"kFixtureGfxDataXxh3", d.gfx_data_xxh3}});
        const std::string sha256 = d.sha256 + "\n";
        vantorelium::testkit::write_file_if_changed(argv[3], cartridge_image::Bytes(sha256.begin(), sha256.end()));
    } catch (const std::exception& e) {
        std::cerr << "cartridge_image_tool: " << e.what() << "\n";
        return 65;
    }
    return 0;
}
