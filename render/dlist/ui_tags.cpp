// UI-tag hooks.
#include "render/dlist/ui_tags.h"

#include <atomic>

namespace dravix {

namespace {
std::atomic<SelectUiTagHook> selectHook{nullptr};
std::atomic<CurrentUiTagHook> currentHook{nullptr};
}  // namespace

void setUiTagHooks(SelectUiTagHook select, CurrentUiTagHook current) {
    selectHook.store(select);
    currentHook.store(current);
}

void selectUiTag(uint32_t address, const uint32_t* list, size_t count) {
    // The pointer is loaded once into a local, so a setUiTagHooks call on another thread cannot
    // turn it null between the test and the call. Without a hook nothing happens.
    if (SelectUiTagHook f = selectHook.load()) f(address, list, count);
}

uint32_t currentUiTag() {
    CurrentUiTagHook f = currentHook.load();
    return f != nullptr ? f() : 0;
}

}  // namespace dravix
