// Records the UI-tag span hooks of a test program linked with
// -Wl,--wrap=_ZN5shell22ui_tag_begin_hook_siteEPhP14recomp_contextjj and
// -Wl,--wrap=_ZN5shell20ui_tag_end_hook_siteEPhP14recomp_contextj, as "+site/anchor" and
// "-site" with the site less 0x800C0000. Include it in one file of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct recomp_context;

inline std::vector<std::string> g_spans;

extern "C" void __wrap__ZN5shell22ui_tag_begin_hook_siteEPhP14recomp_contextjj(uint8_t*, recomp_context*, uint32_t site,
                                                                              uint32_t anchor) {
    g_spans.push_back("+" + std::to_string(site - 0x800C0000) + "/" + std::to_string(anchor));
}
extern "C" void __wrap__ZN5shell20ui_tag_end_hook_siteEPhP14recomp_contextj(uint8_t*, recomp_context*, uint32_t site) {
    g_spans.push_back("-" + std::to_string(site - 0x800C0000));
}
