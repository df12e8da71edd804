// Reads a file named from outside the program (the data folder, a command-line path, an
// environment variable) so that it can never block: the path is opened without waiting (links
// are followed) and refused unless it is a regular file, so a named pipe or a device fails at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vantorelium {

enum class RegularFileRead {
    ok,           // `bytes` holds the whole file
    missing,      // no such file
    not_regular,  // a folder, named pipe, device or socket
    too_large,    // longer than `max_size` (refused before reading when its size already says so)
    failed,       // any other error, in `ec`
};

RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t max_size, std::string& bytes,
                                  std::error_code& ec);
// The same into a byte vector: the bytes are read straight into `bytes`, with no second copy.
RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t max_size, std::vector<uint8_t>& bytes,
                                  std::error_code& ec);

}  // namespace vantorelium
