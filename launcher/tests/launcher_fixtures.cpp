/*
 * Builds the inputs the launcher's tests run on: a profile and a ROM selection that agree on one
 * synthetic image, a package root on disk, ZIP packages, small pictures and a controlled process
 * environment. make_package_root ties much of it together: it writes the profile's required files
 * as text, encodes an icon with png_image and adds the game through write_package, as a bare
 * executable, or as both. The environment helpers change state shared by the whole process, so a
 * ScopedEnvironment has to outlive the code that relies on it.
 */
#include "launcher/tests/launcher_fixtures.h"

#include <stb/stb_image_write.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/rom_image.h"
#include "common/tests/rom_fixtures.h"
#include "common/utf8.h"

namespace vantorelium::launcher::testing {

namespace fs = std::filesystem;

ProjectProfile test_profile() {
    ProjectProfile profile = make_project_profile();
    // Hashed on the first call and kept for the life of the process, so later profiles do not hash
    // the whole image again.
    static const std::string digest = sha256_hex(testkit::make_synthetic_rom());
    profile.rom_sha256 = digest;
    return profile;
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C library's copy and the process's block, which the launcher reads.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
    const std::wstring wide_value = value ? path_from_utf8(*value).native() : std::wstring();
    // A null pointer deletes the variable from the process's block; _putenv_s above does the same
    // to the C library's copy when given an empty string.
    SetEnvironmentVariableW(path_from_utf8(name).c_str(), value ? wide_value.c_str() : nullptr);
#else
    // The 1 lets setenv replace an existing value; with 0 a variable that is already set would
    // keep its old one.
    value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
#endif
}

ScopedEnvironment::ScopedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // The value is copied before the variable is removed, because the pointer from getenv need
        // not stay valid after a change. Names must be distinct: a repeated one would be saved the
        // second time as absent, and the restore would end by removing it.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        set_environment(name, std::nullopt);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // A variable that was absent at the start is removed again, so a value set during the test
    // does not leak into the next one.
    for (const auto& [name, value] : saved_) {
        set_environment(name, value);
    }
}

RomSelection good_rom_selection() { return RomSelection{"rom.z64", testkit::make_synthetic_rom(), Result{}}; }

std::vector<uint8_t> executable_bytes(std::size_t size, uint8_t fill) {
    // The size must be at least 4 (2 on Windows), because the signature bytes below are written
    // without a bounds check.
    std::vector<uint8_t> bytes(size, fill);
#ifdef _WIN32
    bytes[0] = 'M';
    bytes[1] = 'Z';
#else
    bytes[0] = 0x7F;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
#endif
    return bytes;
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_package(const fs::path& path, const std::vector<PackageEntry>& entries) {
    fs::create_directories(path.parent_path());
    // ZIP_EXCL makes zip_open fail on an existing file, so an earlier package at this path has to
    // go first.
    fs::remove(path);
    int error = 0;
    // libzip takes UTF-8 names on every platform.
    zip_t* archive = zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open failed");
    }
    for (const PackageEntry& entry : entries) {
        // The 0 leaves the buffer with the caller: libzip reads it as late as zip_close, so the
        // entries must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        if (index < 0) {
            // A successful zip_file_add takes over the source; after a failure it still belongs to
            // this function.
            zip_source_free(source);
            throw std::runtime_error("zip_file_add failed");
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 1);
        // Marked as Unix, the upper 16 bits are read as a file mode: 0xA1FF0000 is mode 0120777, a
        // symbolic link.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         entry.external_attributes);
    }
    if (zip_close(archive) != 0) {
        // zip_close does the actual writing, and when it fails the archive stays open and still
        // has to be released.
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
}

void make_package_root(const fs::path& root, const ProjectProfile& profile, GameForm form) {
    int n = 0;
    for (const fs::path& file : profile.required_files) {
        // The running number and the path make each file's text different, so mixed-up files can
        // be told apart by content.
        write_text(root / file, "required file " + std::to_string(++n) + " " + file.generic_string());
    }
    testkit::write_file(root / profile.icon, png_image(4, 4));
    write_text(root / "README.md", "read me");
    write_text(root / "LICENSE", "");  // empty optional files are skipped
    if (form != GameForm::unpacked) {
        // Size and fill differ from the unpacked executable below (4096 bytes of 0x22 against 128
        // of 0x33), so with both present a test can tell which one was used.
        write_package(root / profile.package_archive,
                      {PackageEntry{path_to_utf8(profile.game_executable), executable_bytes(4096, 0x22)}});
    }
    if (form != GameForm::package) {
        const std::vector<uint8_t> bytes = executable_bytes(128, 0x33);
        testkit::write_file(root / profile.game_executable, bytes);
    }
}

namespace {

// stb_image_write may deliver the encoded picture in several pieces, so each one is appended to
// the vector behind context.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<uint8_t> gradient(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The cast wraps at 256: index 36 gives 252 and index 37 gives 3.
        pixels[i] = static_cast<uint8_t>(i * 7);
    }
    return pixels;
}

}  // namespace

std::vector<uint8_t> png_image(int width, int height) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> pixels = gradient(width, height);
    // The last argument is the row stride in bytes; rows have no padding, so a 4 by 4 picture has
    // 12 bytes a row and 48 in all.
    stbi_write_png_to_func(append_bytes, &out, width, height, 3, pixels.data(), width * 3);
    return out;
}

std::vector<uint8_t> jpeg_image(int width, int height) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> pixels = gradient(width, height);
    stbi_write_jpg_to_func(append_bytes, &out, width, height, 3, pixels.data(), 90);
    return out;
}

std::vector<std::string> entries_with_prefix(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. The order of the names is unspecified.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace vantorelium::launcher::testing
