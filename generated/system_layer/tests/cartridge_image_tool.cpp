// Builds the synthetic cartridge image the whole game runs on in the scenario tests, and the
// header with its digests for the test build of the game executable (the graphics microcode's
// digests included, for the renderer's optional fixture entry). Each file is rewritten only when
// its content changes.
#include <iostream>
#include <string>

#include "common/tests/rom_fixtures.h"
#include "generated/system_layer/tests/cartridge_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cartridge_image_tool <image> <digest header>\n";
        return 64;
    }
    try {
        const cartridge_image::Bytes image = cartridge_image::build_image();
        const cartridge_image::Digests d = cartridge_image::digests_of(image);
        vantorelium::testkit::write_file_if_changed(argv[1], image);
        vantorelium::testkit::write_rom_digest_header(
            argv[2], "cartridge_image_tool", image,
            {{"kFixtureGfxTextXxh3", d.gfx_text_xxh3}, {"kFixtureGfxDataXxh3", d.gfx_data_xxh3}});
    } catch (const std::exception& e) {
        std::cerr << "cartridge_image_tool: " << e.what() << "\n";
        return 65;
    }
    return 0;
}
