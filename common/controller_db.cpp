/*
 * Feeds controller mapping files to SDL and reports how each one went. load_controller_mappings
 * builds two candidate paths and passes them to read_controller_mapping_file, which runs read_one
 * on each; the results then become status lines on standard error. The mappings themselves land in
 * SDL's process-wide table, so the results carry only the outcome. Files are read into memory
 * whole and checked before SDL sees a byte of them.
 */
#include "common/controller_db.h"

#include "common/data_folder.h"
#include "common/regular_file.h"
#include "common/utf8.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <fstream>
#include <system_error>

namespace vantorelium {

namespace {

// Returns the default "missing" result for an empty path or an absent file, so neither counts as
// an error.
MappingFileResult read_one(const std::filesystem::path& path) {
    MappingFileResult result;
    result.path = path;
    if (path.empty()) {
        return result;
    }
    // Turns the shared result into an error while keeping its path, and hands back a copy for the
    // caller to return.
    auto fail = [&result](std::string message) {
        result.status = "error";
        result.added = 0;
        result.message = std::move(message);
        return result;
    };

    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // Must come before the test of ec, because status may set ec for an absent file too.
    if (status.type() == std::filesystem::file_type::not_found) {
        return result;
    }
    if (ec) {
        return fail(ec.message());
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        return fail(ec.message());
    }
    // A file of exactly 4194304 bytes passes; one byte more is refused before anything is read.
    if (size > kControllerMappingFileLimit) {
        return fail("Mapping file exceeds 4 MiB");
    }

    // The path may have been replaced since its size was read; the reader never waits on a pipe.
    std::string buffer;
    switch (read_regular_file(path, kControllerMappingFileLimit, buffer, ec)) {
        case RegularFileRead::ok: break;
        case RegularFileRead::too_large: return fail("Mapping file exceeds 4 MiB");
        default: return fail("Cannot open mapping file");
    }
    // A difference means the file changed between the size query and the read, so its text may be
    // cut off.
    if (buffer.size() != size) {
        return fail("Cannot read complete mapping file");
    }

    int added = 0;
    // An empty file counts as loaded with 0 added; SDL refuses to make a stream of zero bytes.
    if (size != 0) {
        SDL_RWops* stream = SDL_RWFromConstMem(buffer.data(), static_cast<int>(size));
        if (stream == nullptr) {
            return fail(SDL_GetError());
        }
        // The 1 makes SDL close the stream, on failure too, so no path here frees it. The buffer
        // must outlive this call.
        added = SDL_GameControllerAddMappingsFromRW(stream, 1);
        if (added < 0) {
            return fail(SDL_GetError());
        }
    }
    result.status = "loaded";
    result.added = added;
    return result;
}

}  // namespace

std::vector<MappingFileResult> read_controller_mapping_file(const std::filesystem::path& first,
                                                            const std::filesystem::path& second) {
    std::vector<MappingFileResult> results;
    results.reserve(2);
    for (const std::filesystem::path* path : {&first, &second}) {
        // Caught per candidate, so an exception on the first file still lets the second be tried.
        try {
            results.push_back(read_one(*path));
        } catch (const std::exception& e) {
            MappingFileResult failed;
            failed.path = *path;
            failed.status = "error";
            failed.message = e.what();
            results.push_back(std::move(failed));
        }
    }
    return results;
}

std::string controller_mapping_status_line(const MappingFileResult& result) {
    if (result.status == "missing") {
        return {};
    }
    std::string line = "SDL controller mappings: " + result.status + ", added=" + std::to_string(result.added);
    if (!result.message.empty()) {
        line += ": " + result.message;
    }
    line += "\n";
    return line;
}

std::vector<MappingFileResult> load_controller_mappings(const std::filesystem::path& data_folder) {
    std::filesystem::path beside_executable;
    if (char* base = SDL_GetBasePath()) {
        beside_executable = path_from_utf8(base) / kControllerMappingFileName;
        SDL_free(base);
    }
    // Stays empty without a data folder; appending the name to an empty path would look in the
    // working directory.
    std::filesystem::path in_data_folder;
    if (!data_folder.empty()) {
        in_data_folder = data_folder / kControllerMappingFileName;
    }
    std::vector<MappingFileResult> results = read_controller_mapping_file(beside_executable, in_data_folder);
    for (const MappingFileResult& result : results) {
        const std::string line = controller_mapping_status_line(result);
        if (!line.empty()) {
            std::fputs(line.c_str(), stderr);
        }
    }
    std::fflush(stderr);
    return results;
}

void load_controller_mappings() { load_controller_mappings(data_directory()); }

}  // namespace vantorelium
