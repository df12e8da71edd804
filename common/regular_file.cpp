#include "common/regular_file.h"

#include <cerrno>

#ifdef _WIN32
#include <cstdio>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantorelium {

namespace {

#ifdef _WIN32

// Windows has no named pipes in the file system's name space, so checking the kind of the path
// before opening it is enough to keep devices and folders out.
template <class Buffer>
RegularFileRead read_into(const std::filesystem::path& path, std::size_t max_size, Buffer& bytes, std::error_code& ec) {
    bytes.clear();
    ec.clear();
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        ec.clear();
        return RegularFileRead::missing;
    }
    if (ec) {
        return RegularFileRead::failed;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        return RegularFileRead::not_regular;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        return RegularFileRead::failed;
    }
    if (size > max_size) {
        return RegularFileRead::too_large;
    }
    std::FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        ec = std::error_code(errno, std::generic_category());
        return RegularFileRead::failed;
    }
    // Room for the file as it is now and one byte more, so a file that grew meanwhile is noticed
    // (up to one byte more than accepted); the buffer is not sized to the limit up front, which
    // would clear and commit the whole limit for every small file.
    const std::size_t limit = max_size + 1;
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
    while (count == bytes.size() && count < limit && std::ferror(file) == 0) {
        bytes.resize(bytes.size() < limit / 2 ? bytes.size() * 2 : limit);
        count += std::fread(bytes.data() + count, 1, bytes.size() - count, file);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    bytes.resize(count);
    if (failed) {
        ec = std::make_error_code(std::errc::io_error);
        bytes.clear();
        return RegularFileRead::failed;
    }
    if (count > max_size) {
        bytes.clear();
        return RegularFileRead::too_large;
    }
    return RegularFileRead::ok;
}

#else

template <class Buffer>
RegularFileRead read_into(const std::filesystem::path& path, std::size_t max_size, Buffer& bytes, std::error_code& ec) {
    bytes.clear();
    ec.clear();
    // O_NONBLOCK: opening a named pipe with no writer would otherwise wait for one for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return RegularFileRead::missing;
        }
        if (errno == ENXIO) {
            return RegularFileRead::not_regular;  // a socket or a device without a driver
        }
        ec = std::error_code(errno, std::generic_category());
        return RegularFileRead::failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec = std::error_code(errno, std::generic_category());
        ::close(fd);
        return RegularFileRead::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return RegularFileRead::not_regular;
    }
    const auto now = static_cast<std::uintmax_t>(st.st_size);
    if (now > max_size) {
        ::close(fd);
        return RegularFileRead::too_large;
    }
    // Room for the file as it is now and one byte more, so a file that grew meanwhile is noticed.
    const std::size_t limit = max_size + 1;
    bytes.resize(static_cast<std::size_t>(now) + 1);
    std::size_t count = 0;
    while (count < limit) {
        if (count == bytes.size()) {
            bytes.resize(bytes.size() < limit / 2 ? bytes.size() * 2 : limit);
        }
        const ssize_t got = ::read(fd, bytes.data() + count, bytes.size() - count);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ec = std::error_code(errno, std::generic_category());
            ::close(fd);
            bytes.clear();
            return RegularFileRead::failed;
        }
        if (got == 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (count > max_size) {
        bytes.clear();
        return RegularFileRead::too_large;
    }
    bytes.resize(count);
    return RegularFileRead::ok;
}

#endif

}  // namespace

RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t max_size, std::string& bytes,
                                  std::error_code& ec) {
    return read_into(path, max_size, bytes, ec);
}

RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t max_size, std::vector<uint8_t>& bytes,
                                  std::error_code& ec) {
    return read_into(path, max_size, bytes, ec);
}

}  // namespace vantorelium
