/*
 * Answers HTTPS requests on the loopback address from one background thread. The server's
 * constructor loads the key and certificate into a TLS context, opens the listening socket and
 * starts the thread, which takes each connection through handshake, request head, route lookup and
 * answer. The destructor raises the stop flag, wakes the thread by shutting the socket down, and
 * joins it before freeing the context that the thread uses.
 */
#include "launcher/tests/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace vantorelium::launcher::testing {

namespace fs = std::filesystem;

Certificate::Certificate(const char* alt_name) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The version field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour before to an hour after creation, in seconds, so a small clock difference
    // does not matter.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    // Clients match the host against the alternative name; CA:TRUE lets the certificate act as its
    // own authority.
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, alt_name},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        // X509_add_ext stores a copy, so the extension made here still has to be freed.
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(cert, key, EVP_sha256());
}

Certificate::~Certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
}

void Certificate::write_pem(const fs::path& path) const {
    FILE* file = std::fopen(path.c_str(), "w");
    PEM_write_X509(file, cert);
    std::fclose(file);
}

TestHttpsServer::TestHttpsServer(const Certificate& certificate, std::map<std::string, Response> routes)
    : routes_(std::move(routes)) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that refuses the certificate closes mid-handshake
    context_ = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to both, so the Certificate may be destroyed before the
    // server.
    SSL_CTX_use_certificate(context_, certificate.cert);
    SSL_CTX_use_PrivateKey(context_, certificate.key);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname reads it back below for
    // port().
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

TestHttpsServer::~TestHttpsServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    SSL_CTX_free(context_);
}

void TestHttpsServer::serve() {
    for (;;) {
        const int client = ::accept(listener_, nullptr, nullptr);
        // A failed accept is the only way out of the loop, and the destructor's shutdown causes
        // it.
        if (client < 0) {
            return;
        }
        // Counted before the handshake, so a client that refuses the certificate is counted too.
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
            // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2
            // characters from index 4: "/a".
            const std::string path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
            const auto found = routes_.find(path);
            const Response response =
                found != routes_.end() ? found->second : Response{"HTTP/1.1 404 Not Found\r\n", {}, false};
            // A route's head has to end with a line break, since more header lines are appended
            // directly.
            std::string head = response.head;
            if (!response.stall) {
                head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
            }
            head += "Connection: close\r\n\r\n";
            SSL_write(ssl, head.data(), static_cast<int>(head.size()));
            if (response.stall) {
                // Holds the connection open for up to 100 * 100 ms, ten seconds, but looks at the
                // stop flag each round so the destructor is not kept waiting.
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

}  // namespace vantorelium::launcher::testing
