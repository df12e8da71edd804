// The UI-tag services of the port's renderer context, reached through hooks it registers. Without
// hooks no command carries a tag.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravix {

using SelectUiTagHook = void (*)(uint32_t address, const uint32_t* list, size_t count);
using CurrentUiTagHook = uint32_t (*)();

void setUiTagHooks(SelectUiTagHook select, CurrentUiTagHook current);
void selectUiTag(uint32_t address, const uint32_t* list, size_t count);
uint32_t currentUiTag();

}  // namespace dravix
