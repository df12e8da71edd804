// ROM sources: the package-root search, the selector loop, the acquisition order and the
// failure reports.
#include "frontend/rom_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "common/rom_cache.h"
#include "common/tests/rom_fixtures.h"
#include "runtime/testing/child_process.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;
using testkit::build_zip;
using testkit::make_synthetic_rom;
using testkit::read_file;
using testkit::TempFolder;
using testkit::to_byte_order;
using testkit::write_file;

// The image is built on first use and then shared by reference for the rest of the run. It stands
// for the accepted release: good_digest() is computed from these bytes, so the acceptance checks
// below match this image and refuse one with other contents.
const std::vector<uint8_t>& good_rom() {
    static const std::vector<uint8_t> rom = make_synthetic_rom();
    return rom;
}
// The different argument changes the contents but keeps a readable image, so loading succeeds and
// only the digest comparison turns it down. That is why the tests below expect
// "unknown_revision_or_modified" for it and not a header or size error.
const std::vector<uint8_t>& other_rom() {  // valid, but not the accepted release
    static const std::vector<uint8_t> rom = make_synthetic_rom(77);
    return rom;
}
const std::string& good_digest() {
    static const std::string digest = sha256_hex(good_rom());
    return digest;
}
// The same digest test exists in two shapes because the callers differ: acquire_rom() takes a
// check on raw bytes, while find_rom_in_package_root() and select_rom() take one on a loaded
// RomImage.
bool accept_bytes(std::span<const uint8_t> bytes) { return rom_digest_matches(bytes, good_digest()); }
bool accept_image(const RomImage& image) { return accept_bytes(image.bytes); }

// A name needs both the product word, in either case, and one of the ROM or ZIP extensions at its
// very end. "vantorelium.z64.bak" has the word but ends in .bak, and "game.z64" has the extension
// but not the word.
TEST(PackageRoot, CandidateNames) {
    const struct {
        const char* name;
        bool candidate;
    } cases[] = {
        {"Vantorelium (USA).z64", true},
        {"vantorelium-extra.zip", true},
        {"my_VANTORELIUM_dump.N64", true},
        {"Van-to-re-lium.v64", true},  // punctuation is dropped before the search
        {"vantorelium.ZIP", true},
        {"game.z64", false},
        {"vantorelium.rom", false},
        {"vantorelium.z64.bak", false},
        {"vantorel.z64", false},
        {"vantorelium", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_package_root_candidate_name(c.name), c.candidate) << c.name;
    }
}

TEST(PackageRoot, PathsSortByUtf16CodeUnits) {
    EXPECT_TRUE(path_less_utf16("/r/Vantorelium.z64", "/r/vantorelium.z64"));  // upper case first
    EXPECT_TRUE(path_less_utf16("/r/a", "/r/a/b"));                             // a prefix first
    // A path must not be less than itself, because a sort needs a strict ordering and may
    // misbehave when equal elements compare as less.
    EXPECT_FALSE(path_less_utf16("/r/a", "/r/a"));
    // U+1F3AE (a surrogate pair, D83C...) sorts before U+FF5E in UTF-16, though not in UTF-8.
    EXPECT_TRUE(path_less_utf16("/r/\xF0\x9F\x8E\xAE", "/r/\xEF\xBD\x9E"));
    // The same pair the other way round. A plain comparison of the UTF-8 bytes would answer true
    // here, since EF is below F0, so this line catches an ordering that works on bytes.
    EXPECT_FALSE(path_less_utf16("/r/\xEF\xBD\x9E", "/r/\xF0\x9F\x8E\xAE"));
}

// Upper-case V sorts before lower-case v, so the search meets (A), (B).z64, (C).v64 and then the
// ZIP. The folder never reaches the callback, and the search stops at (C), which leaves the
// equally good ZIP unopened.
TEST(PackageRoot, FindsTheFirstAcceptedCandidateInOrder) {
    TempFolder root;
    write_file(root / "game.z64", good_rom());                                     // lacks the product word
    fs::create_directory(root / "Vantorelium (A).z64");                            // a folder
    write_file(root / "Vantorelium (B).z64", other_rom());                         // refused by the digest
    write_file(root / "Vantorelium (C).v64", to_byte_order(good_rom(), RomByteOrder::v64));
    write_file(root / "vantorelium (B).zip", build_zip({{"x.z64", good_rom()}}));  // sorts after "V..."
    // The found bytes alone could not tell (C).v64 from the ZIP, as both hold the same image. The
    // number of calls shows how far the search went.
    int accepted_calls = 0;
    const auto found = find_rom_in_package_root(root.path(), [&](const RomImage& image) {
        ++accepted_calls;
        return accept_image(image);
    });
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->bytes == good_rom());
    EXPECT_EQ(accepted_calls, 2);  // (B).z64 refused, then (C).v64 accepted

    // A folder that does not exist gives an empty result, not an exception.
    EXPECT_FALSE(find_rom_in_package_root(root / "missing", accept_image));
}

// Files that fail to load still use up the limit. The sixteen short files, 00 to 15, sort ahead of
// number 16, so the good ROM is the seventeenth candidate and is not tried until one of them is
// gone.
TEST(PackageRoot, TriesOnlyTheFirstSixteenCandidates) {
    TempFolder root;
    for (int i = 0; i < 16; ++i) {
        char name[64];
        // The zero padding keeps name order equal to number order. Without it, 2 to 9 would sort
        // after 16, only eight short files (0, 1 and 10 to 15) would come first, and the good ROM
        // would be found too early.
        std::snprintf(name, sizeof name, "vantorelium-%02d.z64", i);
        write_file(root / name, {0x80, 0x37, 0x12, 0x40});  // truncated
    }
    write_file(root / "vantorelium-16.z64", good_rom());
    EXPECT_FALSE(find_rom_in_package_root(root.path(), accept_image));
    fs::remove(root / "vantorelium-00.z64");
    EXPECT_TRUE(find_rom_in_package_root(root.path(), accept_image));
}

// Keeps the order in which the iterator delivers the entries. Sorting here would defeat the test
// below, which needs to know where an entry falls in that order.
std::vector<fs::path> listing(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

// Gives names.size() when the name is absent, so a missing entry reads as a position past the end.
std::size_t position_of(const std::vector<fs::path>& names, const fs::path& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Only the first 512 entries in listing order are looked at, whatever their kind. The folder's
// listing order is the file system's; the test checks where its one candidate lands and skips
// when the file system does not keep that order stable.
TEST(PackageRoot, LooksAtTheFirst512EntriesOnly) {
    TempFolder root;
    for (int i = 0; i < 600; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "vantorelium-%03d.z64", i);
        fs::create_directory(root / name);  // named like a ROM, but a folder: counted, never a candidate
    }
    const std::vector<fs::path> order = listing(root.path());
    // The last of 600 entries has index 599, well past the limit of 512. Replacing that folder
    // with a file of the same name puts the only real candidate there, provided the file takes
    // over the folder's place.
    const fs::path late = order.back();
    fs::remove(root / late);
    write_file(root / late, good_rom());
    if (position_of(listing(root.path()), late) < kPackageRootEntryLimit) {
        GTEST_SKIP() << "the file system reorders entries";
    }
    EXPECT_FALSE(find_rom_in_package_root(root.path(), accept_image));

    // With enough entries before it gone, the same file is examined and found.
    for (std::size_t i = 0; i < 100; ++i) {
        // Removing indexes 0 to 99 cannot hit the ROM file, which came last in this list. It
        // leaves 500 entries, so the file's position is at most 499 and falls within the limit.
        fs::remove(root / order[i]);
    }
    if (position_of(listing(root.path()), late) >= kPackageRootEntryLimit) {
        GTEST_SKIP() << "the file system reorders entries";
    }
    EXPECT_TRUE(find_rom_in_package_root(root.path(), accept_image));
}

// A chooser that hands out scripted answers and counts how often it was asked.
struct ScriptedChooser {
    std::deque<fs::path> answers;
    int calls = 0;
    // The returned function holds a pointer to this object, so the object must outlive it and stay
    // where it is. In return, answers added after the function was handed out are still seen.
    RomChooser chooser() {
        return [this] {
            ++calls;
            // An empty path is how a chooser reports a cancel. A script that runs out therefore
            // ends the selector loop, and that last question is counted in calls as well.
            if (answers.empty()) {
                return fs::path();
            }
            fs::path next = answers.front();
            answers.pop_front();
            return next;
        };
    }
};

TEST(Selector, RejectsUntilAFileIsAcceptedOrTheChooserCancels) {
    TempFolder folder;
    write_file(folder / "other.z64", other_rom());
    write_file(folder / "short.n64", std::vector<uint8_t>(100, 0x40));
    write_file(folder / "good.zip", build_zip({{"game.N64", to_byte_order(good_rom(), RomByteOrder::n64)}}));

    ScriptedChooser script{{folder / "other.z64", folder / "short.n64", folder / "good.zip"}};
    std::vector<std::string> rejections;
    const auto reject = [&](const std::string& reason) { rejections.push_back(reason); };

    // A bad initial path is rejected once, then the chooser opens.
    const auto chosen = select_rom(folder / "missing.z64", accept_image, script.chooser(), reject);
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(chosen->bytes == good_rom());
    // The reasons follow the order of the attempts: the missing initial path, then other.z64, then
    // short.n64. The chooser is also asked three times, but its third answer is good.zip, which is
    // accepted and adds no reason.
    EXPECT_EQ(rejections, (std::vector<std::string>{"io_error", "unknown_revision_or_modified", "invalid_header"}));
    EXPECT_EQ(script.calls, 3);

    rejections.clear();
    ScriptedChooser cancel;
    // An empty initial path counts as no path at all: the chooser opens straight away and nothing
    // is rejected first.
    EXPECT_FALSE(select_rom("", accept_image, cancel.chooser(), reject));
    EXPECT_EQ(cancel.calls, 1);
    EXPECT_TRUE(rejections.empty());
}

// Wires every input of acquire_rom() to something the test can inspect. Left untouched, the
// fixture has no cache file, an empty package folder and a chooser that cancels at once, so each
// test sets up only the sources it is about.
class AcquisitionTest : public ::testing::Test {
protected:
    AcquisitionTest() : events(std::tmpfile()) {
        sources.cache_paths = rom_cache_path_list(folder / "data");
        sources.package_root = folder / "package";
        fs::create_directories(*sources.package_root);
        sources.accept = accept_bytes;
        // This binds to the fixture's own chooser, so tests can assign chooser.answers later and
        // acquire_rom() will use them.
        sources.chooser = chooser.chooser();
        sources.reject = [this](const std::string& reason) { rejections.push_back(reason); };
        sources.events = events;
    }
    ~AcquisitionTest() override { std::fclose(events); }

    // Returns everything written since the fixture was made, not just the latest events. Reading
    // up to end of file matters: C allows a write straight after a read on such a stream only once
    // the read has hit the end, so later events can still be appended.
    std::string event_text() {
        std::fflush(events);
        std::rewind(events);
        std::string text;
        // The int type keeps EOF distinct from a byte of value 0xFF.
        for (int c; (c = std::fgetc(events)) != EOF;) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }
    fs::path cache() const { return sources.cache_paths[0]; }

    // Declared first because the constructor builds the paths in sources from it. Members are
    // destroyed in reverse order, so the folder is also the last to go.
    TempFolder folder;
    std::FILE* events;
    ScriptedChooser chooser;
    std::vector<std::string> rejections;
    RomAcquisitionSources sources;
};

TEST_F(AcquisitionTest, CacheHitIsSilentAndNotRewritten) {
    fs::create_directories(cache().parent_path());
    write_file(cache(), good_rom());
    const auto written = fs::last_write_time(cache());
    // A second good ROM in the package folder shows that the cache is consulted first. If it were
    // not, the source below would be package_root and a discovery event would appear.
    write_file(*sources.package_root / "Vantorelium.z64", good_rom());
    const RomAcquisition result = acquire_rom(sources);
    EXPECT_EQ(result.outcome, RomAcquisition::Outcome::acquired);
    EXPECT_EQ(result.source, RomSource::cache);
    EXPECT_TRUE(result.bytes == good_rom());
    EXPECT_EQ(event_text(), "");
    EXPECT_EQ(chooser.calls, 0);
    EXPECT_EQ(fs::last_write_time(cache()), written);
}

TEST_F(AcquisitionTest, InvalidCacheThenPackageRootRewritesTheCache) {
    fs::create_directories(cache().parent_path());
    // The cached file is a readable image of the wrong release, so the digest is what makes it
    // invalid. The search then goes on to the package folder, and the bad file is replaced by the
    // accepted image.
    write_file(cache(), other_rom());
    write_file(*sources.package_root / "Vantorelium (USA).n64", to_byte_order(good_rom(), RomByteOrder::n64));
    const RomAcquisition result = acquire_rom(sources);
    ASSERT_EQ(result.outcome, RomAcquisition::Outcome::acquired);
    EXPECT_EQ(result.source, RomSource::package_root);
    EXPECT_EQ(event_text(), "{\"event\":\"rom_cache_invalid\"}\n{\"event\":\"rom_discovered_in_package_root\"}\n");
    EXPECT_TRUE(read_file(cache()) == good_rom());
    EXPECT_EQ(chooser.calls, 0);
}

TEST_F(AcquisitionTest, WrongSizedCacheIsInvalidAndTheSelectorFollows) {
    fs::create_directories(cache().parent_path());
    write_file(cache(), std::vector<uint8_t>(kRomImageSize - 1, 0));
    chooser.answers = {folder / "missing.zip"};
    const RomAcquisition result = acquire_rom(sources);
    EXPECT_EQ(result.outcome, RomAcquisition::Outcome::cancelled);
    EXPECT_EQ(event_text(), "{\"event\":\"rom_cache_invalid\"}\n");
    EXPECT_EQ(rejections, std::vector<std::string>{"io_error"});
    // The first answer names a file that does not exist and is rejected; the second is the empty
    // path of an exhausted script, which cancels.
    EXPECT_EQ(chooser.calls, 2);
    EXPECT_EQ(fs::file_size(cache()), kRomImageSize - 1);  // left as it was
}

TEST_F(AcquisitionTest, CommandLinePathBypassesAValidCache) {
    fs::create_directories(cache().parent_path());
    write_file(cache(), good_rom());
    write_file(folder / "given.v64", to_byte_order(other_rom(), RomByteOrder::v64));
    sources.command_line_path = (folder / "given.v64").string();
    // A path given on the command line that fails leads to the selector, not back to the cache.
    // The run ends as cancelled although a valid cached ROM is there.
    EXPECT_EQ(acquire_rom(sources).outcome, RomAcquisition::Outcome::cancelled);
    EXPECT_EQ(rejections, std::vector<std::string>{"unknown_revision_or_modified"});
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(event_text(), "");

    write_file(folder / "given.v64", to_byte_order(good_rom(), RomByteOrder::v64));
    // With the old cache gone, the file compared at the end of the test can only have been stored
    // by the second call.
    fs::remove(cache());
    const RomAcquisition result = acquire_rom(sources);
    ASSERT_EQ(result.outcome, RomAcquisition::Outcome::acquired);
    EXPECT_EQ(result.source, RomSource::command_line);
    EXPECT_TRUE(read_file(cache()) == good_rom());  // stored in canonical order
}

TEST_F(AcquisitionTest, SelectorImageIsCachedAndCancelWritesNothing) {
    EXPECT_EQ(acquire_rom(sources).outcome, RomAcquisition::Outcome::cancelled);
    EXPECT_FALSE(fs::exists(cache()));
    // A cancelled run does not even create the folder that would hold the cache.
    EXPECT_FALSE(fs::exists(cache().parent_path()));

    // The text file does not make the archive ambiguous, since only ROM entries are counted, and
    // the entry's upper-case extension is accepted.
    write_file(folder / "pick.zip", build_zip({{"notes.txt", {1}}, {"Game.V64", to_byte_order(good_rom(), RomByteOrder::v64), 8}}));
    chooser.answers = {folder / "pick.zip"};
    sources.package_root.reset();  // SDL knows no folder
    const RomAcquisition result = acquire_rom(sources);
    ASSERT_EQ(result.outcome, RomAcquisition::Outcome::acquired);
    EXPECT_EQ(result.source, RomSource::selector);
    EXPECT_TRUE(read_file(cache()) == good_rom());
}

TEST_F(AcquisitionTest, UnwritableCacheIsReported) {
    // A folder cannot be created below a regular file, whatever the user's rights. Removing write
    // permission instead would have no effect when the tests run as root.
    write_file(folder / "data", {0});  // the data folder is a file
    write_file(*sources.package_root / "vantorelium.z64", good_rom());
    const RomAcquisition result = acquire_rom(sources);
    EXPECT_EQ(result.outcome, RomAcquisition::Outcome::cache_unwritable);
    EXPECT_EQ(result.error, "rom_cache_unwritable");
    // Finding the ROM is not enough: when it cannot be stored, the outcome is a failure and the
    // image is not handed back.
    EXPECT_TRUE(result.bytes.empty());
}

TEST(RomFailures, Hints) {
    EXPECT_EQ(rom_failure_hint("io_error"), "Check that the ROM path exists and is readable; pass it as the first argument.");
    EXPECT_EQ(rom_failure_hint("unknown_revision_or_modified"),
              "Use an unmodified US NQZE rev0 dump; other revisions are not supported.");
    EXPECT_EQ(rom_failure_hint("ambiguous_archive"), "Choose a ZIP containing exactly one z64, v64 or n64 ROM.");
    EXPECT_EQ(rom_failure_hint("rom_selection_cancelled"), "Select a local ROM or pass its path as the first argument.");
    EXPECT_EQ(rom_failure_hint("rom_cache_unwritable"),
              "Cannot write to the game's data folder. Move the complete game folder to a writable location and try "
              "again.");
    // Reasons without a hint of their own share one general text.
    for (const char* other : {"truncated_rom", "invalid_archive", "initial_image_bounds", ""}) {
        EXPECT_EQ(rom_failure_hint(other), "Choose a local NQZE rev0 ROM in z64, v64, n64 or ZIP format.") << other;
    }
}

// Runs in a child because the call ends the process. The event goes to standard error and the box
// callback prints to standard output, so each can be compared exactly and on its own.
TEST(RomFailures, FatalValidationReportsAndExits65) {
    const auto result = testkit::run_in_child([] {
        fatal_rom_validation("rom_cache_unwritable", [](const std::string& title, const std::string& text) {
            std::printf("box|%s|%s\n", title.c_str(), text.c_str());
            return true;
        });
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 65);
    EXPECT_EQ(result.err,
              "{\"event\":\"fatal_rom_validation\",\"phase\":\"startup\",\"reason\":\"rom_cache_unwritable\",\"hint\":"
              "\"Cannot write to the game's data folder. Move the complete game folder to a writable location and "
              "try again.\"}\n");
    EXPECT_EQ(result.out, "box|Vantorelium error|Cannot write to the game's data folder. Move the complete game folder "
                          "to a writable location and try again.\n");
}

TEST(RomFailures, RejectionShowsTheRightBox) {
    const auto result = testkit::run_in_child([] {
        const ErrorBox box = [](const std::string& title, const std::string& text) {
            std::printf("box|%s|%s\n", title.c_str(), text.c_str());
            return true;
        };
        // The box callback returns true, meaning the message was shown, so the call returns and
        // the second rejection can follow in the same process. An exit here would lose the later
        // lines and change the exit code from 0.
        reject_rom_selection("unknown_revision_or_modified", box);
        reject_rom_selection("encrypted_archive", box);
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err,
              "{\"event\":\"rom_selection_rejected\",\"reason\":\"unknown_revision_or_modified\"}\n"
              "{\"event\":\"rom_selection_rejected\",\"reason\":\"encrypted_archive\"}\n");
    EXPECT_EQ(result.out,
              "box|ROM not supported|This ROM is not compatible. Vantorelium requires an unmodified USA ROM (NQZE "
              "rev0). European ROMs and other revisions are not supported.\n\nChoose a compatible ROM in the next "
              "window.\n"
              "box|ROM could not be opened|The selected ROM could not be read. Choose a complete, readable .z64, .v64, "
              ".n64 file or a ZIP containing exactly one ROM.\n\nChoose another file in the next window.\n");
}

TEST(RomFailures, RejectionWithoutABoxEndsStartUp) {
    const auto result = testkit::run_in_child([] {
        // Returning false means no box could be shown. The rejection is still logged first, then
        // start-up ends through the fatal report with the same reason and exit code 65.
        reject_rom_selection("ambiguous_archive", [](const std::string&, const std::string&) { return false; });
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 65);
    EXPECT_EQ(result.err,
              "{\"event\":\"rom_selection_rejected\",\"reason\":\"ambiguous_archive\"}\n"
              "{\"event\":\"fatal_rom_validation\",\"phase\":\"startup\",\"reason\":\"ambiguous_archive\",\"hint\":"
              "\"Choose a ZIP containing exactly one z64, v64 or n64 ROM.\"}\n");
}

TEST(RomFailures, CachePathsFollowTheDataFolder) {
    ::setenv("VANTORELIUM_DATA_DIR", "/somewhere/data", 1);
    // The environment variable replaces the whole data folder, and the result is a single path
    // with a fixed subfolder and file name below it. It is set in the test process itself, so it
    // has to be removed again afterwards for the tests that follow.
    EXPECT_EQ(rom_cache_paths(), std::vector<fs::path>{"/somewhere/data/vantorelium-us-rev0/rom.z64"});
    ::unsetenv("VANTORELIUM_DATA_DIR");
}

}  // namespace
}  // namespace vantorelium
