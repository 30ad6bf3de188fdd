#!/usr/bin/env bash
# Signs Windows programs in place with an Authenticode signature (SHA-256),
# with Debian's osslsigncode, so that Windows names their publisher where it
# asks for administrator rights. Run after building, before publishing:
#   bash tools/windows/sign.sh --cert CERT.pem --key KEY.pem [--timestamp URL] \
#       build-windows/code/install/update/updater.exe build-windows/code/install/uninstall/uninstall.exe
# The usage message below tells every option.
#
# Before anything is signed it refuses, and changes no file, a certificate
# that is not for code signing, one that has expired or is not yet valid, and
# a key that is not the certificate's. Each file is signed into a folder
# beside it and moved into place only once its signature is made, so a
# failed signing leaves the file as it was.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"

usage() {
    cat <<'USAGE'
usage: sign.sh KEY [--timestamp URL]... [--name TEXT] [--url URL] FILE...

KEY is one of:
  --cert CERT.pem --key KEY.pem
        the certificate (the signing one first, then its intermediates,
        which go into the signature) and its private key in PEM
  --pkcs12 FILE.p12
        the certificate, its chain and its key in one PKCS#12 file
  --cert CERT.pem --pkcs11-module MODULE.so --pkcs11-key-uri URI
        a key that stays on a hardware token, reached through the token's
        PKCS#11 module; URI names the private key (pkcs11:token=...;object=...)
  --password-file FILE
        the password of the PKCS#12 file or of an encrypted KEY.pem, or the
        token's PIN, on the file's first line

  --timestamp URL   an RFC 3161 time stamp from that server (the certificate
                    authority's); the signature then stays valid after the
                    certificate expires. More than one is tried in turn.
  --name TEXT       the program's name in the signature
  --url URL         the publisher's web address in the signature
  -h, --help        this message

Each FILE is signed in place; a file that is signed already is signed anew.
USAGE
}

fail() {
    echo "sign.sh: $*" >&2
    exit 1
}
misuse() {
    echo "sign.sh: $*" >&2
    usage >&2
    exit 2
}

cert="" key="" pkcs12="" password_file="" module="" key_uri="" name="" url=""
timestamps=() files=()
while [ $# -gt 0 ]; do
    case "$1" in
        -h | --help) usage; exit 0 ;;
        --cert | --key | --pkcs12 | --password-file | --pkcs11-module | --pkcs11-key-uri | --timestamp | --name | --url)
            [ $# -ge 2 ] || misuse "$1 needs a value"
            case "$1" in
                --cert) cert="$2" ;;
                --key) key="$2" ;;
                --pkcs12) pkcs12="$2" ;;
                --password-file) password_file="$2" ;;
                --pkcs11-module) module="$2" ;;
                --pkcs11-key-uri) key_uri="$2" ;;
                --timestamp) timestamps+=("$2") ;;
                --name) name="$2" ;;
                --url) url="$2" ;;
            esac
            shift 2 ;;
        --) shift; files+=("$@"); break ;;
        -*) misuse "unknown option $1" ;;
        *) files+=("$1"); shift ;;
    esac
done

# Which key: exactly one of the three.
routes=0
[ -n "$key" ] && routes=$((routes + 1))
[ -n "$pkcs12" ] && routes=$((routes + 1))
[ -n "$key_uri$module" ] && routes=$((routes + 1))
[ "$routes" -eq 1 ] || misuse "give one key: --key, --pkcs12, or --pkcs11-module with --pkcs11-key-uri"
if [ -n "$pkcs12" ]; then
    [ -z "$cert" ] || misuse "--pkcs12 holds the certificate: no --cert with it"
else
    [ -n "$cert" ] || misuse "--cert is needed with --key and with a token"
fi
if [ -n "$key_uri$module" ] && { [ -z "$key_uri" ] || [ -z "$module" ]; }; then
    misuse "a token needs both --pkcs11-module and --pkcs11-key-uri"
fi
[ ${#files[@]} -gt 0 ] || misuse "no file to sign"

command -v osslsigncode >/dev/null || fail "osslsigncode is missing: bash $top/tools/setup.sh osslsigncode"
command -v openssl >/dev/null || fail "openssl is missing: bash $top/tools/setup.sh openssl"
for file in "$cert" "$key" "$pkcs12" "$password_file" "$module"; do
    [ -z "$file" ] || [ -r "$file" ] || fail "cannot read $file"
done
for file in "${files[@]}"; do
    { [ -f "$file" ] && [ -w "$file" ] && [ -w "$(dirname "$file")" ]; } \
        || fail "$file is not a file that can be signed here (it and its folder must be writable)"
    [ "$(head -c 2 "$file")" = MZ ] || fail "$file is not a Windows program"
done

work="$(mktemp -d)"
beside=""
# shellcheck disable=SC2317 # run by the trap
cleanup() { rm -rf "$work" ${beside:+"$beside"}; }
trap cleanup EXIT

passin=()
[ -z "$password_file" ] || passin=(-passin "file:$password_file")

# The signing certificate: the first of CERT.pem, or the PKCS#12 file's own.
pkcs12_read() { # openssl pkcs12 with the password, in OpenSSL's legacy mode for an older file
    openssl pkcs12 -in "$pkcs12" "${passin[@]}" "$@" 2>/dev/null \
        || openssl pkcs12 -legacy -in "$pkcs12" "${passin[@]}" "$@" 2>/dev/null
}
if [ -n "$pkcs12" ]; then
    pkcs12_read -clcerts -nokeys -out "$work/leaf.pem" || fail "cannot read $pkcs12 (is the password right?)"
else
    openssl x509 -in "$cert" -out "$work/leaf.pem" 2>/dev/null || fail "no certificate in $cert"
fi
leaf="$work/leaf.pem"
subject="$(openssl x509 -in "$leaf" -noout -subject -nameopt oneline)"

# For code signing, and valid now.
openssl x509 -in "$leaf" -noout -ext extendedKeyUsage 2>/dev/null | grep -q "Code Signing" \
    || fail "the certificate is not for code signing (its extended key usage lacks codeSigning): $subject"
openssl x509 -in "$leaf" -noout -checkend 0 >/dev/null \
    || fail "the certificate has expired ($(openssl x509 -in "$leaf" -noout -enddate)): $subject"
not_before="$(openssl x509 -in "$leaf" -noout -startdate)"
[ "$(date -u -d "${not_before#notBefore=}" +%s)" -le "$(date -u +%s)" ] \
    || fail "the certificate is not valid yet ($not_before): $subject"

# The key is the certificate's: the same public key.
openssl x509 -in "$leaf" -noout -pubkey > "$work/certificate.pub"
if [ -n "$key" ]; then
    openssl pkey -in "$key" "${passin[@]}" -pubout -out "$work/key.pub" 2>/dev/null \
        || fail "cannot read the key in $key (is the password right?)"
elif [ -n "$pkcs12" ]; then
    pkcs12_read -nocerts -nodes | openssl pkey -pubout -out "$work/key.pub" 2>/dev/null \
        || fail "no key in $pkcs12"
else
    # The token through OpenSSL's pkcs11 engine, told which module to load.
    engines="$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')"
    [ -f "$engines/pkcs11.so" ] \
        || fail "OpenSSL's pkcs11 engine is missing: bash $top/tools/setup.sh libengine-pkcs11-openssl"
    printf '%s\n' 'openssl_conf = init' '[init]' 'engines = engines' '[engines]' 'pkcs11 = pkcs11' '[pkcs11]' \
        'engine_id = pkcs11' "MODULE_PATH = $module" > "$work/openssl.cnf"
    # (A subshell: libp11 may crash on its way out after a wrong PIN, which the shell would report.)
    (OPENSSL_CONF="$work/openssl.cnf" openssl pkey -engine pkcs11 -inform ENGINE -in "$key_uri" "${passin[@]}" \
        -pubout -out "$work/key.pub" || exit 1) >/dev/null 2>&1 \
        || fail "cannot reach the key $key_uri through $module (is the PIN right?)"
fi
cmp -s "$work/certificate.pub" "$work/key.pub" || fail "the key is not the certificate's: $subject"

signing=(sign -h sha256)
if [ -n "$key" ]; then
    signing+=(-certs "$cert" -key "$key")
elif [ -n "$pkcs12" ]; then
    signing+=(-pkcs12 "$pkcs12")
else
    # osslsigncode loads OpenSSL's pkcs11 engine by itself and gives it the module.
    signing+=(-pkcs11module "$module" -certs "$cert" -key "$key_uri")
fi
[ -z "$password_file" ] || signing+=(-readpass "$password_file")
[ -z "$name" ] || signing+=(-n "$name")
[ -z "$url" ] || signing+=(-i "$url")
for address in "${timestamps[@]}"; do
    signing+=(-ts "$address")
done

for file in "${files[@]}"; do
    # Beside the file, so the signed one takes its place in one rename.
    beside="$(mktemp -d "$(dirname "$file")/.signing.XXXXXX")"
    signed="$beside/$(basename "$file")"
    if ! osslsigncode "${signing[@]}" -in "$file" -out "$signed" > "$work/osslsigncode.log" 2>&1 </dev/null; then
        cat "$work/osslsigncode.log" >&2
        rm -rf "$beside"
        fail "signing $file failed; it is left as it was"
    fi
    chmod --reference="$file" "$signed"
    mv -f "$signed" "$file"
    rmdir "$beside"
    beside=""
    echo "signed: $file"
done
