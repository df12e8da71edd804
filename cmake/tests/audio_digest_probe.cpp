// Writes the tests' synthetic 8 MiB image to a file and prints its SHA-256 and the audio
// microcode digest the running game computes for it: start-up's copy of the initial image into
// the memory image, then the task check's own digest function.
//
//   audio_digest_probe IMAGE.z64   ->   "<sha256> <xxh3>"
#include <cinttypes>
#include <cstdio>

#include "common/rom_image.h"
#include "common/tests/rom_fixtures.h"
#include "frontend/runtime_callbacks.h"
#include "runtime/rdram.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: audio_digest_probe IMAGE.z64\n");
        return 64;
    }
    using namespace vantorelium;
    const std::vector<uint8_t> rom = testkit::make_synthetic_rom();
    testkit::write_file(argv[1], rom);
    RdramPtr rdram = allocate_rdram();
    if (!copy_to_rdram_swizzled(ConstByteSpan{rom.data(), rom.size()}, ByteSpan{rdram.get(), kRdramSize}, 0x1000,
                                0x25C50, 0x100000)) {
        return 70;
    }
    std::printf("%s %016" PRIx64 "\n", sha256_hex(rom).c_str(), audio_microcode_digest(rdram.get()));
    return 0;
}
