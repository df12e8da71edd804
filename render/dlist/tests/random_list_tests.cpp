// Seeded random display lists: whatever the words, the walk stays inside the image, ends and
// throws nothing. Run under AddressSanitizer this is the check that no handler reads or writes
// outside the image.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "render/dlist/tests/dlist_test_kit.h"

namespace dravix {
namespace {

using namespace testkit;

// Opcodes the F3D table serves, weighted toward geometry and state.
constexpr uint8_t kOpcodes[] = {0x00, 0x01, 0x03, 0x04, 0x06, 0x09, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
                                0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB,
                                0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
                                0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x04, 0xBF, 0xB5, 0xF6};

uint32_t randomAddress(std::mt19937& rng) {
    switch (rng() % 4) {
        case 0: return static_cast<uint32_t>(rng());                               // anything, segment bits included
        case 1: return static_cast<uint32_t>(0x00FFFFF8u - (rng() % 64) * 8);      // past the image end
        case 2: return static_cast<uint32_t>((rng() % 16) << 24 | (rng() % 0x10000));  // segmented, small offsets
        default: return static_cast<uint32_t>(0x300000 + (rng() % 0x1000) * 8);   // inside, where the data below lies
    }
}

class Drainer {
public:
    explicit Drainer(Harness& h) : thread_([this, &h] {
          while (!stop_.load()) {
              h.drain();
              std::this_thread::yield();
          }
      }) {}
    ~Drainer() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(RandomLists, NoAccessOutsideTheImageAndNoHang) {
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        Harness h;
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < 0x8000; ++i) h.image.putByte(0x300000 + i, static_cast<uint8_t>(rng()));
        std::vector<Command> list;
        for (int i = 0; i < 3000; ++i) {
            const uint8_t op = kOpcodes[rng() % sizeof(kOpcodes)];
            uint32_t w1 = static_cast<uint32_t>(rng());
            if (op == 0x01 || op == 0x03 || op == 0x04 || op == 0x06 || op == 0xFD || op == 0xFE || op == 0xFF)
                w1 = randomAddress(rng);
            if (op == 0xB8 && rng() % 8 != 0) continue;  // keep most lists running
            list.push_back({(uint32_t{op} << 24) | static_cast<uint32_t>(rng() & 0xFFFFFF), w1});
        }
        list.push_back(enc::endDisplayList());
        {
            Drainer drainer(h);
            h.run(list);
            h.interpreter->processRDPLists(Harness::kList, reinterpret_cast<DisplayList*>(h.image.data() + Harness::kList),
                                           reinterpret_cast<DisplayList*>(h.image.data() + Harness::kList) + 500);
        }
        EXPECT_LE(h.interpreter->lastWalkCommands, Interpreter::kCommandBudget) << seed;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
}

}  // namespace
}  // namespace dravix
