/*
 * Writes a file and returns success only once the system has been told to flush it to disk, with
 * one implementation for Windows and one for POSIX. write_file_durably covers the file's contents;
 * sync_directory covers the folder entry, so it belongs after a file is created or renamed there.
 * Writing is done in place, so a failure after opening can leave the path empty or partly written.
 */
#include "common/durable_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vantorelium {

#ifdef _WIN32

bool write_file_durably(const std::filesystem::path& path, const uint8_t* data, std::size_t size,
                        FileAccess /*access*/, std::error_code& error) {
    error.clear();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return false;
    }
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so a larger size fails here without writing.
    const bool wrote = size <= MAXDWORD && WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
                       written == size;
    if (!wrote || !FlushFileBuffers(file)) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        // A short write or an oversized buffer may set no system error, yet a false return must
        // carry one.
        if (!error) {
            error = std::make_error_code(std::errc::io_error);
        }
        CloseHandle(file);
        return false;
    }
    if (!CloseHandle(file)) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return false;
    }
    return true;
}

bool sync_directory(const std::filesystem::path& /*folder*/, std::error_code& error) {
    // NTFS commits the rename with the file's metadata; there is no folder handle to flush.
    error.clear();
    return true;
}

#else

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

bool write_file_durably(const std::filesystem::path& path, const uint8_t* data, std::size_t size,
                        FileAccess access, std::error_code& error) {
    error.clear();
    // The mode, narrowed by the umask, applies only when open creates the file.
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = last_error();
        return false;
    }
    std::size_t done = 0;
    // write may take only part: if 4096 of 10000 bytes go out, the next pass sends 5904 from
    // offset 4096.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved before close, which may overwrite errno.
            error = last_error();
            ::close(fd);
            return false;
        }
        // Without this exit, a write that keeps returning zero would loop forever.
        if (n == 0) {
            error = std::make_error_code(std::errc::io_error);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        error = last_error();
        ::close(fd);
        return false;
    }
    // A delayed write error can surface at close, so its result counts too.
    if (::close(fd) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

bool sync_directory(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    // The parent of a bare file name is an empty path, which stands for the working directory.
    const std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = last_error();
        return false;
    }
    // Some file systems cannot sync a folder and answer EINVAL or EROFS; that counts as success.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        error = last_error();
        ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

#endif

}  // namespace vantorelium
