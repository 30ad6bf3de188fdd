// Asks Windows' own WinVerifyTrust, with the Authenticode policy
// (WINTRUST_ACTION_GENERIC_VERIFY_V2), whether each FILE's signature is
// trusted, without a window and without revocation checks:
//   verifytrust FILE...
// prints one line a file, "0x%08lx FILE" (0x00000000 for trusted, else the
// HRESULT, such as TRUST_E_NOSIGNATURE 0x800b0100), then the signer's subject
// as "signer: NAME" when there is one; ends with status 0 when every file is
// trusted, 1 otherwise, 2 on wrong use.

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The simple display name of the certificate that signed the file, from
// WinVerifyTrust's state, or empty when it got that far.
std::wstring signerName(HANDLE state)
{
    CRYPT_PROVIDER_DATA *data = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR *signer = data ? WTHelperGetProvSignerFromChain(data, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT *cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (!cert || !cert->pCert)
        return std::wstring();
    wchar_t name[256] = {};
    CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    return name;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    if (argc < 2) {
        std::fputs("usage: verifytrust FILE...\n", stderr);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        WINTRUST_FILE_INFO file = {};
        file.cbStruct = sizeof file;
        file.pcwszFilePath = argv[i];

        WINTRUST_DATA trust = {};
        trust.cbStruct = sizeof trust;
        trust.dwUIChoice = WTD_UI_NONE;
        trust.fdwRevocationChecks = WTD_REVOKE_NONE;
        trust.dwUnionChoice = WTD_CHOICE_FILE;
        trust.pFile = &file;
        trust.dwStateAction = WTD_STATEACTION_VERIFY;

        GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &trust);
        std::wprintf(L"0x%08lx %ls\n", static_cast<unsigned long>(result), argv[i]);
        const std::wstring signer = signerName(trust.hWVTStateData);
        if (!signer.empty())
            std::wprintf(L"signer: %ls\n", signer.c_str());

        trust.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &trust);
        if (result != ERROR_SUCCESS)
            status = 1;
    }
    return status;
}
