// Prints the audio microcode's XXH3-64 (16 lower-case hexadecimal digits) taken from a canonical
// cartridge image. Compiled and run by the configure step (cmake/RomConstants.cmake) on the build
// machine, so it uses nothing of the project but common/rom_constants.h.
//
//   derive_rom_constants IMAGE.z64
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/rom_constants.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: derive_rom_constants IMAGE.z64\n");
        return 2;
    }
    // A folder opens as a file here and fails only on reading (by throwing), so only regular files
    // are read.
    std::error_code error;
    std::ifstream in;
    if (std::filesystem::is_regular_file(argv[1], error)) {
        in.open(argv[1], std::ios::binary);
    }
    if (!in.is_open()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> rom;
    try {
        rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        in.setstate(std::ios::badbit);
    }
    if (in.bad()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const auto digest = vantorelium::rom_constants::audio_microcode_digest_from_rom(rom);
    if (!digest) {
        std::fprintf(stderr, "%s is too short to hold the audio microcode\n", argv[1]);
        return 1;
    }
    std::printf("%016" PRIx64 "\n", *digest);
    return 0;
}
