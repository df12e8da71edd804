/*
 * Finds Steam folders on this computer and reads from each the accounts that signed in there.
 * Candidate paths are reduced to distinct canonical roots, each root's login file is read and
 * parsed, and the accounts of all roots end up in one sorted list. Each step drops what it cannot
 * use and goes on, so an unreadable root costs its own accounts and not the whole list. The
 * registry is passed in as an interface, which leaves the rest of the search the same on each
 * platform.
 */
#include "launcher/steam_accounts.h"

#include <algorithm>
#include <tuple>

#include "common/utf8.h"
#include "launcher/file_utils.h"
#include "launcher/launcher_platform.h"
#include "launcher/steam_vdf.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantorelium::launcher {

namespace fs = std::filesystem;

namespace {

// A 64-bit id is this base plus the 32-bit account number, so 76561197960265729 is account 1.
constexpr uint64_t kSteamIdBase = 76561197960265728ull;  // 0x0110000100000000

#ifdef _WIN32
class WindowsSteamRegistry final : public SteamRegistry {
public:
    std::optional<std::string> steam_path() const override {
        // RegGetValueW counts in bytes while the buffer holds wchar_t, hence the division here and
        // the multiplication for the size.
        std::vector<wchar_t> buffer(65536 / sizeof(wchar_t), L'\0');
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath", RRF_RT_REG_SZ, nullptr,
                         buffer.data(), &size) != ERROR_SUCCESS ||
            buffer[0] == L'\0') {
            return std::nullopt;
        }
        // Guarantees a terminator inside the buffer, because the conversion below gets a bare
        // pointer and no length.
        buffer.back() = L'\0';
        return utf16_to_utf8(buffer.data());
    }
};
#else
// No registry: Steam's folder is found among the usual per-user folders instead.
class NoSteamRegistry final : public SteamRegistry {
public:
    std::optional<std::string> steam_path() const override { return std::nullopt; }
};
#endif

// A link to a directory counts as one; a path that cannot be examined counts as no directory.
bool is_directory_following_links(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error) && !error;
}

}  // namespace

// One static object is built on the first call, so the reference stays valid for callers that keep
// it as a default argument.
const SteamRegistry& platform_steam_registry() {
#ifdef _WIN32
    static const WindowsSteamRegistry registry;
#else
    static const NoSteamRegistry registry;
#endif
    return registry;
}

std::vector<fs::path> steam_root_candidates(const SteamRegistry& registry) {
    std::vector<fs::path> candidates;
    if (const std::optional<std::string> value = registry.steam_path(); value && !value->empty()) {
        candidates.push_back(path_from_utf8(*value));
    }
    // An unset variable reads as empty and is skipped; otherwise the candidate would become the
    // relative path "Steam".
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
        const std::string folder = read_environment_variable(variable);
        if (!folder.empty()) {
            candidates.push_back(path_from_utf8(folder) / "Steam");
        }
    }
#ifndef _WIN32
    // The usual per-user Steam folders stand in after the Windows candidates.
    const std::string home = read_environment_variable("HOME");
    if (!home.empty()) {
        candidates.push_back(path_from_utf8(home) / ".steam" / "steam");
    }
    // The folder below HOME is the default for an unset XDG_DATA_HOME, so at most one of the two
    // is added.
    const std::string xdg = read_environment_variable("XDG_DATA_HOME");
    if (!xdg.empty()) {
        candidates.push_back(path_from_utf8(xdg) / "Steam");
    } else if (!home.empty()) {
        candidates.push_back(path_from_utf8(home) / ".local" / "share" / "Steam");
    }
#endif
    return candidates;
}

std::vector<fs::path> list_steam_roots(const SteamRegistry& registry) {
    std::vector<fs::path> roots;
    for (const fs::path& candidate : steam_root_candidates(registry)) {
        std::error_code error;
        // Resolving links also fails for a missing folder, which drops it. Two candidates that
        // lead to one folder, such as ".steam/steam" linking to ".local/share/Steam", become equal
        // here and are listed once.
        const fs::path canonical = fs::canonical(candidate, error);
        if (error) {
            continue;
        }
        if (!is_nonempty_regular_file(canonical / "config" / "loginusers.vdf") ||
            !is_directory_following_links(canonical / "userdata")) {
            continue;
        }
        // A linear search instead of a sorted set keeps the roots in candidate order.
        if (std::find(roots.begin(), roots.end(), canonical) == roots.end()) {
            roots.push_back(canonical);
        }
    }
    return roots;
}

// Accepts plain decimal digits only: a sign, a space or an empty text gives nothing. The result is
// printed anew from the number, so leading zeros in the input do not reach the folder name.
std::optional<std::string> account_id_from_steam_id(std::string_view steam_id) {
    if (steam_id.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : steam_id) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161 a next digit 5
        // still fits UINT64_MAX, while 6 makes the right side 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    // The first comparison refuses account number 0 and also keeps the subtraction from wrapping
    // below zero; the second holds the result to 32 bits.
    if (value <= kSteamIdBase || value - kSteamIdBase > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return std::to_string(value - kSteamIdBase);
}

// Expects "users" { "<id>" { key value ... } ... } and nothing after it. A structural error
// anywhere returns an empty list, even when earlier accounts were read well, whereas an account
// that merely fails its own checks is left out alone.
std::vector<SteamAccount> parse_login_users(std::string_view bytes, const fs::path& root) {
    VdfTextReader reader(bytes);
    const VdfToken head = reader.next_token();
    if (head.kind != VdfTokenKind::String || !equals_ascii_case_insensitive(head.text, "users") ||
        reader.next_token().kind != VdfTokenKind::Open) {
        return {};
    }
    std::vector<SteamAccount> accounts;
    for (;;) {
        const VdfToken user = reader.next_token();
        if (user.kind == VdfTokenKind::Close) {
            break;
        }
        if (user.kind != VdfTokenKind::String || reader.next_token().kind != VdfTokenKind::Open) {
            return {};
        }
        std::string persona_name;
        std::string account_name;
        for (;;) {
            const VdfToken key = reader.next_token();
            if (key.kind == VdfTokenKind::Close) {
                break;
            }
            if (key.kind != VdfTokenKind::String) {
                return {};
            }
            VdfToken value = reader.next_token();
            // A nested block under a key is skipped whole, so its inner keys cannot be taken for
            // this user's names.
            if (value.kind == VdfTokenKind::Open) {
                if (!reader.skip_block(0)) {
                    return {};
                }
            } else if (value.kind == VdfTokenKind::String) {
                // When a key repeats, the last value wins.
                if (equals_ascii_case_insensitive(key.text, "personaname")) {
                    persona_name = std::move(value.text);
                } else if (equals_ascii_case_insensitive(key.text, "accountname")) {
                    account_name = std::move(value.text);
                }
            } else {
                return {};
            }
        }
        // Only an id that passed its digit and range checks becomes a path component.
        const std::optional<std::string> account_id = account_id_from_steam_id(user.text);
        if (!account_id) {
            continue;
        }
        const fs::path relative = fs::path("userdata") / *account_id;
        // The login file can name accounts without a folder here; those have nowhere to hold
        // shortcuts and are dropped.
        if (!is_safe_path_under(root, relative) || !is_directory_following_links(root / relative)) {
            continue;
        }
        const std::string& name = !persona_name.empty() ? persona_name : !account_name.empty() ? account_name : *account_id;
        accounts.push_back(SteamAccount{root, *account_id, name});
    }
    if (reader.next_token().kind != VdfTokenKind::End) {
        return {};
    }
    return accounts;
}

std::vector<SteamAccount> list_steam_accounts(const SteamRegistry& registry) {
    std::vector<SteamAccount> accounts;
    for (const fs::path& root : list_steam_roots(registry)) {
        const std::optional<std::vector<uint8_t>> bytes =
            read_file_limited(root / "config" / "loginusers.vdf", kLoginUsersLimit);
        if (!bytes) {
            continue;
        }
        std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        // The parser wants "users" as its first token, so the byte-order mark has to go before the
        // call.
        if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") {
            text.remove_prefix(3);
        }
        std::vector<SteamAccount> found = parse_login_users(text, root);
        accounts.insert(accounts.end(), found.begin(), found.end());
    }
    // Names compare byte by byte, so "Zoe" sorts before "adam". The id and the root break ties,
    // which keeps the order stable between runs when accounts share a name.
    std::sort(accounts.begin(), accounts.end(), [](const SteamAccount& a, const SteamAccount& b) {
        return std::tie(a.display_name, a.account_id, a.steam_root) <
               std::tie(b.display_name, b.account_id, b.steam_root);
    });
    return accounts;
}

}  // namespace vantorelium::launcher
