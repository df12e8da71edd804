// The launcher's Windows services: the process snapshot, the Steam registry value and the
// WinHTTP transport, against the running system (under wine in CI) and a local TCP listener.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/utf8.h"
#include "launcher/artwork.h"
#include "launcher/artwork_download.h"
#include "launcher/file_utils.h"
#include "launcher/steam_accounts.h"
#include "launcher/steam_process.h"

namespace vantorelium::launcher {
namespace {

namespace fs = std::filesystem;

TEST(WindowsServices, ToolhelpSnapshotSeesThisProcessAndItsImage) {
    const auto processes = snapshot_processes();
    ASSERT_TRUE(processes.has_value());
    const auto self = std::find_if(processes->begin(), processes->end(),
                                   [](const ProcessInfo& p) { return p.pid == GetCurrentProcessId(); });
    ASSERT_NE(self, processes->end());
    wchar_t image[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, image, static_cast<DWORD>(std::size(image)));
    ASSERT_GT(length, 0u);
    EXPECT_TRUE(same_path(self->image, fs::path(std::wstring(image, length))));
    std::string expected_name = path_to_utf8(fs::path(std::wstring(image, length)).filename());
    std::transform(expected_name.begin(), expected_name.end(), expected_name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    EXPECT_EQ(self->name, expected_name);
}

// The value is only written where Steam has left none, and removed again.
TEST(WindowsServices, RegistryGivesSteamPath) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        GTEST_SKIP() << "a Steam key exists in this user's registry";
    }
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const std::wstring value = L"c:/program files (x86)/steam";
    RegSetValueExW(key, L"SteamPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    const std::optional<std::string> read = platform_steam_registry().steam_path();
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Valve");
    EXPECT_EQ(read, std::optional<std::string>("c:/program files (x86)/steam"));
}

// A TCP listener on 127.0.0.1 that takes one connection, records its first bytes and then either
// answers in plain HTTP or stays silent.
class Listener {
public:
    enum class Mode { plain_http, silent };

    explicit Listener(Mode mode) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        int size = sizeof(address);
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        listen(socket_, 4);
        thread_ = std::thread([this, mode] {
            const SOCKET client = accept(socket_, nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                return;
            }
            connections_ += 1;
            char buffer[512];
            const int got = recv(client, buffer, sizeof(buffer), 0);
            if (got > 0) {
                first_byte_ = static_cast<unsigned char>(buffer[0]);
            }
            if (mode == Mode::plain_http) {
                static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n\x89PNG\r\n\x1a\n";
                send(client, answer, static_cast<int>(sizeof(answer) - 1), 0);
            } else {
                // Silent until the client gives up, or for 8 s at most.
                const DWORD limit_ms = 8000;
                setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof(limit_ms));
                while (recv(client, buffer, sizeof(buffer), 0) > 0) {
                }
            }
            closesocket(client);
        });
    }
    ~Listener() {
        closesocket(socket_);  // ends a pending accept
        thread_.join();
        WSACleanup();
    }
    int port() const { return port_; }
    int connections() const { return connections_; }
    int first_byte() const { return first_byte_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> first_byte_{-1};
    std::thread thread_;
};

std::string catalogue_thumbnail() { return artwork_catalogue().front().thumbnail_path; }

TEST(WindowsServices, WinHttpSpeaksOnlyVerifiedTls) {
    {
        // A server without TLS: the request opens with a TLS handshake and fails.
        Listener listener(Listener::Mode::plain_http);
        const auto transport = make_https_transport(HttpsEndpoint{"127.0.0.1", listener.port(), {}});
        EXPECT_TRUE(transport->secure_get(catalogue_thumbnail(), kThumbnailLimit).empty());
        EXPECT_EQ(listener.connections(), 1);
        EXPECT_EQ(listener.first_byte(), 0x16);  // a TLS handshake record
    }
    {
        // Nothing listens: empty without waiting for the time-outs.
        const auto transport = make_https_transport(HttpsEndpoint{"127.0.0.1", 1, {}});
        EXPECT_TRUE(transport->secure_get(catalogue_thumbnail(), kThumbnailLimit).empty());
    }
    {
        // Paths outside the catalogue never connect.
        Listener listener(Listener::Mode::plain_http);
        const auto transport = make_https_transport(HttpsEndpoint{"127.0.0.1", listener.port(), {}});
        EXPECT_TRUE(download_artwork("/grid/not-listed.png", false, *transport).empty());
        EXPECT_EQ(listener.connections(), 0);
    }
}

TEST(WindowsServices, WinHttpGivesUpOnASilentServer) {
    Listener listener(Listener::Mode::silent);
    const auto transport = make_https_transport(HttpsEndpoint{"127.0.0.1", listener.port(), {}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(transport->secure_get(catalogue_thumbnail(), kThumbnailLimit).empty());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (elapsed >= std::chrono::milliseconds(7500) && ntdll != nullptr &&
        GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        // Known: wine's WinHTTP does not apply the receive time-out to the TLS handshake; the call
        // ends only when the server closes the connection.
        GTEST_SKIP() << "wine ignores WinHttpSetTimeouts during the TLS handshake";
    }
    EXPECT_GE(elapsed, std::chrono::milliseconds(3000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(7500));  // one phase limit, with room for a slow machine
}

}  // namespace
}  // namespace vantorelium::launcher
