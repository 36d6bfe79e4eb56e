#!/bin/sh
# Makes a throw-away certificate authority and a server certificate it
# signed for 127.0.0.1 and localhost, for TLS scenes in tests and
# benchmarks: <dir>/ca.pem (what the client trusts), <dir>/server.pem and
# <dir>/server.key (what the server presents). Valid for two days.
#   scripts/lib/throwaway-ca.sh <dir>
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
openssl req -x509 $curve -nodes -days 2 -subj "/CN=tallyforge throw-away CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req $curve -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
