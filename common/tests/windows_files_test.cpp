// The Windows side of the file helpers: durable writes through the wide-character file calls,
// names outside the ANSI code page given as UTF-8 text, the data folder rule with Windows
// separators, and the file dialog's filter patterns. Built only by the Windows cross build.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/data_folder.h"
#include "common/durable_file.h"
#include "common/file_dialogs.h"
#include "common/utf8.h"

namespace vantorelium {
namespace {

// "Vantorélium 🎮.sav": one letter of the Latin-1 range and one character beyond the BMP.
constexpr char kUnicodeName[] = "Vantor\xC3\xA9lium \xF0\x9F\x8E\xAE.sav";

class WindowsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vantorelium-windows-test-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(std::filesystem::create_directories(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    static std::string read_all(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static bool write(const std::filesystem::path& path, const std::string& bytes, std::error_code& error) {
        return write_file_durably(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                  FileAccess::owner_only, error);
    }

    std::filesystem::path folder_;
};

TEST_F(WindowsFilesTest, DurableWriteKeepsTheUnicodeName) {
    const std::filesystem::path path = folder_ / path_from_utf8(kUnicodeName);
    const std::string bytes("save\0data\xFF", 10);
    std::error_code error = std::make_error_code(std::errc::io_error);
    ASSERT_TRUE(write(path, bytes, error)) << error.message();
    EXPECT_FALSE(error);
    EXPECT_EQ(read_all(path), bytes);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{kUnicodeName});
}

TEST_F(WindowsFilesTest, DurableWriteReplacesTheWholeFile) {
    const std::filesystem::path path = folder_ / "cache.bin";
    std::error_code error;
    ASSERT_TRUE(write(path, std::string(4096, 'x'), error)) << error.message();
    ASSERT_TRUE(write(path, "short", error)) << error.message();
    EXPECT_EQ(read_all(path), "short");
    ASSERT_TRUE(write(path, "", error)) << error.message();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(WindowsFilesTest, DurableWriteReportsTheWindowsError) {
    std::error_code error;
    const std::filesystem::path missing = folder_ / "missing" / "file.bin";
    EXPECT_FALSE(write(missing, "bytes", error));
    EXPECT_EQ(error, std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()));
    EXPECT_FALSE(std::filesystem::exists(missing));

    // A folder standing where the file should go.
    error.clear();
    EXPECT_FALSE(write(folder_, "bytes", error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(std::filesystem::is_directory(folder_));

    // Folders need no separate commit on Windows.
    error = std::make_error_code(std::errc::io_error);
    EXPECT_TRUE(sync_directory(folder_, error));
    EXPECT_FALSE(error);
}

TEST(WindowsPaths, Utf8TextBecomesTheWidePath) {
    EXPECT_EQ(path_from_utf8(kUnicodeName).native(), std::wstring(L"Vantor\u00E9lium \U0001F3AE.sav"));
    EXPECT_EQ(path_to_utf8(path_from_utf8(kUnicodeName)), kUnicodeName);
    EXPECT_THROW(path_from_utf8("bad\xFF"), std::system_error);
}

TEST(WindowsPaths, DataFolderRuleUnderstandsWindowsSeparators) {
    EXPECT_EQ(data_directory_from(nullptr, "C:\\Games\\Vantorelium\\").native(), L"C:\\Games\\Vantorelium\\data");
    EXPECT_EQ(data_directory_from(nullptr, "C:\\Games\\Vantorelium").native(), L"C:\\Games\\Vantorelium\\data");
    EXPECT_EQ(data_directory_from("D:\\Spiele\\Vantor\xC3\xA9lium", "C:\\Games\\").native(),
              L"D:\\Spiele\\Vantor\u00E9lium");
}

TEST(WindowsPaths, DataFolderVariableKeepsNamesOutsideTheAnsiCodePage) {
    // As the launcher passes it for an install folder under a player's own user folder.
    const std::wstring folder = L"C:\\Users\\Jos\u00E9 \u0141\u00F3d\u017A\\Programs\\Carrowdunes\\data";
    ASSERT_EQ(_wputenv((L"VANTORELIUM_DATA_DIR=" + folder).c_str()), 0);
    EXPECT_EQ(data_directory().native(), folder);
    ASSERT_EQ(_wputenv(L"VANTORELIUM_DATA_DIR="), 0);
    EXPECT_EQ(data_directory().filename(), L"data");  // unset: "data" beside the executable
}

TEST(WindowsDialogs, FilterSpecBecomesTheDialogPattern) {
    EXPECT_EQ(windows_filter_pattern(L"z64,v64,n64,zip"), L"*.z64;*.v64;*.n64;*.zip");
    EXPECT_EQ(windows_filter_pattern(L"json"), L"*.json");
    EXPECT_EQ(windows_filter_pattern(L"a,,b,"), L"*.a;*.b");
    EXPECT_EQ(windows_filter_pattern(L""), L"");
}

TEST(WindowsDialogs, WithoutComTheDialogIsCancelled) {
    // No init_file_dialogs on this thread: the dialog cannot be created and counts as cancelled.
    EXPECT_TRUE(open_file_dialog({make_file_dialog_filter(kRomDialogFilterName, kRomDialogFilterSpec)}).empty());
    EXPECT_FALSE(file_dialog_open.load());
}

}  // namespace
}  // namespace vantorelium
