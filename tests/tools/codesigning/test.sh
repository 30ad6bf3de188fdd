#!/usr/bin/env bash
# The Authenticode signing of the Windows programs (tools/windows/sign.sh),
# run by CTest with a certificate authority, a token and a time-stamp server
# made for the run in a temporary folder:
#   bash test.sh
#       a small Windows program (tests/fixtures/pe): every way to give the
#       key, the time stamp, and a table of what is refused, each refusal
#       leaving the file as it was;
#   bash test.sh --programs WINDOWS_BUILD
#       the Windows build's updater.exe and uninstall.exe signed as a vendor
#       signs them, checked by osslsigncode and, under Wine, by Windows' own
#       WinVerifyTrust; status 77 (skipped) when that build is not there.
set -euo pipefail
top="$(cd "$(dirname "$0")/../../.." && pwd)"
sign="$top/tools/windows/sign.sh"

programs=""
if [ "${1:-}" = "--programs" ]; then
    programs="${LOOMI_WINDOWS_BUILD:-$2}"
    for program in code/install/update/updater.exe code/install/uninstall/uninstall.exe \
        tests/bin/helpers/verifytrust.exe tests/bin/helpers/addrootca.exe; do
        if [ ! -f "$programs/$program" ]; then
            echo "SKIP: no $program in the Windows build at $programs (bash tools/build-windows.sh builds it)"
            exit 77
        fi
    done
fi

for tool in osslsigncode openssl softhsm2-util python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash tools/setup.sh installs it)"; exit 1; }
done

work="$(mktemp -d)"
server=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    [ -z "${WINEPREFIX:-}" ] || wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

failures=0
pass() { echo "PASS $1"; }
fail() {
    echo "FAIL $1"
    failures=$((failures + 1))
}

# --- The certificates: an authority, an intermediate one below it, and what
# it issues for the vendor, valid and not.
mkdir -p db
: > db/index.txt
echo 1000 > db/serial
cat > ca.cnf <<'CNF'
[ca]
default_ca = test
[test]
database = db/index.txt
serial = db/serial
new_certs_dir = db
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
[intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
[codesigning]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[serveronly]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[nousage]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
[timestamping]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 -subj "/CN=Loomi Test Root CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
issue() { # NAME ISSUER KEY SUBJECT EXTENSIONS START END
    openssl req -new -key "$3" -out "$1.csr" -subj "/CN=$4" 2>/dev/null
    openssl ca -batch -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" -out "$1.pem" -notext \
        -extensions "$5" -startdate "$6" -enddate "$7" 2>/dev/null
}
for name in intermediate vendor other tsa; do
    openssl genrsa -out "$name.key" 2048 2>/dev/null
done
now="$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)"
later="$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)"
issue intermediate root intermediate.key "Loomi Test Intermediate CA" intermediate "$now" "$later"
issue vendor intermediate vendor.key "Loomi Test Vendor" codesigning "$now" "$later"
issue other intermediate other.key "Loomi Other Vendor" codesigning "$now" "$later"
issue expired intermediate vendor.key "Loomi Test Vendor" codesigning 20200101000000Z 20210101000000Z
issue future intermediate vendor.key "Loomi Test Vendor" codesigning "$(date -u -d '+10 days' +%Y%m%d%H%M%SZ)" "$later"
issue serveronly intermediate vendor.key "Loomi Test Vendor" serveronly "$now" "$later"
issue nousage intermediate vendor.key "Loomi Test Vendor" nousage "$now" "$later"
issue tsa root tsa.key "Loomi Test Time Stamps" timestamping "$now" "$later"
# What a vendor's CERT.pem holds: the signing certificate, then the intermediate one.
cat vendor.pem intermediate.pem > chain.pem
cat intermediate.pem vendor.pem > chain-reversed.pem
for name in expired future serveronly nousage; do
    cat "$name.pem" intermediate.pem > "$name-chain.pem"
done
printf 'correct horse battery\n' > password
printf 'wrong\n' > wrong-password
openssl pkey -in vendor.key -aes256 -passout file:password -out vendor-encrypted.key
openssl pkcs12 -export -in vendor.pem -inkey vendor.key -certfile intermediate.pem -out vendor.p12 \
    -passout file:password

# --- The token: SoftHSM's, in this folder, holding the vendor's key.
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" > softhsm2.conf
export SOFTHSM2_CONF="$work/softhsm2.conf"
printf '4711\n' > pin
printf '1234\n' > wrong-pin
softhsm2-util --init-token --free --label loomi --pin 4711 --so-pin 0815 >/dev/null
openssl pkcs8 -topk8 -nocrypt -in vendor.key -out vendor.p8
softhsm2-util --import vendor.p8 --token loomi --label vendor --id 01 --pin 4711 >/dev/null
rm vendor.p8
module=/usr/lib/softhsm/libsofthsm2.so
token_key="pkcs11:token=loomi;object=vendor;type=private"

# --- The time-stamp server, on 127.0.0.1.
echo 01 > tsa-serial
cat > tsa.cnf <<CNF
[tsa]
default_tsa = test
[test]
serial = $work/tsa-serial
signer_cert = $work/tsa.pem
certs = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4711.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
ess_cert_id_alg = sha256
CNF
python3 "$top/tests/tools/codesigning/timestamp-server.py" "$work/tsa.cnf" "$work/tsa-port" &
server=$!
for _ in $(seq 100); do
    [ -f tsa-port ] && break
    sleep 0.1
done
[ -f tsa-port ] || { echo "FAIL: the time-stamp server did not start"; exit 1; }
timestamp="http://127.0.0.1:$(cat tsa-port)"

# verified FILE: osslsigncode finds one signature, its chain up to the test
# root (the intermediate certificate comes from the signature itself) and
# the file's digest right.
verified() {
    osslsigncode verify -CAfile root.pem -in "$1" > verify.log 2>&1 \
        && grep -q "Number of verified signatures: 1" verify.log
}
# timestamped FILE: its time stamp is there, and signed by the test's time-stamp server.
timestamped() {
    osslsigncode verify -CAfile root.pem -TSA-CAfile root.pem -in "$1" > verify.log 2>&1 \
        && grep -q "Timestamp Server Signature verification: ok" verify.log
}
# flip FILE OFFSET: changes the byte at OFFSET.
flip() {
    local byte
    byte="$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')"
    printf '%b' "\\$(printf '%03o' $((byte ^ 0xff)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# leftovers: what the signing may have left beside the file.
leftovers() { find . -maxdepth 1 -name '.signing.*' | grep -q .; }

if [ -z "$programs" ]; then
    original="$top/tests/fixtures/pe/client-pe32.exe"

    # row NAME EXPECTED ARGUMENT...: signs a fresh copy of the small program;
    # EXPECTED is "signed", "timestamped", or the words of the refusal,
    # which must leave the file byte for byte as it was.
    row() {
        local name="$1" expected="$2"
        shift 2
        cp "$original" program.exe
        chmod 0751 program.exe
        local status=0
        bash "$sign" "$@" program.exe > sign.log 2>&1 < /dev/null || status=$?
        case "$expected" in
            signed | timestamped)
                if [ "$status" -ne 0 ]; then
                    fail "$name: refused ($(tail -n 1 sign.log))"
                elif ! verified program.exe; then
                    fail "$name: the signature does not verify"; cat verify.log
                elif [ "$expected" = timestamped ] && ! timestamped program.exe; then
                    fail "$name: no valid time stamp"; cat verify.log
                elif [ "$(stat -c %a program.exe)" != 751 ] || leftovers; then
                    fail "$name: mode not kept, or something left beside the file"
                else
                    pass "$name"
                fi ;;
            *)
                if [ "$status" -eq 0 ]; then
                    fail "$name: signed, not refused"
                elif ! grep -qF "$expected" sign.log; then
                    fail "$name: refused without saying \"$expected\""; cat sign.log
                elif ! cmp -s "$original" program.exe || leftovers; then
                    fail "$name: the file changed, or something was left beside it"
                else
                    pass "$name"
                fi ;;
        esac
    }

    row "certificate and key, the intermediate certificate from CERT.pem" signed --cert chain.pem --key vendor.key
    row "an encrypted key with its password file" signed \
        --cert chain.pem --key vendor-encrypted.key --password-file password
    row "an encrypted key with a wrong password" "cannot read the key" \
        --cert chain.pem --key vendor-encrypted.key --password-file wrong-password
    row "PKCS#12 with its password file" signed --pkcs12 vendor.p12 --password-file password
    row "PKCS#12 with a wrong password" "cannot read vendor.p12" --pkcs12 vendor.p12 --password-file wrong-password
    row "the key on a PKCS#11 token" signed \
        --cert chain.pem --pkcs11-module "$module" --pkcs11-key-uri "$token_key" --password-file pin
    row "the token with a wrong PIN" "cannot reach the key" \
        --cert chain.pem --pkcs11-module "$module" --pkcs11-key-uri "$token_key" --password-file wrong-pin
    row "the token's key for another certificate" "the key is not the certificate's" \
        --cert other.pem --pkcs11-module "$module" --pkcs11-key-uri "$token_key" --password-file pin
    row "a time stamp, with program name and address" timestamped \
        --cert chain.pem --key vendor.key --timestamp "$timestamp" --name "KestravaLoomi" --url "https://loomi.invalid/"
    row "a time-stamp server that does not answer" "it is left as it was" \
        --cert chain.pem --key vendor.key --timestamp "http://127.0.0.1:9"
    row "a certificate for servers only" "not for code signing" --cert serveronly-chain.pem --key vendor.key
    row "a certificate without extended key usage" "not for code signing" --cert nousage-chain.pem --key vendor.key
    row "the intermediate certificate first in CERT.pem" "not for code signing" \
        --cert chain-reversed.pem --key vendor.key
    row "an expired certificate" "has expired" --cert expired-chain.pem --key vendor.key
    row "a certificate not valid yet" "not valid yet" --cert future-chain.pem --key vendor.key
    row "a key that is not the certificate's" "the key is not the certificate's" --cert chain.pem --key other.key
    row "a token's key with a key file" "give one key" \
        --cert chain.pem --key vendor.key --pkcs11-module "$module" --pkcs11-key-uri "$token_key"
    row "no key" "give one key" --cert chain.pem

    # The key is checked before any file changes: the second file is no
    # Windows program, and the first is left unsigned.
    cp "$original" first.exe
    printf 'not a program' > second.exe
    if bash "$sign" --cert chain.pem --key vendor.key first.exe second.exe > sign.log 2>&1 \
        || ! grep -q "second.exe is not a Windows program" sign.log || ! cmp -s "$original" first.exe; then
        fail "a file that is no Windows program refuses them all"; cat sign.log
    else
        pass "a file that is no Windows program refuses them all"
    fi

    # Signed anew: one signature still, and one changed byte breaks it.
    cp "$original" twice.exe
    if bash "$sign" --cert chain.pem --key vendor.key twice.exe > sign.log 2>&1 \
        && bash "$sign" --pkcs12 vendor.p12 --password-file password twice.exe >> sign.log 2>&1 && verified twice.exe; then
        pass "a signed file signed anew"
    else
        fail "a signed file signed anew"; cat sign.log verify.log
    fi
    flip twice.exe 5000
    if verified twice.exe; then fail "one changed byte goes unnoticed"; else pass "one changed byte breaks the signature"; fi
else
    # --- The real programs, signed as a vendor signs them: both in one
    # command, the intermediate certificate included, with a time stamp.
    updater="$programs/code/install/update/updater.exe"
    uninstall="$programs/code/install/uninstall/uninstall.exe"
    helpers="$programs/tests/bin/helpers"
    cp "$updater" updater.exe
    cp "$uninstall" uninstall.exe
    cp "$updater" unsigned.exe
    cp "$updater" updater-badsignature.exe
    if bash "$sign" --cert chain.pem --key vendor.key --timestamp "$timestamp" --name KestravaLoomi \
        updater.exe uninstall.exe > sign.log 2>&1; then
        pass "both programs signed in one command"
    else
        fail "both programs signed in one command"; cat sign.log
    fi
    for program in updater uninstall; do
        if verified "$program.exe" && timestamped "$program.exe"; then
            pass "$program.exe: osslsigncode verifies its signature and time stamp"
        else
            fail "$program.exe: osslsigncode verifies its signature and time stamp"; cat verify.log
        fi
        cp "$program.exe" "$program-changed.exe"
        flip "$program-changed.exe" 5000
        if verified "$program-changed.exe"; then
            fail "$program.exe: one changed byte goes unnoticed"
        else
            pass "$program.exe: one changed byte breaks the signature"
        fi
    done
    # The signer's own signature broken: its last bytes (before the padding
    # of the certificate table) are the RSA signature, when no time stamp follows.
    bash "$sign" --cert chain.pem --key vendor.key updater-badsignature.exe > sign.log 2>&1
    flip updater-badsignature.exe $(($(stat -c %s updater-badsignature.exe) - 16))

    # --- Under Wine: Windows' own WinVerifyTrust, the Authenticode policy,
    # with the test root in the machine's root store, as a vendor's
    # authority is on Windows. Wine 8 checks that a signature is there, the
    # file's digest and the signer's signature over it, and nothing of the
    # certificates: not the chain to a trusted root (a self-signed
    # certificate, or one from an authority in no store, is trusted), not
    # the validity period (an expired certificate is trusted), not the
    # extended key usage (a certificate for servers only is trusted), and
    # not the time stamp (one whose signature is broken is trusted).
    # Revocation is not asked for. Only what it checks is asserted here.
    source "$top/tools/windows/wine-env.sh"
    wine_env "$work/home"
    bash "$top/tools/windows/wine-template.sh" "$programs/wine-template" "$helpers/tasklist.exe" "$work/prefix"
    export WINEPREFIX="$work/prefix"
    wineserver -p
    if wine "$helpers/addrootca.exe" "Z:$work/root.pem"; then
        pass "the test root in the machine's root store"
    else
        fail "the test root in the machine's root store"
    fi
    # trusts FILE EXPECTED: WinVerifyTrust's answer for FILE is EXPECTED
    # ("0x00000000" for trusted), or any but trusted for "refused".
    trusts() {
        local answer
        answer="$(wine "$helpers/verifytrust.exe" "Z:$work/$1" 2>/dev/null | tr -d '\r' || true)"
        local code="${answer%% *}"
        if [ "$2" = refused ] && [ -n "$code" ] && [ "$code" != 0x00000000 ]; then
            pass "WinVerifyTrust: $1 refused ($code)"
        elif [ "$code" = "$2" ] && { [ "$2" != 0x00000000 ] || grep -q "^signer: Loomi Test Vendor$" <<< "$answer"; }; then
            pass "WinVerifyTrust: $1 $2"
        else
            fail "WinVerifyTrust: $1 gave \"$answer\", not $2"
        fi
    }
    trusts updater.exe 0x00000000
    trusts uninstall.exe 0x00000000
    trusts unsigned.exe 0x800b0100            # TRUST_E_NOSIGNATURE
    trusts updater-changed.exe 0x80096010     # TRUST_E_BAD_DIGEST
    trusts uninstall-changed.exe 0x80096010
    trusts updater-badsignature.exe refused
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
