// Makes a test's certificate authority trusted in a Wine prefix: adds the
// certificate in CERT.pem (PEM, or DER) to the local machine's ROOT store,
// the one Windows builds every chain to:
//   addrootca CERT.pem
// Ends with status 0 once it is there.

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: addrootca CERT.pem\n", stderr);
        return 2;
    }
    std::string text;
    FILE *in = std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "addrootca: cannot read %s\n", argv[1]);
        return 1;
    }
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        text.append(buffer, got);
    std::fclose(in);

    // PEM to DER; what is not PEM is taken as DER.
    std::vector<BYTE> der;
    DWORD size = 0;
    if (CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                             nullptr)) {
        der.resize(size);
        CryptStringToBinaryA(text.data(), DWORD(text.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                             nullptr);
        der.resize(size);
    } else {
        der.assign(text.begin(), text.end());
    }

    const HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!root) {
        std::fprintf(stderr, "addrootca: cannot open the ROOT store (error %lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(root, 0);
    if (!added) {
        std::fprintf(stderr, "addrootca: %s is not taken as a certificate (error 0x%08lx)\n", argv[1], error);
        return 1;
    }
    return 0;
}
