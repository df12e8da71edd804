// Downloads against an HTTPS server on 127.0.0.1 run by the test, with a certificate the test
// makes and hands to the transport as its only trusted authority.
#include "launcher/artwork_download.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "common/tests/rom_fixtures.h"
#include "launcher/artwork.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;

// A self-signed certificate for one subject-alternative name ("IP:127.0.0.1" or "DNS:...").
struct Certificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    explicit Certificate(const char* alt_name) {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, alt_name},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(cert, extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(cert, key, EVP_sha256());
    }
    ~Certificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    void write_pem(const fs::path& path) const {
        FILE* file = std::fopen(path.c_str(), "w");
        PEM_write_X509(file, cert);
        std::fclose(file);
    }
};

struct Response {
    std::string head;  // status line and headers
    std::vector<uint8_t> body;
    bool stall = false;  // send the head, then nothing more
};

class TestHttpsServer {
public:
    TestHttpsServer(const Certificate& certificate, std::map<std::string, Response> routes)
        : routes_(std::move(routes)) {
        std::signal(SIGPIPE, SIG_IGN);  // a client that refuses the certificate closes mid-handshake
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, certificate.cert);
        SSL_CTX_use_PrivateKey(context_, certificate.key);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TestHttpsServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        SSL_CTX_free(context_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            ++connections_;
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                std::string request;
                char buffer[4096];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) {
                        break;
                    }
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                const std::size_t space = request.find(' ');
                const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
                const auto found = routes_.find(path);
                const Response response =
                    found != routes_.end() ? found->second : Response{"HTTP/1.1 404 Not Found\r\n", {}, false};
                std::string head = response.head;
                if (!response.stall) {
                    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
                }
                head += "Connection: close\r\n\r\n";
                SSL_write(ssl, head.data(), static_cast<int>(head.size()));
                if (response.stall) {
                    for (int i = 0; i < 100 && !stopping_; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                } else if (!response.body.empty()) {
                    SSL_write(ssl, response.body.data(), static_cast<int>(response.body.size()));
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(client);
        }
    }

    std::map<std::string, Response> routes_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
};

std::vector<uint8_t> png_body(std::size_t size) {
    std::vector<uint8_t> body(size, 0x42);
    const uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), body.begin());
    return body;
}

const char* thumbnail(int i) { return artwork_catalogue()[static_cast<std::size_t>(i)].thumbnail_path; }

TEST(ArtworkDownload, OnlyVerifiedOkPicturesWithinTheirLimits) {
    const Certificate certificate("IP:127.0.0.1");
    testkit::TempFolder folder;
    certificate.write_pem(folder / "ca.pem");
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    TestHttpsServer server(certificate,
                           {{thumbnail(0), {ok, png_body(kThumbnailLimit), false}},
                            {thumbnail(1), {ok, png_body(kThumbnailLimit + 1), false}},
                            {thumbnail(2), {"HTTP/1.1 302 Found\r\nLocation: " + std::string(thumbnail(0)) + "\r\n", {}, false}},
                            {thumbnail(3), {ok, std::vector<uint8_t>{'<', 'h', 't', 'm', 'l', '>', 'x', 'x', 'x'}, false}},
                            {thumbnail(4), {ok, std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, false}},
                            {thumbnail(5), {ok, {}, true}},
                            {thumbnail(6), {ok, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}, false}}});
    const auto transport = make_https_transport({"127.0.0.1", server.port(), (folder / "ca.pem").string()});

    EXPECT_EQ(download_artwork(thumbnail(0), true, *transport).size(), kThumbnailLimit);
    EXPECT_TRUE(download_artwork(thumbnail(1), true, *transport).empty());  // one byte over
    EXPECT_TRUE(download_artwork(thumbnail(2), true, *transport).empty());  // redirect not followed
    EXPECT_TRUE(download_artwork(thumbnail(3), true, *transport).empty());  // HTML with 200
    EXPECT_TRUE(download_artwork(thumbnail(4), true, *transport).empty());  // GIF
    EXPECT_EQ(download_artwork(thumbnail(6), true, *transport).size(), 4u);
    EXPECT_TRUE(download_artwork(artwork_catalogue()[7].thumbnail_path, true, *transport).empty());  // 404

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(download_artwork(thumbnail(5), true, *transport).empty());  // stalled
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));

    const int before = server.connections();
    EXPECT_TRUE(download_artwork("/grid/not-in-the-catalogue.png", false, *transport).empty());
    EXPECT_TRUE(download_artwork(thumbnail(0), false, *transport).empty());  // a thumbnail path as full image
    EXPECT_EQ(server.connections(), before);
}

TEST(ArtworkDownload, CertificateForAnotherHostOrAnUntrustedOneFails) {
    const Certificate other_host("DNS:images.example");
    testkit::TempFolder folder;
    other_host.write_pem(folder / "other.pem");
    TestHttpsServer server(other_host, {{thumbnail(0), {"HTTP/1.1 200 OK\r\n", png_body(64), false}}});
    const auto transport = make_https_transport({"127.0.0.1", server.port(), (folder / "other.pem").string()});
    EXPECT_TRUE(download_artwork(thumbnail(0), true, *transport).empty());

    const Certificate local("IP:127.0.0.1");
    TestHttpsServer untrusted(local, {{thumbnail(0), {"HTTP/1.1 200 OK\r\n", png_body(64), false}}});
    const auto system_trust = make_https_transport({"127.0.0.1", untrusted.port(), ""});
    EXPECT_TRUE(download_artwork(thumbnail(0), true, *system_trust).empty());
    EXPECT_GE(untrusted.connections(), 1);
}

}  // namespace
}  // namespace vantorelium::launcher
