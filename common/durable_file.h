// Writing a whole file so that it survives a crash or power loss: the bytes are written with one
// call, committed to stable storage and the file closed; after a rename into place the folder
// itself is committed too. Used by the ROM cache and the save container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace vantorelium {

// Owner-only (0600) or the usual (0644 less the umask) permissions where modes apply.
enum class FileAccess { owner_only, shared };

// Creates or truncates `path`, writes `size` bytes, commits them to stable storage and closes
// the file. On failure `error` holds the reason; the file may be left behind.
bool write_file_durably(const std::filesystem::path& path, const uint8_t* data, std::size_t size,
                        FileAccess access, std::error_code& error);

// Commits the folder's entries (a rename or removal in it) to stable storage. A file system
// that cannot sync folders counts as success.
bool sync_directory(const std::filesystem::path& folder, std::error_code& error);

}  // namespace vantorelium
