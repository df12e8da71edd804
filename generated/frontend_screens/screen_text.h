// Number texts the result screens build backwards into a buffer of their own guest frame.
#pragma once

#include "generated/game_shell/shell_kit.h"

namespace screens {

// Writes the decimal digits of v backwards so that they end just before `end`, which gets the
// terminating zero; digits are grouped by three with spaces. `tenfold` first puts a fixed '0'
// last (the value shown ten times larger); `skip_when_not_positive` then leaves a value of 0 or
// less at that single '0'. A negative value shows one character below '0', as on the console.
// Returns the address of the first character.
inline uint32_t number_text(uint8_t* rdram, uint32_t end, int32_t v, bool tenfold, bool skip_when_not_positive) {
    uint32_t at = end;
    shell::wb(rdram, at, 0);
    int32_t count = -1;
    if (tenfold) {
        shell::wb(rdram, --at, '0');
        count = 0;
        if (skip_when_not_positive && v <= 0) return at;
    }
    do {
        ++count;
        if (count != 0 && count % 3 == 0) shell::wb(rdram, --at, ' ');
        shell::wb(rdram, --at, '0' + v % 10);
        v /= 10;
    } while (v > 0);
    return at;
}

}  // namespace screens
