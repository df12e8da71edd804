// Reading, normalising and hashing one 8 MiB image: from a plain file and from a ZIP archive, in
// each byte order. The time per iteration is the time per image. One benchmark sets the plain
// file's read and digest beside its anchor, one read() of the same file into a fresh buffer plus
// one SHA-256, the two taken in turn within each iteration.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>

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

// Processor time of this thread, in nanoseconds.
int64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The anchor: one read() into a buffer taken fresh and left unfilled, then one SHA-256.
bool read_once_and_hash(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer.get() + done, size - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done != size) return false;
    const std::string digest = sha256_hex({buffer.get(), size});
    return digest.size() == 64;
}

// The plain z64 file through read_rom_file and sha256_hex against the anchor, taken in turn in each
// iteration; the counters are milliseconds per image and the ratios of the two.
void BM_PlainFileAgainstOneReadAndDigest(benchmark::State& state) {
    const auto path = prepare(RomByteOrder::z64, false, 0);
    int64_t cpu[2] = {0, 0};
    int64_t wall[2] = {0, 0};
    for (auto _ : state) {
        for (int which = 0; which < 2; ++which) {
            const int64_t cpu_start = thread_cpu_ns();
            const int64_t wall_start = wall_ns();
            bool ok = true;
            if (which == 0) {
                ok = read_once_and_hash(path);
            } else {
                RomImage image = read_rom_file(path);
                ok = image.valid() && sha256_hex(image.bytes).size() == 64;
            }
            cpu[which] += thread_cpu_ns() - cpu_start;
            wall[which] += wall_ns() - wall_start;
            if (!ok) {
                state.SkipWithError(which == 0 ? "the anchor could not read the image" : "the image was refused");
                return;
            }
        }
    }
    const double n = double(state.iterations());
    state.counters["anchor_cpu_ms"] = double(cpu[0]) / 1e6 / n;
    state.counters["read_cpu_ms"] = double(cpu[1]) / 1e6 / n;
    state.counters["cpu_ratio"] = cpu[0] > 0 ? double(cpu[1]) / double(cpu[0]) : 0.0;
    state.counters["wall_ratio"] = wall[0] > 0 ? double(wall[1]) / double(wall[0]) : 0.0;
}
BENCHMARK(BM_PlainFileAgainstOneReadAndDigest)->Unit(benchmark::kMillisecond);

// Reports an error when the environment asks for one (registered only then): the check that a
// benchmark's error fails its CTest entry.
void BM_ErrorReportedOnRequest(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.SkipWithError("an error reported on request");
}
[[maybe_unused]] const bool kErrorOnRequest =
    std::getenv("VANTORELIUM_BENCHMARK_REPORT_AN_ERROR") != nullptr &&
    benchmark::RegisterBenchmark("BM_ErrorReportedOnRequest", BM_ErrorReportedOnRequest) != nullptr;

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
