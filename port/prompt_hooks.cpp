#include "port/prompt_hooks.h"

#include "port/guest_hooks.h"

namespace vantorelium {

PromptMarks& thread_prompt_marks() {
    thread_local PromptMarks marks;
    return marks;
}

FontVariantTable& font_variants() {
    // Used by game threads only, and the runtime runs one game thread at a time.
    static FontVariantTable table;
    return table;
}

}  // namespace vantorelium

void reset_prompt_hooks() {
    vantorelium::font_variants() = {};
    vantorelium::thread_prompt_marks() = {};
}
