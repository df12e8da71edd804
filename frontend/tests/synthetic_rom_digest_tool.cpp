// Writes a header with the digests of the tests' synthetic ROM image (its SHA-256 and its audio
// microcode's XXH3), for the test build of the game executable. The file is rewritten only when
// its content changes. With --write-rom <path> it writes the synthetic image itself (for
// measuring start-up by hand).
#include <iostream>
#include <string>

#include "common/tests/rom_fixtures.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-rom") {
        vantorelium::testkit::write_file(argv[2], vantorelium::testkit::make_synthetic_rom());
        return 0;
    }
    if (argc != 2) {
        std::cerr << "usage: synthetic_rom_digest_tool <header> | --write-rom <path>\n";
        return 64;
    }
    try {
        vantorelium::testkit::write_rom_digest_header(argv[1], "synthetic_rom_digest_tool",
                                                      vantorelium::testkit::make_synthetic_rom());
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 74;
    }
    return 0;
}
