#!/usr/bin/env bash
# The launcher's Windows transport under wine against a local HTTPS server: a test authority and a
# certificate for "localhost" made here, Python's HTTP server over TLS serving a folder laid out
# like the image host, and a probe that trusts the authority for the run and downloads catalogue
# paths.
#
#   bash scripts/windows-winhttp-check.sh BUILD_DIR
set -uo pipefail

BUILD_DIR="$(realpath "$1")"
WINE="${VANTORELIUM_WINE:-/usr/lib/wine/wine64}"
export WINEPREFIX="$BUILD_DIR/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WORK="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "windows-winhttp-check: $1"
  exit 1
}

cd "$WORK" || fail "no work folder"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vantorelium test authority" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1 || fail "cannot make the authority"
openssl x509 -in ca.pem -outform DER -out ca.der || fail "cannot convert the authority"
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr >/dev/null 2>&1 ||
  fail "cannot make the server key"
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
  -out server.pem >/dev/null 2>&1 || fail "cannot sign the server certificate"

# The catalogue's first thumbnail at exactly 2 MiB, its second one byte over, the second full
# image well under 24 MiB, the fourth thumbnail as text, the fifth a folder (the server answers
# with a redirect to a JPEG-looking index); the third is missing.
mkdir -p www/thumb www/grid www/thumb/73409adc3b4c8657c1f644cbb40309d2.jpg
python3 - <<'PY' || fail "cannot write the served files"
def picture(signature, size, name):
    with open(name, "wb") as f:
        f.write(signature + bytes(size - len(signature)))
picture(b"\xff\xd8\xff", 2097152, "www/thumb/5ee361b42683e661d6187cb6740daf41.jpg")
picture(b"\xff\xd8\xff", 2097153, "www/thumb/c743289978f5477a7327ff7945abef19.jpg")
picture(b"\x89PNG\r\n\x1a\n", 2500000, "www/grid/c743289978f5477a7327ff7945abef19.png")
picture(b"\xff\xd8\xff", 1000, "www/thumb/73409adc3b4c8657c1f644cbb40309d2.jpg/index.html")
with open("www/thumb/a5cafefcb26aabf4cec7777026c2c456.jpg", "w") as f:
    f.write("<html>not a picture</html>")
PY

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 - "$port" "$WORK/server.pem" "$WORK/server.key" "$WORK/www" >server.log 2>&1 <<'PY' &
import http.server, os, ssl, sys
os.chdir(sys.argv[4])
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), http.server.SimpleHTTPRequestHandler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
PY
server=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done

probe="$BUILD_DIR/winhttp_download_probe.exe"
"$WINE" "$probe" trust "Z:$WORK/ca.der" || fail "cannot trust the test authority"
output="$("$WINE" "$probe" download localhost "$port" | tr -d '\r')"
"$WINE" "$probe" forget "Z:$WORK/ca.der" || fail "cannot forget the test authority"
echo "$output"
expected="thumbnail 2097152
thumbnail-over-limit 0
full-image 2500000
missing 0
not-a-picture 0
redirect 0
other-name 0"
if [ "$output" != "$expected" ]; then
  cat server.log
  fail "downloads differ from the expected ones"
fi
echo "windows-winhttp-check: downloads as expected"
