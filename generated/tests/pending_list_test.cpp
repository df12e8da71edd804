// The pending list names exactly the registered guest functions that have no translation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged, without line-end translation. A file that cannot be opened gives an
// empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Guest addresses that have a body of their own in the registry.
std::set<uint32_t> registered_bodies() {
    std::set<uint32_t> out;
    std::istringstream in(read_file(fs::path(VANTORELIUM_SOURCE_DIR) / "generated/registry/guest_functions.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string address, kind, served;
        fields >> address >> kind >> served;
        // An entry without an address, or with a third field, has no body of its own and must not
        // be counted as needing a translation.
        if (address == "-" || !served.empty()) {
            continue;
        }
        out.insert(static_cast<uint32_t>(std::stoul(address, nullptr, 16)));
    }
    return out;
}

// Guest addresses of every func_XXXXXXXX defined (not only declared) under generated/.
std::set<uint32_t> translated_bodies() {
    std::set<uint32_t> out;
    const std::regex def(R"(\bvoid\s+func_([0-9A-F]{8})\s*\(\s*uint8_t\s*\*\s*\w*\s*,\s*recomp_context\s*\*\s*\w*\s*\)\s*\{)");
    // The pattern above ends with the opening brace, so a declaration, which has a semicolon
    // there, does not match. Parameter names are optional, and the address must be eight uppercase
    // hex digits.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VANTORELIUM_SOURCE_DIR) / "generated")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".cpp") {
            continue;
        }
        // Tests the directory that directly holds the file, so that functions defined for tests do
        // not count as translations.
        if (entry.path().parent_path().filename() == "tests" || entry.path().parent_path().filename() == "testing") {
            continue;
        }
        const std::string text = read_file(entry.path());
        // The iterators point into text, so the string has to stay alive for the whole loop.
        for (std::sregex_iterator it(text.begin(), text.end(), def), end; it != end; ++it) {
            out.insert(static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 16)));
        }
    }
    return out;
}

}  // namespace

TEST(PendingList, NamesExactlyTheUntranslatedFunctions) {
    const std::string text = read_file(fs::path(VANTORELIUM_SOURCE_DIR) / "generated/pending_functions.txt");
    std::vector<uint32_t> pending;
    std::istringstream in(text);
    std::string line;
    const std::regex format("0x[0-9A-F]{8}");
    while (std::getline(in, line)) {
        // The match covers the whole line, so blank lines and comments are rejected too. As an
        // assertion it also guards the number conversion below.
        ASSERT_TRUE(std::regex_match(line, format)) << "malformed line '" << line << "'";
        pending.push_back(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
    }
    for (size_t i = 1; i < pending.size(); ++i) {
        // Strict order rules out duplicates, which would otherwise vanish unnoticed when the list
        // is turned into a set.
        ASSERT_LT(pending[i - 1], pending[i]) << "the list must be ascending without repeats";
    }

    const std::set<uint32_t> bodies = registered_bodies();
    const std::set<uint32_t> translated = translated_bodies();
    std::set<uint32_t> expected;
    // Expected are the registered bodies minus the translated ones.
    for (uint32_t a : bodies) {
        if (!translated.count(a)) {
            expected.insert(a);
        }
    }
    for (uint32_t a : translated) {
        EXPECT_TRUE(bodies.count(a)) << "func_" << std::hex << std::uppercase << a
                                     << " is translated but missing from the registry";
    }
    // The two sets are compared in both directions, address by address, so a failure names each
    // entry to add or to remove.
    const std::set<uint32_t> listed(pending.begin(), pending.end());
    for (uint32_t a : expected) {
        EXPECT_TRUE(listed.count(a)) << std::hex << std::uppercase << "0x" << a << " has no translation but is not pending";
    }
    for (uint32_t a : listed) {
        EXPECT_TRUE(expected.count(a)) << std::hex << std::uppercase << "0x" << a << " is pending but translated or unregistered";
    }
}
