/*
 * Provides the file system steps for staging and installing files: private work folders, checks on
 * relative paths, bounded reads, comparisons, and copies flushed to disk. Failures come back as
 * false, an empty path or nullopt, and most queries use the error_code overloads so that a file
 * system error does not throw. Path checks and joins share relative_path_elements, so what
 * is_safe_path_under inspects is split the same way as what join_relative builds. The durable
 * operations flush file contents first and the folders naming them afterwards.
 */
#include "launcher/file_utils.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <random>

#include "common/durable_file.h"
#include "common/utf8.h"
#include "launcher/launcher_platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

// Both characters separate on both platforms, so a relative path splits alike on Linux and
// Windows.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// not_a_directory arises when a parent in the path is a plain file; nothing can exist below it, so
// that counts as missing too.
bool is_not_found(const std::error_code& error, const fs::file_status& status) {
    return status.type() == fs::file_type::not_found ||
           error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// A symbolic link, or on Windows any reparse point (a junction leaves the root as a link does).
// Sets `error` for a failed query; a missing path is no link and no error.
bool is_link_no_follow(const fs::path& path, std::error_code& error) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // These codes are taken to mean that nothing is there. Others, such as a denied access, go
        // to the caller through error, since the path might still be a link.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH ||
            code == ERROR_NETNAME_DELETED || code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY) {
            error.clear();
            return false;
        }
        error = std::error_code(static_cast<int>(code), std::system_category());
        return false;
    }
    error.clear();
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    // symlink_status describes the link itself; status would describe its target and hide the
    // link.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && is_not_found(error, status)) {
        error.clear();
        return false;
    }
    return !error && status.type() == fs::file_type::symlink;
#endif
}

bool has_header(const fs::path& path, std::array<char, 4> expected, std::size_t significant) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::array<char, 4> head{};
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Four bytes must be readable even when fewer are compared, so a file holding just "MZ" is
    // refused.
    if (in.gcount() != static_cast<std::streamsize>(head.size())) {
        return false;
    }
    return std::equal(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(significant), expected.begin());
}

}  // namespace

// discard_directory ignores an empty path, so an object whose path_ is empty removes nothing.
ScopedDirectory::~ScopedDirectory() { discard_directory(path_); }

std::string random_name_suffix() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    std::random_device device;
    const uint32_t random = static_cast<uint32_t>(device());
    // The result has the form "123456789-42": clock nanoseconds, then a random number. A clash is
    // unlikely but possible, and make_unique_directory detects it when creating the folder.
    return std::to_string(nanoseconds) + "-" + std::to_string(random);
}

fs::path make_unique_directory(const fs::path& parent, std::string_view prefix) {
    if (parent.empty()) {
        return {};
    }
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
        return {};
    }
    const fs::path candidate = parent / (std::string(prefix) + random_name_suffix());
    // For a folder that already exists, create_directory returns false without an error. Testing
    // created as well keeps the caller from sharing, and later deleting, a folder it did not make.
    const bool created = fs::create_directory(candidate, error);
    if (error || !created) {
        return {};
    }
    return candidate;
}

void discard_directory(fs::path& path) {
    if (path.empty()) {
        return;
    }
    std::error_code ignored;
    fs::remove_all(path, ignored);
    // Cleared even if the removal failed, so a second call on the same variable does nothing.
    path.clear();
}

// Runs of separators collapse and leading ones vanish, while a trailing one leaves an empty last
// element: "a//b/" gives "a", "b", "" and "/" gives a single "". An empty input gives no elements.
std::vector<std::string> relative_path_elements(std::string_view relative) {
    std::vector<std::string> elements;
    std::string current;
    bool pending_separator = false;
    for (const char c : relative) {
        if (is_separator(c)) {
            if (!current.empty()) {
                elements.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is cleared before it
                // collects the next element.
                current.clear();
            }
            pending_separator = true;
            continue;
        }
        pending_separator = false;
        current.push_back(c);
    }
    if (!current.empty()) {
        elements.push_back(std::move(current));
    } else if (pending_separator) {
        elements.emplace_back();  // a trailing separator
    }
    return elements;
}

// Joining element by element turns a backslash into a folder level on Linux too: "data\maps" ends
// up as data/maps under the root. A leading slash is dropped in the split, whereas appending the
// whole path at once would let it replace the root.
fs::path join_relative(const fs::path& root, const fs::path& relative) {
    fs::path joined = root;
    for (const std::string& element : relative_path_elements(path_to_utf8(relative))) {
        joined /= path_from_utf8(element);
    }
    return joined;
}

bool is_safe_relative_path(const fs::path& path) {
    const std::string text = path_to_utf8(path);
    if (text.empty() || is_separator(text.front())) {
        return false;  // empty, a root folder or a UNC prefix
    }
    // Refused on Linux as well, so the verdict on a path does not depend on the platform. "C:data"
    // is caught like "C:/data".
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        return false;  // a drive, with or without a root folder
    }
    for (const std::string& element : relative_path_elements(text)) {
        // The split yields an empty element just for a trailing separator, so "saves/" is refused
        // while "a//b" passes. Refusing ".." anywhere also rejects "a/../b", although that one
        // stays inside the root.
        if (element.empty() || element == "." || element == "..") {
            return false;
        }
    }
    return true;
}

bool is_safe_path_under(const fs::path& root, const fs::path& relative) {
    if (!is_safe_relative_path(relative)) {
        return false;
    }
    // Tests each prefix in turn, for "a/b" first root/a and then root/a/b, because a link at any
    // level could lead out of the root. The root itself is not tested and may be a link. Elements
    // that do not exist yet pass, so the path may name a future target.
    fs::path current = root;
    for (const std::string& element : relative_path_elements(path_to_utf8(relative))) {
        current /= path_from_utf8(element);
        std::error_code error;
        const bool link = is_link_no_follow(current, error);
        if (error || link) {
            return false;
        }
    }
    return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
    std::error_code error;
    // Compares file identity, so two spellings or hard links of one file match. It fails for
    // missing files, and then the normalised text decides: "a/./b" and "a/x/../b" both become
    // "a/b".
    if (fs::equivalent(a, b, error) && !error) {
        return true;
    }
    const fs::path left = a.lexically_normal();
    const fs::path right = b.lexically_normal();
#ifdef _WIN32
    // TRUE makes the comparison ignore case.
    return CompareStringOrdinal(left.c_str(), -1, right.c_str(), -1, TRUE) == CSTR_EQUAL;
#else
    return left.native() == right.native();
#endif
}

bool is_nonempty_regular_file(const fs::path& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error || size == 0) {
        return false;
    }
    // A size alone does not prove a regular file. status follows links, so a link to a non-empty
    // regular file is accepted.
    const fs::file_status status = fs::status(path, error);
    return !error && status.type() == fs::file_type::regular;
}

// A dangling link counts as existing, because the link is examined and not its target. A false
// result means missing only when error is clear; after any other failure the answer is unknown.
bool exists_no_follow(const fs::path& path, std::error_code& error) {
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && is_not_found(error, status)) {
        error.clear();
        return false;
    }
    return !error && status.type() != fs::file_type::not_found;
}

std::optional<std::vector<uint8_t>> read_file_limited(const fs::path& path, uint64_t limit) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    // The size is checked before the buffer is allocated, so the limit bounds memory as well. An
    // empty file gives an empty vector, which differs from the nullopt of a failure.
    if (error || size > limit) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
        return std::nullopt;  // shrank while read
    }
    if (in.peek() != std::ifstream::traits_type::eof()) {
        return std::nullopt;  // grew while read
    }
    return bytes;
}

bool write_whole_file(const fs::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may reach the system only on closing, so a full disk can show up here; the
    // state is tested after the close. A failure can leave a partial file behind.
    out.close();
    return !out.fail();
}

bool files_identical(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const uintmax_t size_a = fs::file_size(a, error);
    if (error) {
        return false;
    }
    const uintmax_t size_b = fs::file_size(b, error);
    if (error || size_a != size_b) {
        return false;
    }
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    if (!in_a || !in_b) {
        return false;
    }
    constexpr std::size_t kBlock = 65536;
    std::vector<char> block_a(kBlock);
    std::vector<char> block_b(kBlock);
    uintmax_t remaining = size_a;
    while (remaining > 0) {
        // The last block may be short: 150000 bytes are compared as 65536, 65536 and 18928.
        const std::size_t n = static_cast<std::size_t>(std::min<uintmax_t>(remaining, kBlock));
        in_a.read(block_a.data(), static_cast<std::streamsize>(n));
        in_b.read(block_b.data(), static_cast<std::streamsize>(n));
        if (in_a.gcount() != static_cast<std::streamsize>(n) || in_b.gcount() != static_cast<std::streamsize>(n) ||
            !std::equal(block_a.begin(), block_a.begin() + static_cast<std::ptrdiff_t>(n), block_b.begin())) {
            return false;
        }
        remaining -= n;
    }
    // Reading exactly the expected size does not reveal bytes added since the size query, so both
    // streams must also be at their end. Two empty files skip the loop and count as identical.
    return in_a.peek() == std::ifstream::traits_type::eof() && in_b.peek() == std::ifstream::traits_type::eof();
}

// The two zeros fill the array and are not compared, since just two bytes are significant.
bool has_mz_header(const fs::path& path) { return has_header(path, {'M', 'Z', 0, 0}, 2); }

bool same_permissions(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    (void)a;
    (void)b;
    return true;
#else
    std::error_code error;
    const fs::perms pa = fs::status(a, error).permissions();
    if (error) {
        return false;
    }
    const fs::perms pb = fs::status(b, error).permissions();
    // The mask keeps the nine read, write and execute bits, so modes 04755 and 0755 count as
    // equal.
    return !error && (pa & fs::perms::all) == (pb & fs::perms::all);
#endif
}

bool copy_permissions(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    (void)from;
    (void)to;
    return true;
#else
    std::error_code error;
    const fs::perms bits = fs::status(from, error).permissions() & fs::perms::all;
    // A failed query yields unknown permissions, which the mask turns into 0777, so the error must
    // be tested before the bits are applied.
    if (error) {
        return false;
    }
    fs::permissions(to, bits, fs::perm_options::replace, error);
    return !error;
#endif
}

bool has_elf_header(const fs::path& path) { return has_header(path, {'\x7F', 'E', 'L', 'F'}, 4); }

bool sync_file(const fs::path& path) {
#ifdef _WIN32
    // FlushFileBuffers needs a handle with write access, although nothing is written here. On
    // POSIX a read-only descriptor is enough for fsync.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
#endif
}

bool copy_new_file_durably(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // With copy_options::none an existing target is an error, so nothing is overwritten. The flush
    // covers the contents of the new file; the folder entry naming it needs sync_directory, which
    // this does not call.
    return fs::copy_file(from, to, fs::copy_options::none, error) && !error && sync_file(to);
}

const FileOperations& default_file_operations() {
    static const FileOperations operations{
        [](const fs::path& from, const fs::path& to) {
            std::error_code error;
            return replace_path(from, to, error);
        },
        [](const fs::path& path) {
            std::error_code error;
            // fs::remove returns false without an error for a missing path, so removing something
            // absent reports false.
            const bool removed = fs::remove(path, error) && !error;
            if (removed) {
                // Flushing the parent folder commits the removal. Its outcome does not change the
                // result, which tells just whether the entry was removed.
                sync_directory(path.parent_path(), error);
            }
            return removed;
        }};
    return operations;
}

bool sync_tree(const fs::path& root) {
    std::error_code error;
    std::vector<fs::path> folders{root};
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // The two tests below follow links, so without this skip a linked file outside the tree
        // would be flushed too. The link itself is an entry of its folder and is covered when that
        // folder is synced.
        if (it->is_symlink(error)) {
            continue;
        }
        if (it->is_directory(error)) {
            folders.push_back(it->path());
        } else if (it->is_regular_file(error) && !sync_file(it->path())) {
            return false;
        }
    }
    // An iteration error ends the loop just as reaching the end does, so the two must be told
    // apart here.
    if (error) {
        return false;
    }
    // Deepest first, so each folder is committed before the entry naming it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        // The walk lists a folder before its contents, so root, root/a, root/a/b is synced as
        // root/a/b, root/a, root.
        if (!sync_directory(*it, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace vantorelium::launcher
