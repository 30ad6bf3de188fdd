#!/usr/bin/env bash
# make-tls-certificates.sh DIR: makes, in DIR, what the HTTPS tests serve
# and trust, fresh for every run (nothing of it is kept in the repository):
#   ca.pem                  the tests' certificate authority, which a test trusts
#   trusted.pem/.key        for localhost and 127.0.0.1, issued by it
#   expired.pem/.key        the same, valid only in 2020
#   wrong-host.pem/.key     issued by it for another name
#   untrusted.pem/.key      for localhost, issued by an authority nobody trusts
#   certs/                  ca.pem with its hash link, as a system's folder of roots holds it
set -euo pipefail
dir="$1"
mkdir -p "$dir/certs" "$dir/db"
cd "$dir"

authority() { # NAME SUBJECT
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
authority ca "Loomi Test CA"
authority other-ca "Nobody's CA"

# openssl ca takes explicit dates, which an expired certificate needs.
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
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
CNF

leaf() { # NAME ISSUER HOST START END
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$3" \
        -addext "subjectAltName=DNS:$3$([ "$3" = localhost ] && echo ,IP:127.0.0.1)" \
        -addext extendedKeyUsage=serverAuth 2>/dev/null
    openssl ca -batch -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" -out "$1.pem" \
        -startdate "$4" -enddate "$5" -notext 2>/dev/null
}
now="$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)"
later="$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)"
leaf trusted ca localhost "$now" "$later"
leaf expired ca localhost 20200101000000Z 20201231000000Z
leaf wrong-host ca other.invalid "$now" "$later"
leaf untrusted other-ca localhost "$now" "$later"

cp ca.pem certs/
openssl rehash certs 2>/dev/null || ln -s ca.pem "certs/$(openssl x509 -hash -noout -in ca.pem).0"
