// Program entry of the game executable.
#include <cstdint>
#include <string_view>

#include "frontend/frame_hold.h"
#include "frontend/startup.h"
#include "port/prompt_hooks.h"
#include "vantorelium/build_config.h"

#ifdef VANTORELIUM_TEST_ROM_SHA256_HEADER
// A test build accepts the deterministic synthetic image its tests generate, never the cartridge.
#include VANTORELIUM_TEST_ROM_SHA256_HEADER
#endif
#ifdef VANTORELIUM_TEST_PROMPT_DIGESTS_HEADER
// The digests of the prompt image and fonts of that test image.
#include VANTORELIUM_TEST_PROMPT_DIGESTS_HEADER
#else
#include "vantorelium/prompt_digests.h"
#endif

namespace {
#ifdef VANTORELIUM_TEST_ROM_SHA256_HEADER
constexpr std::string_view kAcceptedRomSha256 = vantorelium::test_rom::kSyntheticRomSha256;
constexpr uint64_t kAcceptedAudioUcodeXxh3 = vantorelium::test_rom::kSyntheticAudioUcodeXxh3;
#else
constexpr std::string_view kAcceptedRomSha256 = vantorelium::build::kRomSha256;
constexpr uint64_t kAcceptedAudioUcodeXxh3 = vantorelium::build::kAudioUcodeXxh3;
#endif
}  // namespace

int main(int argc, char** argv) {
    using namespace vantorelium::prompt_digest_constants;
    vantorelium::set_prompt_digests({kPromptImageFnv, kFontAFnv, kFontBFnv});
#ifdef VANTORELIUM_TEST_FRAME_HOLD
    // The fixture game lets its tests hold it at a frame and paces its retraces to the renderer.
    vantorelium::enable_test_frame_hold_from_environment();
#endif
    return vantorelium::game_main(argc, argv, kAcceptedRomSha256, kAcceptedAudioUcodeXxh3);
}
