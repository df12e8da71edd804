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
#include "launcher/tests/https_test_server.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;
using testing::Certificate;
using testing::Response;
using testing::TestHttpsServer;

// `size` must be at least 8, since the signature is copied in whatever the size. The filler is no
// valid PNG data, so a body passes only where the signature alone is checked.
std::vector<uint8_t> png_body(std::size_t size) {
    std::vector<uint8_t> body(size, 0x42);
    const uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), body.begin());
    return body;
}

const char* thumbnail(int i) { return artwork_catalogue()[static_cast<std::size_t>(i)].thumbnail_path; }

// Gives each catalogue thumbnail its own kind of answer, so one server covers both the accepted
// and the refused cases. An empty result stands for every failure; the accepted ones are told
// apart by their size.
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

    // The server stalls on this path, so the transport has to give up by itself; the bound keeps a
    // missing timeout from passing unnoticed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(download_artwork(thumbnail(5), true, *transport).empty());  // stalled
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));

    // An empty result alone could also come from a failed request. The unchanged connection count
    // shows that both paths are turned down before the server is contacted.
    const int before = server.connections();
    EXPECT_TRUE(download_artwork("/grid/not-in-the-catalogue.png", false, *transport).empty());
    EXPECT_TRUE(download_artwork(thumbnail(0), false, *transport).empty());  // a thumbnail path as full image
    EXPECT_EQ(server.connections(), before);
}

// Splits the two checks on a certificate so that each fails alone. The first server's certificate
// is handed over as trusted but names another host; the second names the right address but is not
// handed to the transport.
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
    // Without a connection the empty result would prove nothing about the certificate, so at least
    // one must have reached the server.
    EXPECT_GE(untrusted.connections(), 1);
}

}  // namespace
}  // namespace vantorelium::launcher
