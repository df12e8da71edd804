/*
 * Lays out small Steam folders on disk and follows an account from its 64-bit id to the sorted
 * list. Roots come from the registry value and from environment variables, each root's
 * loginusers.vdf is parsed, and a user counts only if a userdata folder with the matching account
 * id exists. The fixture shares one temporary tree and one fake registry per test, and a test must
 * create its folders before it asks for canonical paths or lists the roots.
 */
#include "launcher/steam_accounts.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/tests/rom_fixtures.h"
#include "common/utf8.h"
#include "launcher/tests/launcher_fixtures.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testing::write_text;
using testkit::TempFolder;

// Starts with no value, which stands for a machine where the registry names no Steam folder; a
// test assigns value to supply one.
class FakeRegistry : public SteamRegistry {
public:
    std::optional<std::string> value;
    std::optional<std::string> steam_path() const override { return value; }
};

// Makes one user block in VDF text. The extra text lands just before the closing brace, so a test
// can nest further blocks inside the user.
std::string user(const std::string& steam_id, const std::string& persona, const std::string& account,
                 const std::string& extra = "") {
    return "\"" + steam_id + "\" { \"AccountName\" \"" + account + "\" \"PersonaName\" \"" + persona + "\" " + extra +
           "}\n";
}

// A Steam folder with the given loginusers.vdf and per-user folders.
void make_steam_root(const fs::path& root, const std::string& users, const std::vector<std::string>& ids) {
    write_text(root / "config" / "loginusers.vdf", users);
    // userdata is created even when ids is empty, so a root without users still has the folder
    // that a valid root needs.
    fs::create_directories(root / "userdata");
    for (const std::string& id : ids) {
        fs::create_directories(root / "userdata" / id);
    }
}

class SteamAccounts : public ::testing::Test {
protected:
    testing::ScopedEnvironment environment_variables{"ProgramFiles(x86)", "ProgramFiles", "HOME", "XDG_DATA_HOME"};
    TempFolder tree;
    FakeRegistry registry;
};

TEST_F(SteamAccounts, SteamIdBounds) {
    // The account id is the Steam id minus 76561197960265728, and it must lie between 1 and
    // 4294967295. So ...729 gives 1, the base itself gives 0 and is refused, and 76561202255233024
    // gives 4294967296, one too many for 32 bits. A sign, a letter, an empty text or a number
    // beyond 64 bits is refused as well.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"76561197960265728", std::nullopt},      {"76561197960265729", "1"},
        {"76561202255233023", "4294967295"},      {"76561202255233024", std::nullopt},
        {"7656119796026572a", std::nullopt},      {"+76561197960265729", std::nullopt},
        {"", std::nullopt},                       {"99999999999999999999", std::nullopt},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(account_id_from_steam_id(id), expected) << id;
    }
}

TEST_F(SteamAccounts, ParsesNamesSkipsBadUsersAndRefusesMalformedFiles) {
    const fs::path root = tree / "Steam";
    make_steam_root(root, "", {"1", "2", "3", "4294967295"});
    // The shown name is the persona, else the account name, else the account id, as users 1, 2 and
    // 3 show. The id that maps to 0, the id with a letter and the one ending in 740, which maps to
    // 12 and has no folder, are dropped without spoiling the rest. The nested block in the last
    // user is skipped over, and the results keep the order of the file.
    const std::string users = "\"Users\" {\n" + user("76561197960265729", "Persona", "acct") +
                              user("76561197960265730", "", "acct2") + user("76561197960265731", "", "") +
                              user("76561197960265728", "zero", "z") + user("7656119796026573x", "bad", "b") +
                              user("76561197960265740", "no folder", "n") +
                              user("76561202255233023", "max", "m", "\"deep\" { \"a\" { \"b\" \"c\" } } ") + "}\n";
    const std::vector<SteamAccount> accounts = parse_login_users(users, root);
    EXPECT_EQ(accounts, (std::vector<SteamAccount>{{root, "1", "Persona"},
                                                   {root, "2", "acct2"},
                                                   {root, "3", "3"},
                                                   {root, "4294967295", "max"}}));
    EXPECT_TRUE(parse_login_users(users + "\"x\" { }", root).empty());  // anything after the block
    EXPECT_TRUE(parse_login_users("\"users\" { \"1\" \"flat\" }", root).empty());
    EXPECT_TRUE(parse_login_users("\"other\" { }", root).empty());

    // A linked userdata hides every account.
    const fs::path linked = tree / "Linked";
    // The same text is parsed again with the same folders behind it, so the link is the only
    // difference.
    fs::create_directories(linked);
    std::error_code error;
    fs::create_directory_symlink(root / "userdata", linked / "userdata", error);
    if (error) {
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    EXPECT_TRUE(parse_login_users(users, linked).empty());
}

TEST_F(SteamAccounts, RootsFromRegistryAndEnvironmentWithoutDuplicates) {
    const fs::path steam = tree / "Program Files (x86)" / "Steam";
    make_steam_root(steam, "\"users\" { " + user("76561197960265729", "Ann", "a") + "}", {"1"});
    make_steam_root(tree / "Program Files" / "Steam", "", {});  // empty loginusers.vdf: no root
    // An empty .steam folder must not add a root of its own or stop the search from reaching
    // .local/share/Steam.
    fs::create_directories(tree / "Home" / ".steam");
    make_steam_root(tree / "Home" / ".local" / "share" / "Steam", "\"users\" { }", {});
    write_text(tree / "Home" / ".local" / "share" / "Steam" / "userdata2", "");
    testing::set_environment("ProgramFiles(x86)", path_to_utf8(tree / "Program Files (x86)"));
    testing::set_environment("ProgramFiles", path_to_utf8(tree / "Program Files"));
    testing::set_environment("HOME", path_to_utf8(tree / "Home"));
    // Canonical paths make this spelling equal to the folder found through ProgramFiles(x86), so
    // it is listed once.
    registry.value = path_to_utf8(tree.path() / "Program Files (x86)/./Steam/");  // the same folder, spelt otherwise
    const std::vector<fs::path> roots = list_steam_roots(registry);
#ifdef _WIN32
    // Windows looks in the registry's folder and the two program folders only.
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0], fs::canonical(steam));
#else
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0], fs::canonical(steam));
    EXPECT_EQ(roots[1], fs::canonical(tree / "Home" / ".local" / "share" / "Steam"));

    // userdata as a plain file disqualifies the root.
    fs::remove_all(tree / "Home" / ".local" / "share" / "Steam" / "userdata");
    write_text(tree / "Home" / ".local" / "share" / "Steam" / "userdata", "");
    EXPECT_EQ(list_steam_roots(registry).size(), 1u);
#endif
}

TEST_F(SteamAccounts, ListIsSortedByNameThenIdAndLimitedTo16MiB) {
    const fs::path a = tree / "A";
    const fs::path b = tree / "B";
    // The text opens with a UTF-8 byte order mark, which the parser has to step over. The ids map
    // to accounts 10, 9 and 1.
    const std::string users_a = "\xEF\xBB\xBF\"users\" {" + user("76561197960265738", "same", "x") +
                                user("76561197960265737", "same", "x") + user("76561197960265729", "bob", "x") + "}";
    make_steam_root(a, users_a, {"10", "9", "1"});
    make_steam_root(b, "\"users\" {" + user("76561197960265730", "Bob", "x") + "}", {"2"});
    testing::set_environment("ProgramFiles(x86)", path_to_utf8(tree.path()));
    // The folder must be called Steam to be found below ProgramFiles(x86). The canonical paths are
    // taken after the move, since they need folders that exist.
    fs::rename(a, tree / "Steam");
    registry.value = path_to_utf8(b);
    const fs::path ra = fs::canonical(tree / "Steam");
    const fs::path rb = fs::canonical(b);
    // Names are compared before ids, so Bob with id 2 precedes bob with id 1, as capitals do in
    // byte order. Equal names fall back to the id as text, which puts 10 before 9.
    EXPECT_EQ(list_steam_accounts(registry), (std::vector<SteamAccount>{{rb, "2", "Bob"},
                                                                        {ra, "1", "bob"},
                                                                        {ra, "10", "same"},
                                                                        {ra, "9", "same"}}));

    // Exactly 16 MiB is read; one byte more and the root contributes nothing.
    std::string padded = "\"users\" {" + user("76561197960265730", "Bob", "x") + "}";
    // Trailing spaces are harmless to the parser, so the file reaches the limit without changing
    // its meaning.
    padded += std::string(kLoginUsersLimit - padded.size(), ' ');
    write_text(b / "config" / "loginusers.vdf", padded);
    EXPECT_EQ(list_steam_accounts(registry).size(), 4u);
    write_text(b / "config" / "loginusers.vdf", padded + " ");
    EXPECT_EQ(list_steam_accounts(registry).size(), 3u);
}

}  // namespace
}  // namespace vantorelium::launcher
