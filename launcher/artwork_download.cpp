/*
 * Fetches a catalogue picture over HTTPS and returns its bytes, with an empty vector standing for
 * failure. download_artwork matches the path against the catalogue, calls secure_get on a
 * transport, then looks at the leading bytes of the answer. The transport is built on libcurl or
 * WinHTTP, and the platform macro decides which one is compiled. Each secure_get call opens and
 * releases its own handles and keeps its progress in locals, so the endpoint is the one piece of
 * state a transport object carries.
 */
#include "launcher/artwork_download.h"

#include <chrono>

#include "launcher/artwork.h"

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#else
#include <curl/curl.h>

#include <csignal>
#endif

namespace vantorelium::launcher {

namespace {

// Tests the leading bytes without decoding; the full check is left to check_artwork_image. An
// empty body fails both tests, so a failed transfer needs no case of its own.
bool looks_like_picture(const std::vector<uint8_t>& body) {
    static constexpr uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const bool png = body.size() > 7 && std::equal(std::begin(kPng), std::end(kPng), body.begin());
    const bool jpeg = body.size() > 2 && body[0] == 0xFF && body[1] == 0xD8 && body[2] == 0xFF;
    return png || jpeg;
}

#ifndef _WIN32

// libcurl stands in for WinHTTP.
class CurlTransport final : public HttpsTransport {
public:
    explicit CurlTransport(HttpsEndpoint endpoint) : endpoint_(std::move(endpoint)) {
        // With CURLOPT_NOSIGNAL (needed beside other threads) libcurl leaves SIGPIPE alone: a peer
        // that closes mid-write must fail the transfer, not end the launcher.
        static const bool initialised = [] {
            // Ignoring the signal affects the whole process. The static initialiser runs once, at
            // the first construction, even if several threads build transports together.
            std::signal(SIGPIPE, SIG_IGN);
            return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        }();
        (void)initialised;
    }

    std::vector<uint8_t> secure_get(std::string_view path, uint64_t limit) const override {
        struct Transfer {
            std::vector<uint8_t> body;
            uint64_t limit = 0;
            bool over = false;
            // Starting at -1 makes the first progress call, with a count of 0, look like progress,
            // so the idle clock starts from that call.
            curl_off_t last_bytes = -1;
            std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
        } transfer;
        transfer.limit = limit;
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            return {};
        }
        // The path must begin with a slash, because it follows the port directly, as in
        // host:443/icon/name.png.
        const std::string url = "https://" + endpoint_.host + ":" + std::to_string(endpoint_.port) + std::string(path);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        // A redirect is not followed, so it ends as a 3xx status and is refused by the test for
        // 200 below.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!endpoint_.ca_file.empty()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, endpoint_.ca_file.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Carrowdunes");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kNetworkPhaseLimitMs);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadChunk));
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        // The unary plus turns the lambda into a plain function pointer. curl_easy_setopt is
        // variadic, so no parameter type would force that conversion.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* context) -> size_t {
            auto* t = static_cast<Transfer*>(context);
            const size_t bytes = size * count;
            // Tested before the insert, so the body never grows past the limit. With the thumbnail
            // limit of 2097152, a body of 2090000 bytes and a block of 16384 would make 2106384,
            // and the transfer stops; landing exactly on the limit is allowed.
            if (t->body.size() + bytes > t->limit) {
                t->over = true;
                return 0;  // aborts the transfer
            }
            t->body.insert(t->body.end(), data, data + bytes);
            return bytes;
        });
        // No byte for 3.5 s in any phase after connecting ends the transfer.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                         +[](void* context, curl_off_t, curl_off_t now_down, curl_off_t, curl_off_t now_up) -> int {
                             auto* t = static_cast<Transfer*>(context);
                             const auto now = std::chrono::steady_clock::now();
                             // Bytes in both directions count as progress, so a slow transfer that
                             // keeps moving is not cut off. A return of 1 makes libcurl abort, and
                             // curl_easy_perform then reports an error.
                             if (now_down + now_up != t->last_bytes) {
                                 t->last_bytes = now_down + now_up;
                                 t->last_progress = now;
                                 return 0;
                             }
                             return now - t->last_progress > std::chrono::milliseconds(kNetworkPhaseLimitMs) ? 1 : 0;
                         });
        const CURLcode result = curl_easy_perform(curl);
        long status = 0;
        // The status has to be read before the cleanup frees the handle. It stays 0 when no
        // response arrived.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        // libcurl reports CURLE_OK for a complete 404 answer too, so the status needs its own
        // test. A partial body is dropped with the local transfer.
        if (result != CURLE_OK || status != 200 || transfer.over) {
            return {};
        }
        // The body is a member of a local object, which a return does not move by itself; without
        // std::move it would be copied.
        return std::move(transfer.body);
    }

private:
    HttpsEndpoint endpoint_;
};

#else

// Closes a WinHTTP handle on every path.
struct InternetHandle {
    HINTERNET handle = nullptr;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    ~InternetHandle() {
        if (handle != nullptr) {
            WinHttpCloseHandle(handle);
        }
    }
    // A copy would close the same handle a second time.
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    explicit operator bool() const { return handle != nullptr; }
};

// WinHTTP verifies the server against the system's trusted authorities and the host name; there
// is no option that turns that off here. Each call has its own session, so calls share nothing.
class WinHttpTransport final : public HttpsTransport {
public:
    explicit WinHttpTransport(HttpsEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

    std::vector<uint8_t> secure_get(std::string_view path, uint64_t limit) const override {
        // INTERNET_PORT has 16 bits, so the cast below would wrap a larger value: 65979 would
        // become 443.
        if (endpoint_.port <= 0 || endpoint_.port > 65535) {
            return {};
        }
        // The session, connection and request are declared in this order so that they are closed
        // in reverse, children before the handles they came from.
        InternetHandle session(WinHttpOpen(L"Carrowdunes", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) {
            return {};
        }
        const int phase = static_cast<int>(kNetworkPhaseLimitMs);
        // The four values cover name resolution, connecting, sending and receiving. They are set
        // on the session before the request is created, so the request inherits them.
        if (!WinHttpSetTimeouts(session.handle, phase, phase, phase, phase)) {
            return {};
        }
        const std::wstring host(endpoint_.host.begin(), endpoint_.host.end());
        InternetHandle connection(
            WinHttpConnect(session.handle, host.c_str(), static_cast<INTERNET_PORT>(endpoint_.port), 0));
        if (!connection) {
            return {};
        }
        // The path's bytes widened one to one.
        std::wstring wide_path;
        wide_path.reserve(path.size());
        for (const char c : path) {
            // Going through unsigned char prevents sign extension where char is signed: the byte
            // 0xE9 becomes 0x00E9, not 0xFFE9.
            wide_path.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        }
        InternetHandle request(WinHttpOpenRequest(connection.handle, L"GET", wide_path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  WINHTTP_FLAG_SECURE));
        if (!request) {
            return {};
        }
        // The policy must be set before sending, since WinHTTP follows redirects by default.
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!WinHttpSetOption(request.handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy)) ||
            !WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.handle, nullptr)) {
            return {};
        }
        DWORD status = 0;
        DWORD status_size = sizeof(status);
        if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX) ||
            status != 200) {
            return {};
        }
        std::vector<uint8_t> body;
        uint8_t chunk[kDownloadChunk];
        for (;;) {
            DWORD read = 0;
            if (!WinHttpReadData(request.handle, chunk, static_cast<DWORD>(sizeof(chunk)), &read)) {
                return {};
            }
            // A successful read of zero bytes marks the end of the body, and this is the one exit
            // that returns data.
            if (read == 0) {
                return body;
            }
            if (body.size() + read > limit) {
                return {};
            }
            body.insert(body.end(), chunk, chunk + read);
        }
    }

private:
    HttpsEndpoint endpoint_;
};

#endif

}  // namespace

std::unique_ptr<HttpsTransport> make_https_transport(HttpsEndpoint endpoint) {
#ifndef _WIN32
    return std::make_unique<CurlTransport>(std::move(endpoint));
#else
    return std::make_unique<WinHttpTransport>(std::move(endpoint));
#endif
}

std::vector<uint8_t> download_artwork(std::string_view path, bool thumbnail, const HttpsTransport& transport) {
    bool listed = false;
    for (const ArtworkEntry& entry : artwork_catalogue()) {
        // The flag selects which column is compared, so a thumbnail path asked for as a full image
        // counts as unlisted.
        listed = listed || path == (thumbnail ? entry.thumbnail_path : entry.image_path);
    }
    if (!listed) {
        return {};
    }
    // The full image limit of 24 MiB lies below the 32 MiB of kArtworkFileLimit, so a picture
    // fetched here cannot fail stage_artwork on its file size.
    std::vector<uint8_t> body = transport.secure_get(path, thumbnail ? kThumbnailLimit : kFullImageLimit);
    return looks_like_picture(body) ? body : std::vector<uint8_t>();
}

std::vector<uint8_t> download_artwork(std::string_view path, bool thumbnail) {
    // The temporary transport lives until the end of the full expression, which covers the whole
    // download.
    return download_artwork(path, thumbnail, *make_https_transport());
}

}  // namespace vantorelium::launcher
