// Fetching catalogue pictures from the artwork service's image host over HTTPS only: TLS
// verification always on, no redirects, size limits enforced while reading, 3.5 s limits for
// each network phase. Only paths of the catalogue are ever requested.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantorelium::launcher {

inline constexpr char kArtworkImageHost[] = "cdn2.steamgriddb.com";
inline constexpr uint64_t kThumbnailLimit = 2097152;    // 2 MiB
inline constexpr uint64_t kFullImageLimit = 25165824;   // 24 MiB
inline constexpr long kNetworkPhaseLimitMs = 3500;
inline constexpr std::size_t kDownloadChunk = 16384;

class HttpsTransport {
public:
    virtual ~HttpsTransport() = default;
    // The body of a 200 answer to GET `path`, at most `limit` bytes; empty on any failure.
    virtual std::vector<uint8_t> secure_get(std::string_view path, uint64_t limit) const = 0;
};

struct HttpsEndpoint {
    std::string host = kArtworkImageHost;
    int port = 443;
    // An extra trusted authority (PEM file) for libcurl; empty: the system's trusted authorities.
    // WinHTTP always trusts the system's authorities alone.
    std::string ca_file;
};

// libcurl on Linux, WinHTTP on Windows.
std::unique_ptr<HttpsTransport> make_https_transport(HttpsEndpoint endpoint = {});

// A catalogue picture (thumbnail or full image) that starts like a PNG or a JPEG; empty otherwise
// and, for a path outside the catalogue, without any connection.
std::vector<uint8_t> download_artwork(std::string_view path, bool thumbnail, const HttpsTransport& transport);
std::vector<uint8_t> download_artwork(std::string_view path, bool thumbnail);

}  // namespace vantorelium::launcher
