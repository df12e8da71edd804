// Downloads catalogue pictures through the Windows transport from a local HTTPS server whose
// authority is added to this user's trusted roots for the run (scripts/windows-winhttp-check.sh).
// A process's certificate engine reads the roots once, so trusting, downloading and forgetting the
// authority are three runs:
//
//   winhttp_download_probe trust CA.der
//   winhttp_download_probe download HOST PORT   (one line per request: "<what> <bytes>", 0 = refused)
//   winhttp_download_probe forget CA.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/artwork.h"
#include "launcher/artwork_download.h"

using namespace vantorelium::launcher;

namespace {

int change_trust(const char* file, bool trust) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    PCCERT_CONTEXT added = nullptr;
    if (roots == nullptr || der.empty() ||
        !CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
        std::fprintf(stderr, "cannot change the trust of the test authority (error %lu)\n", GetLastError());
        return 2;
    }
    if (trust) {
        CertFreeCertificateContext(added);
    } else {
        CertDeleteCertificateFromStore(added);  // frees the context too
    }
    CertCloseStore(roots, 0);
    return 0;
}

int download(const char* host, const char* port) {
    const auto transport = make_https_transport(HttpsEndpoint{host, std::atoi(port), {}});
    const auto catalogue = artwork_catalogue();
    const auto report = [](const char* what, const std::vector<uint8_t>& bytes) {
        std::printf("%s %zu\n", what, bytes.size());
    };
    report("thumbnail", download_artwork(catalogue[0].thumbnail_path, true, *transport));
    report("thumbnail-over-limit", download_artwork(catalogue[1].thumbnail_path, true, *transport));
    report("full-image", download_artwork(catalogue[1].image_path, false, *transport));
    report("missing", download_artwork(catalogue[2].thumbnail_path, true, *transport));
    report("not-a-picture", download_artwork(catalogue[3].thumbnail_path, true, *transport));
    report("redirect", download_artwork(catalogue[4].thumbnail_path, true, *transport));
    // The certificate names the host, not its address.
    const auto by_address = make_https_transport(HttpsEndpoint{"127.0.0.1", std::atoi(port), {}});
    report("other-name", download_artwork(catalogue[0].thumbnail_path, true, *by_address));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "trust" || mode == "forget") && argc == 3) {
        return change_trust(argv[2], mode == "trust");
    }
    if (mode == "download" && argc == 4) {
        return download(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: winhttp_download_probe trust|forget CA.der | download HOST PORT\n");
    return 2;
}
