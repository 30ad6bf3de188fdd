#!/usr/bin/env bash
# serve.sh --releases DIR --port N [--tls-cert FILE --tls-key FILE]
#          [--survey-upstream http://HOST:PORT]
# Serves the releases folder DIR with Debian's nginx and this folder's
# loomi.conf on 127.0.0.1:N (HTTPS with the certificate and key given), in
# the foreground, until it is ended. The survey's pages go to the upstream
# given (loomi-server, say); without one they answer 502.
#
# It writes only into a private folder of its own under $TMPDIR (the
# configuration, pid, socket and temporary files), which it removes when it
# ends; nginx's access log, one line a request in loomi-server's form, goes
# to standard output after a line "listening on http://127.0.0.1:N/" (or
# https) once nginx has bound the port; its errors go to standard error.
# Run as root, nginx's workers take the user and group that own DIR.
# NGINX names the nginx program when it is not /usr/sbin/nginx.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() {
    echo "usage: $0 --releases DIR --port N [--tls-cert FILE --tls-key FILE] [--survey-upstream http://HOST:PORT]" >&2
    exit 2
}
fail() {
    echo "serve.sh: $*" >&2
    exit 2
}

releases="" port="" cert="" key="" upstream=""
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
        --releases) releases="$2" ;;
        --port) port="$2" ;;
        --tls-cert) cert="$2" ;;
        --tls-key) key="$2" ;;
        --survey-upstream) upstream="$2" ;;
        *) usage ;;
    esac
    shift 2
done

if [ -z "$releases" ] || [ -z "$port" ]; then
    usage
fi
[ -d "$releases" ] || fail "the releases folder $releases does not exist"
releases="$(cd "$releases" && pwd -P)"
if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    fail "bad port $port (nginx cannot pick a free one: give one)"
fi
if [ -n "$cert$key" ] && { [ ! -r "$cert" ] || [ ! -r "$key" ]; }; then
    fail "--tls-cert and --tls-key go together, and name readable files"
fi
if [ -n "$cert" ]; then
    cert="$(readlink -f "$cert")" key="$(readlink -f "$key")"
fi
survey=""
if [ -n "$upstream" ]; then
    [[ "$upstream" =~ ^http://([A-Za-z0-9.:_-]+|\[[0-9A-Fa-f:]+\]):[0-9]{1,5}/?$ ]] ||
        fail "the survey upstream $upstream is not http://HOST:PORT"
    survey="${upstream#http://}"
    survey="${survey%/}"
fi
# Paths go into nginx's configuration as they are, through sed.
[[ "$releases$cert$key" != *[\;\{\}\"\'\|\&\\\$[:space:]]* ]] ||
    fail "a path holds a character that nginx's configuration would take for its own"

nginx="${NGINX:-/usr/sbin/nginx}"
[ -x "$nginx" ] || nginx="$(command -v nginx)" || fail "nginx is not installed (Debian's package nginx)"

work="$(mktemp -d "${TMPDIR:-/tmp}/loomi-nginx.XXXXXX")"
pid="" copier=""
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    [ -z "$copier" ] || wait "$copier" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# loomi.conf with this run's port, certificate, releases, socket, log and
# survey upstream in place of the vendor's.
if [ -n "$cert" ]; then
    scheme=https
    listen="listen 127.0.0.1:$port ssl;"
else
    scheme=http
    listen="listen 127.0.0.1:$port;"
fi
sed -E -e "s|^([[:space:]]*)listen 80;.*|\\1$listen|" \
    -e '/^[[:space:]]*listen (\[::\]:)?[0-9]+[ ;]/d' \
    -e "s|^([[:space:]]*ssl_certificate) .*|\\1 $cert;|" \
    -e "s|^([[:space:]]*ssl_certificate_key) .*|\\1 $key;|" \
    -e "s|^([[:space:]]*)root .*|\\1root $releases;|" \
    -e "s|^([[:space:]]*)access_log /var/log/nginx/loomi.log loomi;|\\1access_log $work/access.log loomi;|" \
    -e "s|unix:/run/nginx-loomi-paths.sock|unix:$work/paths.sock|" \
    -e "s|^([[:space:]]*)server 127.0.0.1:8080;.*|\\1server ${survey:-unix:$work/no-survey.sock};|" \
    "$here/loomi.conf" > "$work/loomi.conf"
[ -n "$cert" ] || sed -i -E '/^[[:space:]]*ssl_certificate(_key)? /d' "$work/loomi.conf"
for line in "$listen" "root $releases;" "access_log $work/access.log loomi;" "listen unix:$work/paths.sock;"; do
    grep -qF -- "$line" "$work/loomi.conf" || fail "loomi.conf no longer has the lines this script sets ($line)"
done

user=""
if [ "$(id -u)" -eq 0 ]; then
    owner="$(stat -c '%U %G' "$releases")"
    [[ "$owner" != *UNKNOWN* ]] || fail "$releases belongs to a user or group without a name, which nginx cannot run as"
    user="user $owner;"
    chmod 711 "$work" # the workers reach the socket inside
fi
cat > "$work/nginx.conf" <<CONF
$user
worker_processes 1;
pid $work/nginx.pid;
error_log stderr warn;
daemon off;
events {
    worker_connections 512;
}
http {
    access_log off;
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    include $work/loomi.conf;
}
CONF

options=(-p "$work/" -c "$work/nginx.conf")
# Where nginx takes -e (1.19.5 on), nothing is written to its built-in error log either.
if "$nginx" -h 2>&1 | grep -q -- '-e filename'; then
    options+=(-e stderr)
fi
# The access log is copied to standard output as it grows, until nginx
# has ended: nginx opens its logs by name, and /dev/stdout may not be the
# caller's to open.
: > "$work/access.log"
"$nginx" "${options[@]}" &
pid=$!
tail -n +1 -s 0.1 -f --pid="$pid" "$work/access.log" &
copier=$!

# nginx writes its pid once it has bound the port.
for _ in $(seq 200); do
    [ -s "$work/nginx.pid" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
if [ ! -s "$work/nginx.pid" ]; then
    echo "serve.sh: nginx did not start on 127.0.0.1:$port" >&2
    exit 1
fi
echo "listening on $scheme://127.0.0.1:$port/"

# nginx's status is the script's.
wait "$pid"
