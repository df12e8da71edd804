// The display-list interpreter.
#include "render/dlist/interpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "render/dlist/state.h"
#include "render/dlist/ui_tags.h"

namespace dravix {

// Delegates with a default manager, so both constructors set the hook function in one place.
Interpreter::Interpreter() : Interpreter(GBIManager()) {}

Interpreter::Interpreter(GBIManager manager)
    : gbiManager(std::move(manager)), hookFunction(GBIManager::getExtendedFunction()) {}

// Selects the command table for a microcode and runs its reset. The reset runs even when the
// addresses are unchanged; the search does not. The state should be set first, since without it
// the search gets a null memory of size 0.
void Interpreter::loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool resetting) {
    // Work gathered under the old table is flushed before the table or its state changes; a task
    // start skips this.
    if (!resetting && state != nullptr) state->flush();
    textAddress &= 0xFFFFF8;
    dataAddress &= 0xFFFFF8;
    if (textAddress != lastTextAddress || dataAddress != lastDataAddress) {
        const UcodeMemory memory{state != nullptr ? state->rdram.base : nullptr, state != nullptr ? state->rdram.size : 0};
        currentGBI = gbiManager.findGBI(memory, textAddress, dataAddress);
        if (currentGBI != nullptr && state != nullptr) state->rsp->setGBI(*currentGBI);
        // The pair is remembered even when nothing was found, so currentGBI then stays null until
        // another pair arrives.
        lastTextAddress = textAddress;
        lastDataAddress = dataAddress;
    }
    if (currentGBI != nullptr && state != nullptr) {
        auto reset = resetting ? currentGBI->resetFromTask : currentGBI->resetFromLoad;
        if (reset != nullptr) reset(state);
    }
}

namespace {
constexpr size_t kReportLimit = 64;
constexpr uint64_t kReportWindow = 0x1000000;

uint32_t reportOffset(const RdramView& rdram, const void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto b = reinterpret_cast<uintptr_t>(rdram.base);
    // Integers are compared because p may lie outside the image's allocation. 0xFFFFFFFF marks a
    // pointer below the base or 16 MiB or more above it.
    if (a < b || a - b >= kReportWindow) return 0xFFFFFFFF;
    return static_cast<uint32_t>(a - b);
}

// Growth failures of the frame's vectors end the process with one line instead of an uncaught
// exception.
template <typename F>
void guardGrowth(F&& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        fatalDrawDataGrowth("allocation failed");
    } catch (const std::length_error&) {
        fatalDrawDataGrowth("length exceeded");
    }
}
}  // namespace

// Walks a display list from dl until a handler sets the cursor to null, the cursor leaves the
// image or the budget runs out. The state must be set.
void Interpreter::processDisplayLists(uint32_t dlAddress, DisplayList* dl) {
    State& s = *state;
    s.displayListTimer.start();
    s.displayListAddress = dlAddress;
    ++s.displayListCounter;
    lastWalkCommands = 0;
    guardGrowth([&] {
        s.updateFramebuffersFromRAM();
        // Without a recognised microcode there is no table: the list is skipped.
        DisplayList* cursor = currentGBI != nullptr ? dl : nullptr;
        uint32_t report[kReportLimit];
        while (cursor != nullptr) {
            // Checked for each command, since a handler may have moved the cursor anywhere.
            if (!s.rdram.holds(cursor, sizeof(DisplayList))) break;
            if (lastWalkCommands == kCommandBudget) {
                std::fprintf(stderr, "Display list walk stopped after %llu commands.\n",
                             static_cast<unsigned long long>(kCommandBudget));
                break;
            }
            ++lastWalkCommands;
            size_t count = 0;
            for (DisplayList* entry : s.displayListStack) {
                if (count == kReportLimit) break;
                const uint32_t offset = reportOffset(s.rdram, entry);
                // Stack entries outside the window are left out, so count may be smaller than the
                // stack.
                if (offset != 0xFFFFFFFF) report[count++] = offset;
            }
            // Selected before the dispatch, so the handler runs with its own command's position in
            // effect.
            selectUiTag(reportOffset(s.rdram, cursor), report, count);
            const uint8_t opcode = static_cast<uint8_t>(cursor->w0 >> 24);
            // Zero means no hook, so opcode 0 cannot be hooked. A hooked command does not reach
            // the table.
            if (hookOpcode != 0 && hookOpcode == opcode) {
                hookFunction(&s, &cursor);
            } else if (currentGBI != nullptr) {
                if (GBIFunction f = currentGBI->map[opcode]) f(&s, &cursor);
            }
            // A microcode load that recognised nothing leaves no table for the rest of the list.
            if (cursor == nullptr || currentGBI == nullptr) break;
            // This step follows each handler, so one that jumps must leave the cursor one command
            // before its target.
            ++cursor;
        }
    });
    // Clears the selection, so that later work is not tied to the last command.
    selectUiTag(0xFFFFFFFF, nullptr, 0);
    s.displayListTimer.end();
}

// Runs raw RDP commands between two addresses. A command cut off by the end is kept in
// rdp.pendingCommand and completed from the start of the next call's data, so calls must come in
// stream order.
void Interpreter::processRDPLists(uint32_t address, DisplayList* start, DisplayList* end) {
    State& s = *state;
    RDP& rdp = *s.rdp;
    s.displayListTimer.start();
    s.displayListAddress = address;
    ++s.displayListCounter;
    guardGrowth([&] {
        s.updateFramebuffersFromRAM();
        GBI* table = rdp.rdpGBI;
        // A walk never leaves the image: a missing or later end stops at the image end.
        uint8_t* const imageEnd = s.rdram.base + s.rdram.size;
        uint8_t* startBytes = reinterpret_cast<uint8_t*>(start);
        uint8_t* endBytes = end != nullptr ? reinterpret_cast<uint8_t*>(end) : imageEnd;
        // Leaves just the lambda, so the timer is still stopped.
        if (!s.rdram.holds(startBytes, 0)) return;
        if (!s.rdram.holds(endBytes, 0)) endBytes = imageEnd;
        // If a 16-byte command was split after 8 bytes, 8 are held and 8 missing: the next 8
        // complete it, it is dispatched, and the walk starts behind them.
        if (startBytes < endBytes && rdp.pendingMissing > 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(rdp.pendingMissing, endBytes - startBytes));
            std::memcpy(rdp.pendingCommand + rdp.pendingHeld, startBytes, n);
            if (n < rdp.pendingMissing) {
                rdp.pendingHeld += n;
                rdp.pendingMissing -= n;
                return;
            }
            auto* buffered = reinterpret_cast<DisplayList*>(rdp.pendingCommand);
            const uint8_t opcode = (buffered->w0 >> 24) & 0x3F;
            rdp.pendingHeld = 0;
            rdp.pendingMissing = 0;
            if (table != nullptr && table->map[opcode] != nullptr) table->map[opcode](&s, &buffered);
            startBytes += n;
        }
        uint8_t* cursor = startBytes;
        while (cursor + sizeof(DisplayList) <= endBytes) {
            auto* command = reinterpret_cast<DisplayList*>(cursor);
            // RDP opcodes have six bits, so a hook opcode above 0x3F never matches here.
            const uint8_t opcode = (command->w0 >> 24) & 0x3F;
            uint32_t length = 1;
            if (hookOpcode != 0 && hookOpcode == opcode) {
                DisplayList* walk = command;
                hookFunction(&s, &walk);
                if (walk == nullptr) break;
            } else {
                // Lengths count 8-byte words; the minimum of 1 keeps the cursor moving when the
                // table holds 0.
                length = std::max<uint32_t>(1, rdp.commandLengths[opcode]);
                const uint64_t bytes = uint64_t{length} * 8;
                if (static_cast<uint64_t>(endBytes - cursor) < bytes) {
                    const uint32_t held = static_cast<uint32_t>(endBytes - cursor);
                    std::memcpy(rdp.pendingCommand, cursor, held);
                    rdp.pendingHeld = held;
                    rdp.pendingMissing = static_cast<uint32_t>(bytes) - held;
                    break;
                }
                if (table != nullptr && table->map[opcode] != nullptr) {
                    // The handler gets its own pointer: the step comes from the length table, not
                    // from what the handler does to it.
                    DisplayList* copy = command;
                    table->map[opcode](&s, &copy);
                }
            }
            cursor += uint64_t{length} * 8;
        }
    });
    s.displayListTimer.end();
}

}  // namespace dravix
