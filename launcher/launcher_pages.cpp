/*
 * Draws the whole launcher window anew in each frame from the Launcher's state, and calls its
 * actions when a widget is pressed. draw takes in finished work first, then lays out the language
 * list, the title, the current page in a child window, the last error and the footer. page_
 * decides both what draw_page shows and which button the footer offers, and that button leads from
 * one step to the next. Wording comes from numbered messages in the chosen language. The
 * rectangles of named items are collected again in each draw.
 */
#include <algorithm>
#include <cstdio>

#include "common/utf8.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_ui.h"
#include "launcher/messages.h"

namespace vantorelium::launcher {

namespace {

ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// Must match the window background set in apply_style, or flat buttons show up as boxes.
const ImVec4 kBackground = rgb(22, 22, 28);
const ImVec4 kMuted = rgb(170, 167, 182);
const ImVec4 kLine = rgb(55, 53, 63);
const ImVec4 kAccent = rgb(219, 184, 255);
const ImVec4 kAccentHover = ImVec4(0.94f, 0.83f, 1.0f, 1.0f);
const ImVec4 kDark = rgb(34, 21, 46);
const ImVec4 kGood = rgb(178, 216, 190);
const ImVec4 kError = rgb(255, 181, 167);
const ImVec4 kText = rgb(243, 241, 250);

constexpr char kAuthorCredit[] = "Vantorelium project";
constexpr char kAuthorPage[] = "https://github.com/vantorelium/carrowdunes";

// Looks like plain text until hovered, as its fill is the page colour. The text colour is left to
// the caller. The label is also the ImGui id, so equal labels in one window need a PushID around
// them.
bool flat_button(const char* label, ImVec2 size) {
    ImGui::PushStyleColor(ImGuiCol_Button, kBackground);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kLine);
    const bool pressed = ImGui::Button(label, size);
    ImGui::PopStyleColor(2);
    return pressed;
}

bool primary_button(const char* label, ImVec2 size) {
    ImGui::PushStyleColor(ImGuiCol_Button, kAccent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kAccentHover);
    ImGui::PushStyleColor(ImGuiCol_Text, kDark);
    const bool pressed = ImGui::Button(label, size);
    ImGui::PopStyleColor(3);
    return pressed;
}

// A 1-pixel line covering exactly the pixel row y.
void draw_separator(float x0, float x1, float y) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + 1), ImGui::GetColorU32(kLine));
}

// The empty overlay text keeps ImGui from writing a percentage on a bar that stands for work of
// unknown length.
void busy_bar(float width, float height) { ImGui::ProgressBar(0.0f, ImVec2(width, height), ""); }

// Passing begin and end lets the text be any view, and a percent sign in a path is printed as it
// is. Wrap position 0 means the right edge of the content area.
void wrapped(const ImVec4& colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

}  // namespace

// Many callers hand data() to ImGui as a C string, so messages must end in a NUL.
std::string_view Launcher::text(int message_number) const { return message(message_number, language_index_); }

// Reads the item submitted last, so call it right after the widget and before another one. Corners
// (10, 20) and (110, 68) are stored as x 10, y 20, width 100, height 48; a repeated name replaces
// the earlier entry.
void Launcher::remember_item(const std::string& name) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    item_rects_[name] = ItemRect{min.x, min.y, max.x - min.x, max.y - min.y};
}

void Launcher::page_title(int message_number) {
    ImGui::PushFont(heading_font_);
    wrapped(kText, text(message_number));
    ImGui::PopFont();
    ImGui::Spacing();
}

void Launcher::page_subtitle(int message_number) { wrapped(kMuted, text(message_number)); }

void Launcher::draw() {
    // Comes before any drawing, so that what it changes already shows in this frame.
    poll_tasks();
    // Without this, items of a page that was left would still be listed.
    item_rects_.clear();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = display.x;
    const float height = display.y;
    // 4.5% of the width, at most 42: a width of 820 gives 36.9, a width of 1000 gives 42.
    const float margin = std::min(0.045f * width, 42.0f);

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::Begin("Carrowdunes##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);

    ImGui::SetCursorPos(ImVec2(width - margin - 132, 24));
    ImGui::SetNextItemWidth(132);
    if (ImGui::BeginCombo("##language", kLanguageNames[language_index_])) {
        for (int i = 0; i < kLanguageCount; ++i) {
            const bool selected = i == language_index_;
            if (ImGui::Selectable(kLanguageNames[i], selected)) {
                change_language(i);
            }
            if (selected) {
                ImGui::SetItemDefaultFocus();
            }
        }
        ImGui::EndCombo();
    }
    remember_item("language");

    draw_separator(margin, width - margin, 74);
    draw_separator(margin, width - margin, height - 76);

    float left = margin;
    float top = 98;
    // These two pages use the full width; the others share it with the title on the left. At 1000
    // x 650 the title block starts at y 260 and the page at x 510, y 195, which leaves a child of
    // 448 x 369. The artwork page starts at 42, 98 and gets 916 x 466.
    if (page_ != kPageArtwork && page_ != kPageAddingToSteam) {
        const float hero_x = margin + 16;
        const float hero_y = std::max(0.4f * height, 112.0f);
        ImDrawList* draw_list = ImGui::GetWindowDrawList();
        draw_list->AddRectFilled(ImVec2(hero_x, hero_y), ImVec2(hero_x + 42, hero_y + 4), ImGui::GetColorU32(kAccent));
        ImGui::SetCursorPos(ImVec2(hero_x, hero_y + 24));
        ImGui::PushFont(title_font_);
        ImGui::TextUnformatted("CARROWDUNES");
        ImGui::PopFont();
        ImGui::SetCursorPos(ImVec2(hero_x, hero_y + 88));
        ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
        ImGui::TextUnformatted(text(0).data(), text(0).data() + text(0).size());
        ImGui::PopStyleColor();
        left = 0.51f * width;
        top = std::max(0.3f * height, 104.0f);
    }
    ImGui::SetCursorPos(ImVec2(left, top));
    // NavFlattened lets keyboard and controller focus move between the page and the language list
    // or footer as if they were one window. The height stays at least 110 in a low window, and
    // longer content scrolls.
    ImGui::BeginChild("task", ImVec2(width - margin - left, std::max(height - 76 - top - 10, 110.0f)), false,
                      ImGuiWindowFlags_NavFlattened);
    draw_page(ImGui::GetContentRegionAvail().x);
    // Drawn inside the child, so a long error scrolls with the page. The code picks a translated
    // message; the detail follows as it is.
    if (!error_.ok()) {
        ImGui::Spacing();
        wrapped(kError, text(result_message(error_.code)));
        if (!error_.detail.empty()) {
            wrapped(kText, error_.detail);
        }
    }
    ImGui::EndChild();
    draw_footer(width, margin, height - 58);
    ImGui::End();
}

void Launcher::draw_page(float available) {
    switch (page_) {
        case kPageSelectRom: {
            page_title(1);
            page_subtitle(2);
            ImGui::Dummy(ImVec2(0, 10));
            // Keeps a second ROM from being chosen while work is running.
            ImGui::BeginDisabled(busy());
            const bool have_rom = !rom_selection_.rom.empty();
            if (flat_button(text(have_rom ? 5 : 3).data(), ImVec2(available, 48))) {
                choose_rom();
            }
            ImGui::EndDisabled();
            remember_item("page");
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            // A draw-list call is not an item, so the button is still the last item and gets the
            // default focus below.
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, max.y - 1), max, ImGui::GetColorU32(kLine));
            ImGui::SetItemDefaultFocus();
            // A running check takes precedence, so the name of a ROM chosen before is hidden
            // meanwhile.
            if (rom_task_.valid()) {
                busy_bar(available, 6);
            } else if (have_rom) {
                wrapped(kGood, text(4));
                wrapped(kText, path_to_utf8(rom_selection_.source.filename()));
            }
            break;
        }
        case kPageInstallLocation:
            page_title(8);
            wrapped(kText, path_to_utf8(config_.install_dir));
            if (flat_button(text(9).data(), ImVec2(available, 46))) {
                choose_install_folder();
            }
            remember_item("page");
            ImGui::SetItemDefaultFocus();
            break;
        case kPageInstalling: {
            page_title(11);
            // Copied once, so the subtitle and the bar are drawn from the same values.
            const InstallProgress now = progress();
            page_subtitle(now.phase == 0 ? 12 : now.phase == 1 ? 13 : 14);
            // The total is tested to avoid dividing by zero. The division is done in double
            // because large byte counts exceed the precision of a float; 64 MiB of 256 MiB gives
            // 0.25. Later phases have no count and get the empty bar.
            if (now.phase == 0 && now.total != 0) {
                ImGui::ProgressBar(static_cast<float>(static_cast<double>(now.done) / static_cast<double>(now.total)),
                                   ImVec2(available, 9));
            } else {
                busy_bar(available, 9);
            }
            break;
        }
        case kPageInstalled:
            wrapped(kGood, text(15));
            ImGui::PushFont(heading_font_);
            // flat_button does not set a text colour, so this one reaches the label of the play
            // button.
            ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
            if (flat_button(text(16).data(), ImVec2(available, 58))) {
                play();
            }
            ImGui::PopStyleColor();
            ImGui::PopFont();
            remember_item("page");
            ImGui::SetItemDefaultFocus();
            if (flat_button(text(17).data(), ImVec2(available, 45))) {
                begin_add_to_steam();
            }
            remember_item("steam");
            if (flat_button(text(18).data(), ImVec2(available, 45))) {
                request_quit();
            }
            remember_item("exit");
            break;
        case kPageSteamAccount:
            page_title(19);
            page_subtitle(20);
            for (std::size_t i = 0; i < accounts_.size(); ++i) {
                // Two accounts with the same label would otherwise share one ImGui id. Selecting a
                // row only marks it; the footer button goes on with it.
                ImGui::PushID(static_cast<int>(i));
                const std::string label = accounts_[i].display_name + "  ·  " + accounts_[i].account_id;
                if (ImGui::Selectable(label.c_str(), i == selected_account_, 0, ImVec2(0, 40))) {
                    selected_account_ = i;
                }
                if (i == selected_account_) {
                    ImGui::SetItemDefaultFocus();
                }
                ImGui::PopID();
            }
            break;
        case kPageArtwork:
            draw_artwork_page(available);
            break;
        case kPageAddingToSteam:
            page_title(17);
            page_subtitle(29);
            busy_bar(available, 9);
            break;
        case kPageAddedToSteam:
            page_title(31);
            // The list may be empty, in which case the name is left out.
            if (selected_account_ < accounts_.size()) {
                wrapped(kText, accounts_[selected_account_].display_name);
            }
            break;
        default:
            break;
    }
}

void Launcher::draw_artwork_page(float available) {
    page_title(21);
    for (int category = 0; category < kArtworkCategories; ++category) {
        if (category > 0) {
            ImGui::SameLine();
        }
        ImGui::PushID(category);
        // The tab labels are consecutive messages: category 0 uses 22, category 1 uses 23. A new
        // category needs its message in that sequence.
        const char* label = text(22 + category).data();
        const bool pressed = category == artwork_category_ ? primary_button(label, ImVec2(0, 35))
                                                           : flat_button(label, ImVec2(0, 35));
        ImGui::PopID();
        remember_item("category" + std::to_string(category));
        if (pressed) {
            choose_artwork_category(category);
        }
    }
    ImGui::Spacing();
    if (!draw_artwork_grid(available)) {
        page_subtitle(thumbnails_loading() ? 52 : 53);
    }
    // Shown only while no catalogue entry is chosen for this category. It is fitted into 210 x 126
    // with its proportions kept: 600 x 900 scales by 0.14 to 84 x 126.
    if (preview_ != nullptr && catalogue_choice_[artwork_category_] < 0) {
        const float scale = std::min(126.0f / preview_height_, 210.0f / preview_width_);
        ImGui::Image(reinterpret_cast<ImTextureID>(preview_), ImVec2(preview_width_ * scale, preview_height_ * scale),
                     ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), kAccent);
        ImGui::SameLine();
    }
    if (flat_button(text(28).data(), ImVec2(0, 42))) {
        choose_artwork_file();
    }
    remember_item("choose-file");
    ImGui::SameLine();
    // A category has either a file or a catalogue index as its choice, with a negative index for
    // none. With neither, the present artwork stays, and this button is highlighted to show it.
    const bool keeping = artwork_files_[artwork_category_].empty() && catalogue_choice_[artwork_category_] < 0;
    const bool keep = keeping ? primary_button(text(27).data(), ImVec2(0, 42)) : flat_button(text(27).data(), ImVec2(0, 42));
    remember_item("keep");
    if (keep) {
        keep_current_artwork();
    }
    if (!artwork_files_[artwork_category_].empty()) {
        wrapped(kText, path_to_utf8(artwork_files_[artwork_category_].filename()));
    }
    ImGui::Spacing();
    wrapped(kMuted, text(29));
}

// Draws the loaded thumbnails of the current category and returns false when there were none, so
// the caller can show a message instead. With 916 available and a spacing of 10, seven columns
// give cells of 122, capped to 115 x 161; four columns give 221.5, capped to 216 x 100.
bool Launcher::draw_artwork_grid(float available) {
    const int columns = artwork_category_ == 0 ? 7 : 4;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float cell = (available - static_cast<float>(columns - 1) * spacing) / static_cast<float>(columns);
    const ImVec2 size = artwork_category_ == 0 ? ImVec2(std::min(cell, 115.0f), std::min(cell, 115.0f) * 1.4f)
                                               : ImVec2(std::min(cell, 216.0f), 100.0f);
    const auto catalogue = artwork_catalogue();
    int drawn = 0;
    int info = -1;
    // Entry j and thumbnail j belong together, and both sizes are tested because the lists may
    // differ in length.
    for (std::size_t j = 0; j < catalogue.size() && j < thumbnails_.size(); ++j) {
        const ArtworkThumbnail& thumbnail = thumbnails_[j];
        if (catalogue[j].category != static_cast<uint64_t>(artwork_category_) || thumbnail.texture == nullptr) {
            continue;
        }
        // Counts drawn cells, not j, since skipped entries would leave gaps. With seven columns,
        // cells 0, 7 and 14 start a new row.
        if (drawn % columns != 0) {
            ImGui::SameLine();
        }
        // The buttons share one hidden label, so the index is what tells them apart.
        ImGui::PushID(static_cast<int>(j));
        const bool pressed = flat_button("##artwork", size);
        ImGui::PopID();
        remember_item("artwork" + std::to_string(j));
        if (ImGui::IsItemHovered() || ImGui::IsItemFocused()) {
            info = static_cast<int>(j);
        }
        const ImVec2 min = ImGui::GetItemRectMin();
        // Leaves at least 4 pixels on each side: 600 x 900 in a 115 x 161 cell scales by 0.17 to
        // 102 x 153 and is centred 6.5 and 4 pixels in.
        const float scale = std::min((size.y - 8) / thumbnail.height, (size.x - 8) / thumbnail.width);
        const ImVec2 image(thumbnail.width * scale, thumbnail.height * scale);
        const ImVec2 top_left(min.x + (size.x - image.x) / 2, min.y + (size.y - image.y) / 2);
        const ImVec2 bottom_right(top_left.x + image.x, top_left.y + image.y);
        ImDrawList* list = ImGui::GetWindowDrawList();
        list->AddImage(reinterpret_cast<ImTextureID>(thumbnail.texture), top_left, bottom_right);
        if (static_cast<int>(j) == catalogue_choice_[artwork_category_]) {
            const ImVec2 badge(bottom_right.x - 20, top_left.y + 3);
            list->AddRectFilled(badge, ImVec2(badge.x + 17, badge.y + 17), ImGui::GetColorU32(kAccent), 3);
            const ImVec2 check[] = {ImVec2(badge.x + 4, badge.y + 9), ImVec2(badge.x + 7, badge.y + 12),
                                    ImVec2(badge.x + 13, badge.y + 5)};
            list->AddPolyline(check, 3, ImGui::GetColorU32(kDark), 0, 2);
        }
        if (pressed) {
            choose_catalogue_entry(static_cast<int>(j));
        }
        ++drawn;
    }
    // With no cell hovered or focused, the credit is that of the chosen entry.
    if (info < 0) {
        info = catalogue_choice_[artwork_category_];
    }
    // Having drawn something proves that the catalogue is not empty, but a stored choice must
    // still be a valid index into it.
    if (info >= 0 && drawn > 0) {
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
        ImGui::TextUnformatted(catalogue[static_cast<std::size_t>(info)].credit);
        ImGui::PopStyleColor();
        ImGui::SameLine();
        if (flat_button("SteamGridDB", ImVec2(0, 28))) {
            SDL_OpenURL(catalogue[static_cast<std::size_t>(info)].page);
        }
    }
    return drawn > 0;
}

void Launcher::draw_footer(float width, float margin, float y) {
    ImGui::SetCursorPos(ImVec2(margin, y));
    if (flat_button(kAuthorCredit, ImVec2(0, 28))) {
        SDL_OpenURL(kAuthorPage);
    }
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, kMuted);
    ImGui::Text("v%s", kLauncherVersion);
    ImGui::SameLine(0, 22);
    const char* confirm = "A";
    const char* back = "B";
    // Names the lower button for confirm and the right-hand one for back, as printed on that kind
    // of controller: kind 3 has B below and A on the right. Kinds not listed keep A and B.
    switch (input_kind_) {
        case 0: confirm = "Enter"; back = "Esc"; break;
        case 2: confirm = "×"; back = "○"; break;
        case 3: confirm = "B"; back = "A"; break;
        default: break;
    }
    ImGui::Text("%s %s   %s %s", confirm, text(34).data(), back, text(7).data());
    ImGui::PopStyleColor();

    int label = -1;
    // Running work blocks the main button on any page; the cases below can only add conditions.
    bool enabled = !busy();
    switch (page_) {
        case kPageSelectRom:
            label = 6;
            enabled = enabled && !rom_selection_.rom.empty();
            break;
        // After an error only the label changes; pressing still calls begin_install.
        case kPageInstallLocation: label = error_.ok() ? 10 : 33; break;
        case kPageSteamAccount:
            label = 6;
            enabled = enabled && !accounts_.empty();
            break;
        case kPageArtwork:
            label = 30;
            enabled = enabled && !thumbnails_loading();
            break;
        case kPageAddedToSteam: label = 32; break;
        default: return;  // installing, installed and adding have no footer buttons
    }
    // Grows with the translated label but not below 130: a text of 90 gives 130, one of 150 gives
    // 178.
    const float primary_width = std::max(ImGui::CalcTextSize(text(label).data()).x + 28, 130.0f);
    const float back_width = ImGui::CalcTextSize(text(7).data()).x + 20;
    if (page_ == kPageInstallLocation || page_ == kPageSteamAccount || page_ == kPageArtwork) {
        // Places the pair so that it ends at the right margin. With width 1000, margin 42 and
        // buttons of 130 and 60, back starts at 756 and the main button runs from 828 to 958.
        ImGui::SetCursorPos(ImVec2(width - margin - primary_width - back_width - 12, y));
        const bool back_pressed = flat_button(text(7).data(), ImVec2(back_width, 36));
        remember_item("back");
        if (back_pressed) {
            go_back();
            // go_back may change page_, while label and enabled were worked out for the page
            // before it, so the main button is not drawn in this frame.
            return;
        }
        ImGui::SameLine(0, 12);
    } else {
        ImGui::SetCursorPos(ImVec2(width - margin - primary_width, y));
    }
    // Opened after the back button, which therefore stays usable while the main one is blocked.
    ImGui::BeginDisabled(!enabled);
    const bool pressed = primary_button(text(label).data(), ImVec2(primary_width, 36));
    ImGui::EndDisabled();
    remember_item("primary");
    if (pressed) {
        switch (page_) {
            case kPageSelectRom: set_page(kPageInstallLocation); break;
            case kPageInstallLocation: begin_install(); break;
            case kPageSteamAccount: open_artwork(); break;
            case kPageArtwork: begin_steam(); break;
            case kPageAddedToSteam: set_page(kPageInstalled); break;
            default: break;
        }
    }
}

}  // namespace vantorelium::launcher
