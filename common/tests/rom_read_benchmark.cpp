// Reading, normalising and hashing one 8 MiB image: from a plain file and from a ZIP archive, in
// each byte order. The time per iteration is the time per image.
#include <benchmark/benchmark.h>

#include "common/rom_image.h"
#include "common/tests/rom_fixtures.h"

namespace vantorelium {
namespace {

using testkit::build_zip;
using testkit::make_synthetic_rom;
using testkit::to_byte_order;
using testkit::write_file;

testkit::TempFolder& folder() {
    static testkit::TempFolder instance;
    return instance;
}

std::filesystem::path prepare(RomByteOrder order, bool zipped, uint16_t method) {
    static const std::vector<uint8_t> canonical = make_synthetic_rom();
    const std::vector<uint8_t> raw = to_byte_order(canonical, order);
    const char* extension = order == RomByteOrder::z64 ? ".z64" : order == RomByteOrder::v64 ? ".v64" : ".n64";
    const std::string stem = "rom" + std::to_string(static_cast<int>(order)) + "-" + std::to_string(method);
    if (!zipped) {
        const auto path = folder() / (stem + extension);
        write_file(path, raw);
        return path;
    }
    const auto path = folder() / (stem + ".zip");
    write_file(path, build_zip({{"game" + std::string(extension), raw, method}}));
    return path;
}

void read_and_hash(benchmark::State& state, RomByteOrder order, bool zipped, uint16_t method) {
    const auto path = prepare(order, zipped, method);
    for (auto _ : state) {
        RomImage image = read_rom_file(path);
        if (!image.valid()) {
            state.SkipWithError(image.error.c_str());
            break;
        }
        std::string digest = sha256_hex(image.bytes);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRomImageSize));
}

BENCHMARK_CAPTURE(read_and_hash, file_z64, RomByteOrder::z64, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_hash, file_v64, RomByteOrder::v64, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_hash, file_n64, RomByteOrder::n64, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_hash, zip_stored_z64, RomByteOrder::z64, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_hash, zip_stored_v64, RomByteOrder::v64, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_hash, zip_stored_n64, RomByteOrder::n64, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_hash, zip_deflated_z64, RomByteOrder::z64, true, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_hash, zip_deflated_v64, RomByteOrder::v64, true, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_hash, zip_deflated_n64, RomByteOrder::n64, true, 8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorelium

BENCHMARK_MAIN();
