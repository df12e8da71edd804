// File dialogs: filters, the dialog-showing flag, the ROM dialog, and the zenity stand-in.
#include "common/file_dialogs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "common/tests/rom_fixtures.h"

namespace vantorelium {
namespace {

// What a dialog request handed to the backend. The filters pile up over several calls, while the
// two flags hold the latest call.
struct Seen {
    std::vector<std::pair<std::string, std::string>> filters;
    bool flag_while_showing = false;
    bool save = false;
};

// Answers each open or save request with one fixed path, or with nullopt for a cancel, and shows
// no window. It overrides no folder chooser, which the folder test at the end relies on.
class ScriptedDialogs : public FileDialogBackend {
public:
    explicit ScriptedDialogs(std::optional<std::filesystem::path> answer) : answer_(std::move(answer)) {}
    std::optional<std::filesystem::path> open(std::span<const FileDialogFilterItem> filters) override {
        return record(false, filters);
    }
    std::optional<std::filesystem::path> save(std::span<const FileDialogFilterItem> filters) override {
        return record(true, filters);
    }
    Seen seen;

private:
    std::optional<std::filesystem::path> record(bool save, std::span<const FileDialogFilterItem> filters) {
        seen.save = save;
        // The flag has to be read here, inside the request, because it is cleared again by the
        // time the caller has its answer.
        seen.flag_while_showing = file_dialog_open.load();
        for (const auto& item : filters) {
            // The items only point at text owned by the caller, so the text is copied, as UTF-8,
            // to be compared after the call.
            seen.filters.emplace_back(utf16_to_utf8(item.name), utf16_to_utf8(item.spec));
        }
        return answer_;
    }
    std::optional<std::filesystem::path> answer_;
};

class FileDialogsTest : public ::testing::Test {
protected:
    // The backend is shared by the whole process. Passing null brings back the platform dialog, so
    // no scripted answer reaches the next test.
    void TearDown() override { set_file_dialog_backend(nullptr); }
};

TEST_F(FileDialogsTest, RomDialogOffersOneFilterAndReturnsTheChoice) {
    // The test keeps its own shared pointer so that it can read what was seen after the dialog has
    // returned.
    auto scripted = std::make_shared<ScriptedDialogs>(std::filesystem::path("/roms/game.zip"));
    set_file_dialog_backend(scripted);
    EXPECT_EQ(open_rom_dialog(), std::filesystem::path("/roms/game.zip"));
    EXPECT_FALSE(scripted->seen.save);
    EXPECT_TRUE(scripted->seen.flag_while_showing);
    EXPECT_FALSE(file_dialog_open.load());
    ASSERT_EQ(scripted->seen.filters.size(), 1u);
    EXPECT_EQ(scripted->seen.filters[0].first, "Nintendo 64 ROM or ZIP");
    EXPECT_EQ(scripted->seen.filters[0].second, "z64,v64,n64,zip");
}

TEST_F(FileDialogsTest, CancelGivesAnEmptyPathAndClearsTheFlag) {
    // nullopt is the backend's way to say that the user cancelled; callers see an empty path.
    auto scripted = std::make_shared<ScriptedDialogs>(std::nullopt);
    set_file_dialog_backend(scripted);
    EXPECT_TRUE(open_rom_dialog().empty());
    EXPECT_FALSE(file_dialog_open.load());
    EXPECT_TRUE(save_file_dialog({make_file_dialog_filter("Preset", "json")}).empty());
    EXPECT_TRUE(scripted->seen.save);
    EXPECT_FALSE(file_dialog_open.load());
}

TEST_F(FileDialogsTest, FilterItemsPointIntoTheFilters) {
    const std::vector<FileDialogFilter> filters = {make_file_dialog_filter("Images", "png,dds"),
                                                   make_file_dialog_filter("Caf\xC3\xA9", "json")};
    const auto items = make_nfd_filter_items(filters);
    ASSERT_EQ(items.size(), 2u);
    // These are pointers, so the addresses are compared and not the texts. The filters must
    // outlive the items and must not be changed meanwhile.
    EXPECT_EQ(items[0].name, filters[0].name.c_str());
    EXPECT_EQ(items[1].spec, filters[1].spec.c_str());
    EXPECT_EQ(filters[1].name, Utf16String(u"Caf\u00E9"));
    // The byte FF cannot occur in UTF-8; the title is refused with an exception and not repaired.
    EXPECT_THROW(make_file_dialog_filter("\xFF", "zip"), win32::Utf8ConversionException);
}

TEST_F(FileDialogsTest, ZenityGetsAFixedArgumentVector) {
    // The second title holds characters that a shell would act on. It has to arrive unchanged
    // inside a single argument.
    const std::vector<FileDialogFilter> filters = {make_file_dialog_filter("Nintendo 64 ROM or ZIP", "z64,v64,n64,zip"),
                                                   make_file_dialog_filter("Odd; $(name) | x", "a")};
    const auto items = make_nfd_filter_items(filters);
    // Each extension yields a lower-case and an upper-case pattern, so "a" becomes "*.a *.A".
    const std::vector<std::string> open = zenity_arguments(false, items);
    const std::vector<std::string> expected = {
        "zenity", "--file-selection",
        "--file-filter=Nintendo 64 ROM or ZIP | *.z64 *.Z64 *.v64 *.V64 *.n64 *.N64 *.zip *.ZIP",
        "--file-filter=Odd; $(name) | x | *.a *.A"};
    EXPECT_EQ(open, expected);
    const std::vector<std::string> save = zenity_arguments(true, items);
    ASSERT_GE(save.size(), 3u);
    EXPECT_EQ(save[2], "--save");
}

TEST_F(FileDialogsTest, WithoutADisplayTheDialogFailsAndIsNoCancel) {
    ::setenv("DISPLAY", "", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // An empty DISPLAY counts as no display, the same as an unset one.
    EXPECT_FALSE(graphical_session_available());
    set_file_dialog_backend(nullptr);  // the platform dialog
    EXPECT_TRUE(open_rom_dialog().empty());
    // open_rom_dialog gives an empty path for a cancel and for a failure alike; only this call
    // tells them apart, through `failed`.
    const RomDialogChoice choice = choose_rom_file();
    EXPECT_TRUE(choice.path.empty());
    EXPECT_TRUE(choice.failed);
    EXPECT_FALSE(file_dialog_open.load());
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    // Either variable is enough: DISPLAY is still empty here.
    EXPECT_TRUE(graphical_session_available());
    ::unsetenv("WAYLAND_DISPLAY");
}

// The zenity stand-in runs whatever "zenity" the search path finds, with no shell in between: a
// fake one reports how many arguments arrived and what the filter argument was.
TEST_F(FileDialogsTest, ZenityRunsWithoutAShellAndReadsTheChosenPath) {
    testkit::TempFolder bin;
    // Writes an executable script named zenity. PATH will hold only this folder, so the bodies can
    // use just what the shell has built in, such as printf, exit and kill.
    const auto fake = [&](const std::string& body) {
        std::ofstream(bin / "zenity") << "#!/bin/sh\n" << body << "\n";
        ::chmod((bin / "zenity").c_str(), 0755);
    };
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.path().c_str(), 1);
    ::setenv("DISPLAY", ":99", 1);
    set_file_dialog_backend(nullptr);

    // "$#" leaves out the program name, so the two arguments are --file-selection and the single
    // filter, and "$2" is the filter.
    fake("printf '/picked/%s args/%s\\n' \"$#\" \"$2\"");
    EXPECT_EQ(open_rom_dialog().string(),
              "/picked/2 args/--file-filter=Nintendo 64 ROM or ZIP | *.z64 *.Z64 *.v64 *.V64 *.n64 *.N64 *.zip *.ZIP");

    // Only zenity's own cancel (status 1) is a cancel; a zenity that fails, is killed or is
    // missing is a dialog that could not be shown.
    struct Outcome {
        const char* body;  // nullptr: no zenity at all
        bool failed;
    };
    // Status 0 without any output also counts as nothing chosen and not as a failure. The entry
    // without zenity comes last, so the check after the loop still runs with the program gone.
    for (const Outcome& o : {Outcome{"exit 1", false}, Outcome{"exit 0", false}, Outcome{"exit 255", true},
                             Outcome{"kill -9 $$", true}, Outcome{nullptr, true}}) {
        if (o.body != nullptr) {
            fake(o.body);
        } else {
            std::filesystem::remove(bin / "zenity");
        }
        const RomDialogChoice choice = choose_rom_file();
        EXPECT_TRUE(choice.path.empty()) << (o.body ? o.body : "no zenity");
        EXPECT_EQ(choice.failed, o.failed) << (o.body ? o.body : "no zenity");
    }
    EXPECT_TRUE(open_rom_dialog().empty());
    EXPECT_FALSE(file_dialog_open.load());

    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("DISPLAY");
}

#ifndef _WIN32
TEST_F(FileDialogsTest, FolderPickerRunsZenityInDirectoryMode) {
    testkit::TempFolder bin;
    std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '/chosen/%s/%s\\n' \"$#\" \"$2\"\n";
    ::chmod((bin / "zenity").c_str(), 0755);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.path().c_str(), 1);
    ::setenv("DISPLAY", ":99", 1);
    set_file_dialog_backend(nullptr);
    // The picker passes two arguments, and the second is --directory where the file dialog has its
    // filter.
    EXPECT_EQ(pick_folder_dialog().string(), "/chosen/2/--directory");
    ::setenv("DISPLAY", "", 1);
    EXPECT_TRUE(pick_folder_dialog().empty());  // no display: cancelled
    ::setenv("PATH", old_path.c_str(), 1);

    // A backend without a folder chooser answers "cancelled".
    set_file_dialog_backend(std::make_shared<ScriptedDialogs>(std::filesystem::path("/x")));
    // The scripted answer "/x" is not used, because it serves only open and save requests.
    EXPECT_TRUE(pick_folder_dialog().empty());
    EXPECT_FALSE(file_dialog_open.load());
}
#endif

}  // namespace
}  // namespace vantorelium
