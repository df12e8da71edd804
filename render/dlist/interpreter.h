// Walks the command streams of one graphics task and hands every command to the handler of the
// microcode family that the last microcode load selected.
#pragma once

#include <cstdint>

#include "render/dlist/gbi.h"

namespace dravix {

class State;

class Interpreter {
public:
    // A walk ends after this many commands, so a list that branches to itself cannot hang.
    static constexpr uint64_t kCommandBudget = 4u * 1024u * 1024u;

    Interpreter();
    explicit Interpreter(GBIManager manager);

    void setState(State* s) { state = s; }
    void loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool resetting);
    void processDisplayLists(uint32_t dlAddress, DisplayList* dl);
    void processRDPLists(uint32_t address, DisplayList* start, DisplayList* end);

    State* state = nullptr;
    GBIManager gbiManager;
    GBI* currentGBI = nullptr;
    uint8_t hookOpcode = 0;
    GBIFunction hookFunction = nullptr;
    uint32_t lastTextAddress = 0, lastDataAddress = 0;
    // Commands dispatched by the last walk.
    uint64_t lastWalkCommands = 0;
};

}  // namespace dravix
