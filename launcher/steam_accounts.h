// The Steam installations on this computer and the accounts that signed in to them: candidate
// folders from the registry, the Program Files folders and (off Windows) the usual per-user Steam
// folders, each kept when it holds "config/loginusers.vdf" and "userdata".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelium::launcher {

struct SteamAccount {
    std::filesystem::path steam_root;
    std::string account_id;    // 32-bit account number in decimal
    std::string display_name;  // UTF-8 as Steam stores it
    friend bool operator==(const SteamAccount&, const SteamAccount&) = default;
};

inline constexpr uint64_t kLoginUsersLimit = 16u << 20;

// Where Steam records its folder: the "SteamPath" value on Windows; nothing elsewhere.
class SteamRegistry {
public:
    virtual ~SteamRegistry() = default;
    // The value as UTF-8; nothing when missing or empty.
    virtual std::optional<std::string> steam_path() const = 0;
};
const SteamRegistry& platform_steam_registry();

// The candidate folders in order, before they are checked.
std::vector<std::filesystem::path> steam_root_candidates(const SteamRegistry& registry);

std::vector<std::filesystem::path> list_steam_roots(const SteamRegistry& registry = platform_steam_registry());
std::vector<SteamAccount> list_steam_accounts(const SteamRegistry& registry = platform_steam_registry());

// The accounts of one loginusers.vdf (after any byte-order mark) that have a folder below
// "<root>/userdata"; empty when the file is malformed.
std::vector<SteamAccount> parse_login_users(std::string_view bytes, const std::filesystem::path& root);

// The account id of a 64-bit Steam id in decimal; nothing when it is not one.
std::optional<std::string> account_id_from_steam_id(std::string_view steam_id);

}  // namespace vantorelium::launcher
