// An HTTPS server on 127.0.0.1 for the launcher's tests: a self-signed certificate the test makes
// (handed to the transport as its only trusted authority) and fixed answers per request path,
// one connection at a time.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vantorelium::launcher::testing {

// A self-signed certificate for one subject-alternative name ("IP:127.0.0.1" or "DNS:...").
struct Certificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    explicit Certificate(const char* alt_name);
    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    void write_pem(const std::filesystem::path& path) const;
};

struct Response {
    std::string head;  // status line and headers
    std::vector<uint8_t> body;
    bool stall = false;  // send the head, then nothing more
};

class TestHttpsServer {
public:
    TestHttpsServer(const Certificate& certificate, std::map<std::string, Response> routes);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void serve();

    std::map<std::string, Response> routes_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace vantorelium::launcher::testing
