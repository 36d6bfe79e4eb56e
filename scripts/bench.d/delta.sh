#!/usr/bin/env bash
# Delta updates of one large file against zsync and a whole download: a
# random file (1 GiB; TF_BENCH_DELTA_MIB sets the size) of which 1% changed
# in three ways, served by nginx on 127.0.0.1:
#
#   clustered   one block of 1% of the file replaced by new bytes
#   scattered   1,000 edits of 1/100,000 of the file each, spread over it
#   insertion   1% of new bytes inserted in the middle
#
# For each, the new version is published with `bld -B` (list and block
# indexes) and with zsyncmake, then a client folder holding the old version
# (and a local list of it) is brought up to date by `upd`, by zsync (the
# old file as its seed) and by curl fetching the file whole, one after the
# other in each round. Reports, from nginx's access log, the body bytes sent
# for the file and the number of requests for it (the index or .zsync file
# apart), and the median wall and CPU (user + system) seconds of
# TF_BENCH_ROUNDS rounds (default 5, as the other sections); the index
# size as % of the file; and `bld -B` beside `bld` on the new tree. Client
# CPU is set against one MD5 pass over the file (openssl dgst -md5, cache
# warm).
#
# Targets: fetched <= 2% of the file for clustered and insertion, <= 3% for
# scattered, and no more than zsync's; <= 64 requests for the file; client
# CPU <= 2x one MD5 pass; index <= 0.3% of the file.
#
# Clients run pinned to the bench cores, nginx to two others
# (scripts/lib/bench-cores.sh). Everything lives in a temporary folder under
# TF_BENCH_DIR (default /tmp) that is removed at the end; it needs about
# five times the file size on disk.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/lib/nginx.sh
source scripts/lib/bench-cores.sh
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  $(bench_cores_text)  servers: ${SERVER_PIN[*]:-unpinned}"

ROUNDS=${TF_BENCH_ROUNDS:-5}
MIB=${TF_BENCH_DELTA_MIB:-1024}
BUILD_DIR=${TF_BENCH_BUILD:-build/release}
TF=$(realpath "$BUILD_DIR/tallyforge")
[ -x "$TF" ] || { echo "missing $TF (build the release preset first)" >&2; exit 1; }
command -v zsync >/dev/null || { echo "missing zsync (scripts/bench installs it)" >&2; exit 1; }

mkdir -p "${TF_BENCH_DIR:-/tmp}"
WORK=$(mktemp -d "${TF_BENCH_DIR:-/tmp}/tallyforge-bench-delta.XXXXXX")
chmod 755 "$WORK"  # nginx's workers run as another user
cleanup() {
  nginx_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# nginx serves www/: the list, its .blocks folder, the .zsync file and the
# published folder files/. Every request is logged with its body bytes.
WWW=$WORK/www
mkdir -p "$WWW/files" "$WORK/times"
NGINX_PIN=(${SERVER_PIN[@]+"${SERVER_PIN[@]}"})
NGINX_ACCESS_LOG='$uri $status $body_bytes_sent'
nginx_start "$WORK/nginx" "$WWW" "worker_processes $SERVER_NCORES;" "sendfile on; keepalive_requests 1000000;"
ACCESS=$WORK/nginx/access.log

# The old version, its client folder and its local list.
head -c $((MIB << 20)) /dev/urandom >"$WORK/old.bin"
mkdir -p "$WORK/client"
cp "$WORK/old.bin" "$WORK/client/big.bin"
"$TF" -c bld -f "$WORK/client" -o "$WORK/old.nfo" >/dev/null

# Writes the new version of one case from the old one.
make_new() {
  python3 - "$1" "$WORK/old.bin" "$WORK/new.bin" <<'EOF'
import os, random, shutil, sys
case, old, new = sys.argv[1:]
rnd = random.Random(27)
size = os.path.getsize(old)
part = size // 100
if case == "insertion":
    with open(old, "rb") as src, open(new, "wb") as dst:
        left = size // 2
        while left:
            chunk = src.read(min(left, 1 << 20)); dst.write(chunk); left -= len(chunk)
        dst.write(rnd.randbytes(part))
        shutil.copyfileobj(src, dst, 1 << 20)
    sys.exit(0)
shutil.copyfile(old, new)
with open(new, "r+b") as f:
    if case == "clustered":
        f.seek(rnd.randrange(size - part)); f.write(rnd.randbytes(part))
    elif case == "scattered":
        edits, edit = 1000, part // 1000
        slot = size // edits  # one edit in each slot: none overlap
        for i in range(edits):
            f.seek(i * slot + rnd.randrange(slot - edit)); f.write(rnd.randbytes(edit))
    else:
        sys.exit(f"unknown case {case}")
EOF
}

# Runs one command timed and pinned; "<wall> <user> <sys>" appended to
# times/<case>-<tool>. The access log lines it caused go to $WORK/last.log.
run_timed() {
  local case=$1 tool=$2; shift 2
  local before
  sync
  before=$(wc -l <"$ACCESS")
  /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" ${BENCH_PIN[@]+"${BENCH_PIN[@]}"} "$@" >"$WORK/tool.out" 2>&1 || {
    echo "$tool failed on $case:" >&2; tail -40 "$WORK/tool.out" >&2; exit 1; }
  tail -1 "$WORK/time.txt" >>"$WORK/times/$case-$tool"
  tail -n +$((before + 1)) "$ACCESS" >"$WORK/last.log"
}

# "<bytes> <requests>" for the file, then the same for the side files
# (list, indexes, .zsync) from the last run's log lines.
fetched() {
  awk '$1 == "/files/big.bin" { fb += $3; fr++; next } { sb += $3; sr++ }
       END { printf "%d %d %d %d\n", fb, fr, sb, sr }' "$WORK/last.log"
}

check_same() {
  local want got
  want=$(md5sum <"$WORK/new.bin" | cut -d' ' -f1)
  got=$(md5sum <"$1" | cut -d' ' -f1)
  [ "$want" = "$got" ] || { echo "$2 left a wrong file on $3" >&2; exit 1; }
}

for case in clustered scattered insertion; do
  echo "  $case: making the new version" >&2
  make_new "$case"
  rm -rf "$WWW/files/big.bin" "$WWW/list.nfo" "$WWW/list.nfo.blocks" "$WWW/big.bin.zsync"
  ln "$WORK/new.bin" "$WWW/files/big.bin"
  stat -c %s "$WORK/new.bin" >"$WORK/times/$case.size"

  # Publishing: bld beside bld -B (the latter's list and indexes are served),
  # zsyncmake for the peer.
  for round in $(seq "$ROUNDS"); do
    run_timed "$case" bld "$TF" -c bld -f "$WWW/files" -o "$WORK/plain.nfo"
    run_timed "$case" bld-B "$TF" -c bld -B -f "$WWW/files" -o "$WWW/list.nfo"
  done
  run_timed "$case" zsyncmake zsyncmake -u "$NGINX_URL/files/big.bin" -o "$WWW/big.bin.zsync" "$WWW/files/big.bin"
  stat -c %s "$WWW/list.nfo.blocks/big.bin.blk" >"$WORK/times/$case.blk"
  stat -c %s "$WWW/big.bin.zsync" >"$WORK/times/$case.zsync"
  run_timed "$case" md5 openssl dgst -md5 "$WORK/new.bin"

  for round in $(seq "$ROUNDS"); do
    cp "$WORK/old.bin" "$WORK/client/big.bin"
    # The local list's companions go too: the last round's record of what
    # landed would otherwise tell this one the file is new already.
    rm -f "$WORK"/local.nfo*
    cp "$WORK/old.nfo" "$WORK/local.nfo"
    run_timed "$case" tallyforge "$TF" -c upd -f "$WORK/client" -a "$WORK/local.nfo" \
      -b "$NGINX_URL/list.nfo" -u "$NGINX_URL/files"
    fetched >"$WORK/times/$case-tallyforge.bytes"
    check_same "$WORK/client/big.bin" tallyforge "$case"

    rm -rf "$WORK/zout" && mkdir -p "$WORK/zout"
    run_timed "$case" zsync sh -c "cd '$WORK/zout' && exec zsync -q -i '$WORK/old.bin' -o big.bin '$NGINX_URL/big.bin.zsync'"
    fetched >"$WORK/times/$case-zsync.bytes"
    check_same "$WORK/zout/big.bin" zsync "$case"

    run_timed "$case" curl curl -sS -o "$WORK/zout/whole.bin" "$NGINX_URL/files/big.bin"
    fetched >"$WORK/times/$case-curl.bytes"
    check_same "$WORK/zout/whole.bin" curl "$case"
    rm -rf "$WORK/zout"
    echo "  $case round $round done" >&2
  done
  rm -f "$WORK/new.bin" "$WWW/files/big.bin"
done

echo "$(bench_cores_text)  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$WORK/times" "$ROUNDS" <<'EOF'
import os, statistics, sys
times, rounds = sys.argv[1], sys.argv[2]
def rows(name):
    return [list(map(float, l.split())) for l in open(os.path.join(times, name))]
def med(name):
    r = rows(name)
    return statistics.median(x[0] for x in r), statistics.median(x[1] + x[2] for x in r)
def one(name):
    return int(open(os.path.join(times, name)).read().split()[0])
mark = lambda ok: "yes" if ok else "NO"
print(f"medians of {rounds} rounds; % of the new file's size; CPU = user + system")
print("| case | tool | fetched MB | fetched % | requests | side files KB (requests) | wall s | CPU s | CPU / MD5 pass |")
print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
for case, limit in (("clustered", 2.0), ("scattered", 3.0), ("insertion", 2.0)):
    size = one(f"{case}.size")
    _, md5_cpu = med(f"{case}-md5")
    got = {}
    for tool in ("tallyforge", "zsync", "curl"):
        fb, fr, sb, sr = map(int, open(os.path.join(times, f"{case}-{tool}.bytes")).read().split())
        wall, cpu = med(f"{case}-{tool}")
        got[tool] = (fb, fr, cpu)
        print(f"| {case} | {tool} | {fb / 1e6:,.1f} | {100 * fb / size:.2f} | {fr} | {sb / 1e3:,.0f} ({sr}) | "
              f"{wall:.2f} | {cpu:.2f} | {cpu / md5_cpu:.2f}x |")
    fb, fr, cpu = got["tallyforge"]
    zb = got["zsync"][0]
    print(f"| {case} | tallyforge targets | <= {limit:.0f}%: {mark(100 * fb / size <= limit)} | "
          f"<= zsync ({100 * zb / size:.2f}%): {mark(fb <= zb)} | <= 64: {mark(fr <= 64)} | | | "
          f"MD5 pass {md5_cpu:.2f} s | <= 2x: {mark(cpu <= 2 * md5_cpu)} |")
print()
print("| case | index (.blk) % | target <= 0.3% | .zsync % | bld s | bld -B s | bld -B / bld | zsyncmake s |")
print("|---|---:|---|---:|---:|---:|---:|---:|")
for case in ("clustered", "scattered", "insertion"):
    size = one(f"{case}.size")
    blk, zs = one(f"{case}.blk"), one(f"{case}.zsync")
    bld, bldb, zmk = med(f"{case}-bld")[0], med(f"{case}-bld-B")[0], med(f"{case}-zsyncmake")[0]
    print(f"| {case} | {100 * blk / size:.3f} | {mark(100 * blk / size <= 0.3)} | {100 * zs / size:.3f} | "
          f"{bld:.2f} | {bldb:.2f} | {bldb / bld:.2f}x | {zmk:.2f} |")
EOF
