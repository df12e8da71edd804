/*
 * Wraps a libzip archive opened for reading only. open builds a source from the path and hands it
 * to libzip; the resulting handle lives in State, which every other method reaches through state_.
 * entry gathers the metadata of one index and refuses entries whose fields are incomplete, while
 * extract decompresses one entry piece by piece into the caller's sink. Failures come back as an
 * empty optional, zero or false, without libzip's reason.
 */
#include "common/zip_archive.h"

#include <zip.h>

#include <vector>

namespace vantorelium {

struct ZipArchive::State {
    zip_t* archive = nullptr;
    ~State() {
        if (archive != nullptr) {
            // Releases the archive without writing anything back.
            zip_discard(archive);
        }
    }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is complete, as std::unique_ptr
// needs to delete it. A moved-from archive holds no state and may only be destroyed or assigned
// to.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::optional<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
    zip_error_t error;
    zip_error_init(&error);
#ifdef _WIN32
    zip_source_t* source = zip_source_win32w_create(path.c_str(), 0, -1, &error);
#else
    zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, &error);
#endif
    if (source == nullptr) {
        zip_error_fini(&error);
        return std::nullopt;
    }
    // ZIP_CHECKCONS makes libzip compare the archive's own records and refuse to open it when they
    // disagree.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        // A successful open takes over the source; after a failed one it still belongs to this
        // function.
        zip_source_free(source);
        return std::nullopt;
    }
    auto state = std::make_unique<State>();
    state->archive = archive;
    return ZipArchive(std::move(state));
}

uint64_t ZipArchive::entry_count() const {
    const zip_int64_t count = zip_get_num_entries(state_->archive, 0);
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

std::optional<ZipEntryInfo> ZipArchive::entry(uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // ZIP_FL_ENC_RAW returns the name as stored, without libzip's conversion to UTF-8.
    if (zip_stat_index(state_->archive, index, ZIP_FL_ENC_RAW, &stat) != 0) {
        return std::nullopt;
    }
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                     ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // libzip flags the fields it could fill in; an entry lacking one is refused rather than
    // reported with a default value.
    if ((stat.valid & kNeeded) != kNeeded || stat.name == nullptr) {
        return std::nullopt;
    }
    ZipEntryInfo info;
    info.name = stat.name;
    info.size = stat.size;
    info.compressed_size = stat.comp_size;
    info.crc32 = stat.crc;
    info.method = stat.comp_method;
    info.encrypted = stat.encryption_method != ZIP_EM_NONE;
    // The 0 asks about decompression, not compression.
    info.method_supported = zip_compression_method_supported(stat.comp_method, 0) != 0;
    info.directory = !info.name.empty() && info.name.back() == '/';
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(state_->archive, index, 0, &opsys, &attributes) != 0) {
        return std::nullopt;
    }
    info.host_system = opsys;
    info.external_attributes = attributes;
    return info;
}

bool ZipArchive::extract(uint64_t index, const Sink& sink, std::size_t chunk) const {
    zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
    if (file == nullptr) {
        return false;
    }
    // A zero-length read would return 0 and look like the end of the entry, so the buffer holds at
    // least one byte.
    std::vector<uint8_t> buffer(chunk == 0 ? 1 : chunk);
    uint64_t offset = 0;
    bool ok = true;
    while (true) {
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;  // damaged data, a CRC-32 mismatch included
            break;
        }
        if (n == 0) {
            break;
        }
        if (!sink(offset, std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
        offset += static_cast<uint64_t>(n);
    }
    // zip_fclose stands first so that the file is closed even when ok is already false.
    return zip_fclose(file) == 0 && ok;
}

}  // namespace vantorelium
