#!/bin/sh
# Makes a CA and three server certificates for the local services:
#   server     signed by the CA, for 127.0.0.1 and localhost (what the launcher trusts)
#   wronghost  signed by the CA, but for another host name
#   unknownca  for 127.0.0.1, signed by a CA the launcher does not know
set -eu
dir=$1
openssl=${OPENSSL:-openssl}
mkdir -p "$dir"
cd "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

make_ca() { # name subject
  "$openssl" req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$2" \
    -keyout "$tmp/$1.key" -out "$tmp/$1.pem" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_server() { # name ca san
  "$openssl" req -newkey rsa:2048 -nodes -subj "/CN=launcher local services" \
    -keyout "$tmp/$1.key" -out "$tmp/$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$tmp/$1.ext"
  "$openssl" x509 -req -in "$tmp/$1.csr" -CA "$tmp/$2.pem" -CAkey "$tmp/$2.key" -CAcreateserial \
    -days 3650 -extfile "$tmp/$1.ext" -out "$tmp/$1.pem" 2>/dev/null
}

make_ca ca "launcher local test CA"
make_ca otherca "some other CA"
make_server server ca "IP:127.0.0.1,DNS:localhost"
make_server wronghost ca "DNS:other.invalid"
make_server unknownca otherca "IP:127.0.0.1,DNS:localhost"

for f in ca.pem server.pem server.key wronghost.pem wronghost.key unknownca.pem unknownca.key; do
  cp "$tmp/$f" "$f"
done
