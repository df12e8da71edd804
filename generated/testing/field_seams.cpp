// Seams for the current-player switch and the timing setters of a play record: tests of their
// callers stand in for them (a player-switch fake, recorded stops and restarts) although they are
// translated. Every user of this library wraps them (link options in CMakeLists.txt).
#include "generated/testing/stand_ins.h"
#include "vantorelium/guest_functions.h"

GUEST_STAND_IN_SEAM(800AF09C)
GUEST_STAND_IN_SEAM(800AF294)
GUEST_STAND_IN_SEAM(800ADBC0)
GUEST_STAND_IN_SEAM(800ADBE4)
GUEST_STAND_IN_SEAM(800ADC2C)
GUEST_STAND_IN_SEAM(800ADC44)
GUEST_STAND_IN_SEAM(800ADC70)
GUEST_STAND_IN_SEAM(800ADC98)
GUEST_STAND_IN_SEAM(800ADCF0)
GUEST_STAND_IN_SEAM(800ADD50)
