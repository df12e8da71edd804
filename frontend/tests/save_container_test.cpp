// The checksummed save container: format, fall-back to the backup, refusal, durable replacement.
#include "frontend/save_container.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/tests/rom_fixtures.h"

namespace vantorelium {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::TempFolder;
using testkit::write_file;

// Byte i is seed * 7 + i cut to eight bits, so seed 3 gives 21, 22, 23 and so on, wrapping from
// 255 to 0. The seeds used in these tests (1 to 9) give first bytes 7 to 63, so payloads of
// different seeds can be told apart by any single byte, and none starts with the 0x55, 0x77 or
// 0xEE fill values.
SavePayload payload_of(uint8_t seed) {
    SavePayload payload{};
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(seed * 7 + i);
    }
    return payload;
}

// Copies the built container into a vector, so that it compares directly with what read_file
// returns and can be lengthened or damaged by a test.
std::vector<uint8_t> container_of(uint8_t seed) {
    const auto bytes = build_save_container(payload_of(seed));
    return {bytes.begin(), bytes.end()};
}

TEST(SaveCrc32, StandardCheckValues) {
    const std::string check = "123456789";
    EXPECT_EQ(save_crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    // A null pointer is accepted as long as the length is zero, and the checksum of no bytes is 0.
    EXPECT_EQ(save_crc32(nullptr, 0), 0u);
    const SavePayload zeros{};
    EXPECT_EQ(save_crc32(zeros.data(), zeros.size()), 0xB2AA7578u);  // CRC-32 of 512 zero bytes
}

TEST(SaveContainerFormat, LayoutIsMagicVersionChecksumPayload) {
    const SavePayload payload = payload_of(3);
    const auto bytes = build_save_container(payload);
    // 4 bytes of magic, 4 of version, 4 of checksum and 512 of payload make 524.
    ASSERT_EQ(bytes.size(), 524u);
    EXPECT_EQ(std::memcmp(bytes.data(), "QVEP", 4), 0);
    EXPECT_EQ(bytes[4], 1);
    // The OR is zero only if all three bytes are, so with the 1 in byte 4 this pins the version as
    // a little-endian 32-bit 1.
    EXPECT_EQ(bytes[5] | bytes[6] | bytes[7], 0);
    const uint32_t crc = save_crc32(payload.data(), payload.size());
    // The lowest checksum byte sits at offset 8 and the highest at offset 11, which fixes the byte
    // order as little-endian whatever the host uses.
    EXPECT_EQ(bytes[8], crc & 0xFF);
    EXPECT_EQ(bytes[11], crc >> 24);
    EXPECT_EQ(std::memcmp(bytes.data() + 12, payload.data(), 512), 0);
}

TEST(SaveContainerFormat, OnlyExactValidContainersAreRead) {
    TempFolder folder;
    const auto path = folder / "save.eep";
    const auto valid = container_of(1);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool valid;
    };
    // Works on a copy, so each case differs from the valid container in one byte. The stored
    // checksum is not recomputed. As it covers the payload alone, the magic and version cases
    // still carry a correct checksum and have to be refused by the header checks themselves.
    const auto changed = [&](std::size_t offset, uint8_t value) {
        auto bytes = valid;
        bytes[offset] = value;
        return bytes;
    };
    auto longer = valid;
    longer.push_back(0);
    const Case cases[] = {
        {"valid", valid, true},
        {"525 bytes", longer, false},
        {"523 bytes", {valid.begin(), valid.end() - 1}, false},
        {"empty", {}, false},
        {"magic", changed(0, 'q'), false},
        {"version 2", changed(4, 2), false},
        {"version high byte", changed(7, 1), false},
        {"checksum", changed(8, static_cast<uint8_t>(valid[8] ^ 1)), false},
        {"payload", changed(300, static_cast<uint8_t>(valid[300] ^ 0x80)), false},
    };
    for (const Case& c : cases) {
        write_file(path, c.bytes);
        SavePayload out{};
        // 0xEE differs from the first byte of payload_of(1), which is 7, so a refused read that
        // had already copied the payload would show up in out[0].
        out.fill(0xEE);
        EXPECT_EQ(read_save_container(path, out), c.valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(out, payload_of(1));
        } else {
            EXPECT_EQ(out[0], 0xEE) << c.what << ": destination changed";
        }
    }
    // The unnamed payload lives until the end of the full expression, so the span stays valid for
    // the whole call. A missing file gives the same plain false as a damaged one; telling the two
    // apart is left to SaveFile.
    EXPECT_FALSE(read_save_container(folder / "missing", std::span<uint8_t, 512>(SavePayload{}.data(), 512)));
}

// Gives each test its own folder and the three paths a store works with. The "data" folder is not
// created here: tests that plant files make it themselves, the others rely on store() to do so.
// Each save() call builds a new SaveFile, so what a later load sees has to come from the disk and
// not from an object kept between calls.
class SaveFileTest : public ::testing::Test {
protected:
    fs::path current() const { return folder / "data" / "vantorelium-us-rev0.eep"; }
    fs::path backup() const { return folder / "data" / "vantorelium-us-rev0.eep.bak"; }
    fs::path temporary() const { return folder / "data" / "vantorelium-us-rev0.eep.tmp"; }
    SaveFile save() const { return SaveFile(current()); }

    TempFolder folder;
};

TEST_F(SaveFileTest, CompanionNamesAppendToTheFullPath) {
    EXPECT_EQ(save().backup_path(), backup());
    EXPECT_EQ(save().temporary_path(), temporary());
    // The suffix is added after the existing extension instead of replacing it, and a bare
    // relative name stays relative.
    EXPECT_EQ(SaveFile("settings.dat").backup_path(), fs::path("settings.dat.bak"));
}

// No current file and no backup is a normal first start, not an error: load succeeds and gives an
// all-zero payload.
TEST_F(SaveFileTest, FirstRunLoadsZerosAndFirstStoreCreatesOnlyTheFile) {
    SavePayload loaded{};
    // The non-zero fill and the stale error text prove that load writes the zeros and clears the
    // message itself, rather than leaving what the caller passed in.
    loaded.fill(0x55);
    std::string error = "stale";
    ASSERT_TRUE(save().load(loaded, error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(loaded, SavePayload{});
    EXPECT_FALSE(fs::exists(current().parent_path()));  // loading creates nothing

    ASSERT_TRUE(save().store(payload_of(1), error)) << error;
    EXPECT_EQ(read_file(current()), container_of(1));
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_FALSE(fs::exists(temporary()));
    // Masking with perms::all leaves the nine permission bits and drops set-id and sticky bits.
    // The result has to be 0600, with no access for group or others.
    EXPECT_EQ(fs::status(current()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SaveFileTest, RoundTripKeepsThePreviousValidFileAsBackup) {
    std::string error;
    for (uint8_t generation = 1; generation <= 3; ++generation) {
        ASSERT_TRUE(save().store(payload_of(generation), error)) << error;
        SavePayload loaded{};
        ASSERT_TRUE(save().load(loaded, error));
        EXPECT_EQ(loaded, payload_of(generation));
        // The first store has nothing to keep. After generation 3 the current file holds 3 and the
        // backup holds 2, while 1 is gone.
        if (generation > 1) {
            EXPECT_EQ(read_file(backup()), container_of(generation - 1));  // the older backup is replaced
        }
        EXPECT_FALSE(fs::exists(temporary()));
    }
}

// Both damaged files still hold the intact payload of seed 5, so getting seed 4 back shows that
// load turned to the backup instead of salvaging data from a container that fails its checks.
TEST_F(SaveFileTest, DamagedCurrentFileFallsBackAndIsReplacedByTheNextStore) {
    fs::create_directories(current().parent_path());
    write_file(backup(), container_of(4));
    for (const std::vector<uint8_t>& damaged : {[] {
                                                    auto b = container_of(5);
                                                    b.push_back(0);  // 525 bytes
                                                    return b;
                                                }(),
                                                [] {
                                                    auto b = container_of(5);
                                                    b[8] ^= 1;  // wrong checksum
                                                    return b;
                                                }()}) {
        write_file(current(), damaged);
        SavePayload loaded{};
        std::string error;
        ASSERT_TRUE(save().load(loaded, error)) << error;
        EXPECT_EQ(loaded, payload_of(4));
        EXPECT_EQ(read_file(current()), damaged);  // loading leaves the damaged file alone
    }
    std::string error;
    // The current file is now the one with the wrong checksum. Moving it over the backup would
    // destroy the last good copy, so store puts the new file in its place and leaves the backup as
    // it was.
    ASSERT_TRUE(save().store(payload_of(6), error)) << error;
    EXPECT_EQ(read_file(current()), container_of(6));
    EXPECT_EQ(read_file(backup()), container_of(4));  // the damaged file never becomes the backup
}

TEST_F(SaveFileTest, BothDamagedIsRefusedAndNothingIsOverwritten) {
    fs::create_directories(current().parent_path());
    std::vector<uint8_t> bad_current = container_of(1);
    // Everything but the version is still right, so a container of another version is protected
    // from being overwritten just like a corrupt one.
    bad_current[4] = 2;  // version 2
    const std::vector<uint8_t> bad_backup = {'Q', 'V', 'E', 'P'};
    write_file(current(), bad_current);
    write_file(backup(), bad_backup);

    SavePayload loaded{};
    loaded.fill(0x77);
    std::string error;
    EXPECT_FALSE(save().load(loaded, error));
    const std::string expected = "EEPROM save and backup are invalid; restore a valid copy (" + current().string() +
                                 ", backup " + backup().string() + ")";
    EXPECT_EQ(error, expected);
    EXPECT_EQ(loaded[0], 0x77);

    // The second attempt shows that a refusal leaves no trace on disk that would let a repeated
    // store through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(save().store(payload_of(9), error));
        EXPECT_EQ(error, expected);
    }
    EXPECT_EQ(read_file(current()), bad_current);
    EXPECT_EQ(read_file(backup()), bad_backup);
    EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(SaveFileTest, OneDamagedFileAloneIsRefusedToo) {
    // Only a damaged current file, no backup: a player's save that must not be replaced by zeros.
    fs::create_directories(current().parent_path());
    write_file(current(), {1, 2, 3});
    SavePayload loaded{};
    std::string error;
    EXPECT_FALSE(save().load(loaded, error));
    // rfind with position 0 can match only at the start, so this is a "starts with" test; the
    // paths that follow the fixed text are not compared here.
    EXPECT_EQ(error.rfind(kSaveBothInvalidText, 0), 0u);
    EXPECT_FALSE(save().store(payload_of(1), error));
    EXPECT_EQ(read_file(current()), std::vector<uint8_t>({1, 2, 3}));

    // Only a damaged backup (say, a folder by that name), no current file.
    fs::remove(current());
    // A folder exists but cannot be read as a container. It has to count as a damaged backup and
    // not as a missing one, otherwise load would take this for a first start and return zeros.
    fs::create_directory(backup());
    EXPECT_FALSE(save().load(loaded, error));
    EXPECT_NE(error.find(backup().string()), std::string::npos);
}

// With the owner's payload check, a whole container whose values fail it is damaged to the store:
// it never becomes the backup, and with no usable file left the store is refused.
TEST_F(SaveFileTest, PayloadCheckKeepsUnusableValuesOutOfTheBackup) {
    constexpr uint8_t kUnusable = 0xFF;
    // Needs no capture, because kUnusable is a compile-time constant whose value alone is used.
    const SavePayloadCheck usable = [](std::span<const uint8_t, kSavePayloadSize> payload) {
        return payload[0] != kUnusable;
    };
    // The byte is changed before the container is built, so the checksum matches it and the format
    // is valid. Changing the finished container instead would fail the checksum, and the payload
    // check would not be what refuses it.
    const std::vector<uint8_t> unusable = [&] {
        SavePayload payload = payload_of(3);
        payload[0] = kUnusable;
        const auto bytes = build_save_container(payload);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    const std::vector<uint8_t> damaged = {1, 2, 3};
    const std::vector<uint8_t> none;
    struct Case {
        const char* name;
        std::vector<uint8_t> current, backup;  // empty: no such file
        bool stored;
        std::vector<uint8_t> current_after, backup_after;
    };
    // The first two cases start from opposite sides and end alike: seed 6 as current and seed 4 as
    // backup. In the first the good backup is kept, in the second the good current file moves over
    // the unusable backup. In the other three no file is usable, so both must stay as they were.
    const std::vector<Case> cases = {
        {"unusable current, good backup", unusable, container_of(4), true, container_of(6), container_of(4)},
        {"good current, unusable backup", container_of(4), unusable, true, container_of(6), container_of(4)},
        {"unusable current, no backup", unusable, none, false, unusable, none},
        {"unusable current, damaged backup", unusable, damaged, false, unusable, damaged},
        {"no current, unusable backup", none, unusable, false, none, unusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, since an empty entry in the table means that the
        // file must not exist.
        fs::remove_all(current().parent_path());
        fs::create_directories(current().parent_path());
        if (!c.current.empty()) write_file(current(), c.current);
        if (!c.backup.empty()) write_file(backup(), c.backup);
        std::string error;
        // The payload being stored starts with 6 * 7 = 42 and so passes the check itself; the
        // outcome depends on the files already there.
        EXPECT_EQ(SaveFile(current(), SaveFileKind::eeprom, usable).store(payload_of(6), error), c.stored) << error;
        if (!c.stored) {
            EXPECT_EQ(error, std::string(kSaveBothInvalidText) + " (" + current().string() + ", backup " +
                                 backup().string() + ")");
        }
        EXPECT_EQ(fs::exists(current()) ? read_file(current()) : none, c.current_after);
        EXPECT_EQ(fs::exists(backup()) ? read_file(backup()) : none, c.backup_after);
        EXPECT_FALSE(fs::exists(temporary()));
    }
}

TEST_F(SaveFileTest, StrayTemporaryFileIsIgnoredAndOverwritten) {
    std::string error;
    ASSERT_TRUE(save().store(payload_of(1), error));
    // This is a complete, valid container, so it has to be passed over because of its name and not
    // because it fails a check.
    write_file(temporary(), container_of(8));  // left by an interrupted store
    SavePayload loaded{};
    ASSERT_TRUE(save().load(loaded, error));
    EXPECT_EQ(loaded, payload_of(1));
    ASSERT_TRUE(save().store(payload_of(2), error)) << error;
    EXPECT_EQ(read_file(current()), container_of(2));
    EXPECT_EQ(read_file(backup()), container_of(1));
    EXPECT_FALSE(fs::exists(temporary()));
}

TEST_F(SaveFileTest, CrashBetweenRenamesLoadsTheBackup) {
    // A store interrupted after the current file became the backup and before the new file
    // took its place.
    fs::create_directories(current().parent_path());
    write_file(backup(), container_of(1));
    // The temporary file holds the newer seed 2 and is whole, yet load returns seed 1 from the
    // backup. The interrupted store is treated as not having happened.
    write_file(temporary(), container_of(2));
    SavePayload loaded{};
    std::string error;
    ASSERT_TRUE(save().load(loaded, error));
    EXPECT_EQ(loaded, payload_of(1));
    // There is no current file to move, so the backup keeps seed 1 while seed 3 becomes current,
    // and the leftover seed 2 is dropped.
    ASSERT_TRUE(save().store(payload_of(3), error));
    EXPECT_EQ(read_file(current()), container_of(3));
    EXPECT_EQ(read_file(backup()), container_of(1));
}

// Each step blocks a different stage of load or store and then clears its obstacle where the next
// step needs the path free. The messages are matched by their fixed start and by the path, because
// the system's own error text may vary.
TEST_F(SaveFileTest, FailuresNameTheFile) {
    std::string error;
    // The folder cannot be created: a file stands where it should be.
    write_file(folder / "data", {0});
    EXPECT_FALSE(save().store(payload_of(1), error));
    EXPECT_EQ(error.rfind("cannot create EEPROM directory: ", 0), 0u) << error;
    EXPECT_NE(error.find(current().parent_path().string()), std::string::npos) << error;
    fs::remove(folder / "data");

    // The temporary file cannot be written: a folder stands in its place.
    fs::create_directories(temporary());
    EXPECT_FALSE(save().store(payload_of(1), error));
    EXPECT_EQ(error.rfind("cannot durably write EEPROM temporary file (" + temporary().string() + "): ", 0), 0u)
        << error;
    EXPECT_FALSE(fs::exists(current()));
    fs::remove(temporary());

    // The status of the save cannot be read: a symbolic-link loop on the way.
    fs::create_directory_symlink("loop", folder / "loop");
    SaveFile looped(folder / "loop" / "settings.dat");
    SavePayload loaded{};
    loaded.fill(3);
    EXPECT_FALSE(looped.load(loaded, error));
    EXPECT_EQ(error.rfind("cannot inspect EEPROM save: ", 0), 0u) << error;
    EXPECT_NE(error.find(looped.path().string()), std::string::npos) << error;
    EXPECT_EQ(loaded[0], 3);
    EXPECT_FALSE(looped.store(payload_of(1), error));
    EXPECT_EQ(error.rfind("cannot inspect EEPROM save: ", 0), 0u) << error;

    if (geteuid() != 0) {
        // A read-only folder (root may write anyway).
        fs::permissions(current().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(save().store(payload_of(1), error));
        EXPECT_EQ(error.rfind("cannot durably write EEPROM temporary file (", 0), 0u) << error;
        // Write permission has to come back, or files in this folder could no longer be created or
        // deleted.
        fs::permissions(current().parent_path(), fs::perms::owner_all);
    }
}

// Unlike the link loop, this lookup has a clear answer: nothing can exist below a regular file. It
// is therefore handled as a first start, with success and zeros in place of the fill value 1.
TEST_F(SaveFileTest, MissingFolderOnTheWayCountsAsNotFound) {
    // A path through a regular file: the parent "folder" is not a folder.
    write_file(folder / "plain", {0});
    SaveFile inside(folder / "plain" / "settings.dat");
    SavePayload loaded{};
    loaded.fill(1);
    std::string error;
    ASSERT_TRUE(inside.load(loaded, error)) << error;
    EXPECT_EQ(loaded, SavePayload{});
}

}  // namespace
}  // namespace vantorelium
