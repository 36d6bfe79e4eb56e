#!/usr/bin/env bash
# Download batch against curl and aria2c: generated trees served by nginx on
# 127.0.0.1 over http and over https (a throw-away CA; HTTP/2 offered by
# ALPN, so the https rows show curl both ways: as it chooses, h2, and with
# --http1.1), each fetched into an empty folder with 10 concurrent
# transfers, tools interleaved round by round; and the small tree from a
# faulty server that cuts one request in twenty part way, against curl with
# --retry 3. Every tool runs pinned to the same cores and the servers to
# two others (scripts/lib/bench-cores.sh; TF_BENCH_CORES=all for none).
# Reports the median of TF_BENCH_ROUNDS rounds: files/s, MB/s and CPU
# seconds (user + system) per GB, and the files whole after one run (the
# least of the rounds); ratios are taken within each round, then their
# median.
#
#   scripts/bench download                # both trees, 5 rounds
#   TF_BENCH_ROUNDS=7 TF_BENCH_TREES=small scripts/bench download
#   TF_BENCH_FAULTY=no scripts/bench download   # without the faulty server
#   TF_BENCH_SCENES=resume scripts/bench download  # only the rows below
#
# Then, through the tallyforge binary (`upd`): the update interrupted at
# 50% of the bytes (Ctrl+C) and run again, with the bytes the server sent
# in both runs, beside curl (--parallel, `-C -` for the rerun) and aria2c
# (`-c`); and what recording the progress costs, beside the build before it
# (TF_BENCH_OLD, default /work/baseline/build/release/tallyforge): the
# 20,000-file download into an empty folder, and an update of a
# 1,000,000-entry list where 1% changed (10,000 files fetched).
#
# tallyforge runs through bench/download_bench (ProcessDownloads with
# content verification on). Trees are generated once and kept under
# $TF_BENCH_DIR/download (default /tmp/tallyforge-bench/download);
# TF_BENCH_BUILD is the build dir (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/lib/nginx.sh
source scripts/lib/bench-cores.sh
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  $(bench_cores_text)  servers: ${SERVER_PIN[*]:-unpinned}"

ROUNDS=${TF_BENCH_ROUNDS:-5}
TREES=${TF_BENCH_TREES:-"small mixed"}
WORKERS=10
BUILD_DIR=${TF_BENCH_BUILD:-build/release}
DRIVER="$BUILD_DIR/bench/download_bench"
# The same driver built with -DTALLYFORGE_DOWNLOAD_HTTP2=ON (made here in
# its own build dir unless TF_BENCH_H2=no): the https rows show HTTP/2
# beside the default HTTP/1.1.
H2_BUILD=${TF_BENCH_H2_BUILD:-build/bench-http2}
if [ "${TF_BENCH_H2:-yes}" = yes ]; then
  cmake -S . -B "$H2_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
    -DTALLYFORGE_DOWNLOAD_HTTP2=ON -DTALLYFORGE_TESTS=OFF >/dev/null
  cmake --build "$H2_BUILD" --target download_bench -j4 >/dev/null
  H2_DRIVER="$H2_BUILD/bench/download_bench"
fi
DATA=${TF_BENCH_DIR:+$TF_BENCH_DIR/download}
DATA=${DATA:-/tmp/tallyforge-bench/download}
[ -x "$DRIVER" ] || { echo "missing $DRIVER (build the release preset first)" >&2; exit 1; }

mkdir -p "$DATA"
WORK=$(mktemp -d /tmp/tallyforge-bench-download.XXXXXX)
cleanup() {
  nginx_stop
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# Trees: "small" = 20,000 files of 1-16 KiB in 200 directories; "mixed" =
# about 2 GiB from 1 KiB to 64 MiB, most bytes in the large files. Each has
# <tree>.keys (one key per line, shuffled) and <tree>.expected
# ("key<TAB>md5<TAB>size").
python3 - "$DATA" $TREES <<'EOF'
import hashlib, os, random, sys
data = sys.argv[1]
for kind in sys.argv[2:]:
    root = os.path.join(data, kind)
    if os.path.exists(root + ".expected"):
        continue
    rnd = random.Random(7)
    files = []
    if kind == "small":
        for i in range(20000):
            files.append((f"d{i % 200:03d}/f{i:05d}.bin", rnd.randint(1024, 16384)))
    elif kind == "mixed":
        for i in range(1000): files.append((f"small/s{i:04d}.bin", rnd.randint(1024, 65536)))
        for i in range(200): files.append((f"mid/m{i:03d}.bin", rnd.randint(256 << 10, 2 << 20)))
        for i in range(40): files.append((f"big/b{i:02d}.bin", rnd.randint(8 << 20, 16 << 20)))
        for i in range(20): files.append((f"huge/h{i:02d}.bin", 64 << 20))
    else:
        sys.exit(f"unknown tree {kind}")
    rnd.shuffle(files)
    print(f"generating {kind} tree in {root}", file=sys.stderr)
    with open(root + ".keys.tmp", "w") as keys, open(root + ".expected.tmp", "w") as exp:
        for key, size in files:
            path = os.path.join(root, key)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            body = rnd.randbytes(size)
            with open(path, "wb") as f:
                f.write(body)
            keys.write(key + "\n")
            exp.write(f"{key}\t{hashlib.md5(body).hexdigest()}\t{size}\n")
    os.rename(root + ".keys.tmp", root + ".keys")
    os.rename(root + ".expected.tmp", root + ".expected")
EOF

# A throw-away CA for the https rows: nginx presents its certificate, the
# tools trust it (tallyforge through CURL_CA_BUNDLE, as curl users do).
scripts/lib/throwaway-ca.sh "$WORK/ca"
export NGINX_TLS_CERTS="$WORK/ca"
# Every answer's body bytes, one number a line: what a run fetched.
export NGINX_ACCESS_LOG='$body_bytes_sent'
ACCESS="$WORK/nginx/access.log"
NGINX_PIN=(${SERVER_PIN[@]+"${SERVER_PIN[@]}"})
nginx_start "$WORK/nginx" "$DATA" "worker_processes $SERVER_NCORES;" \
  "sendfile on; tcp_nopush on; keepalive_requests 1000000;"

# The faulty server: one request in twenty cut off part way.
FAULTY_PID=""
FAULTY_URL=""
start_faulty() {
  ${SERVER_PIN[@]+"${SERVER_PIN[@]}"} "$BUILD_DIR/bench/faulty_server" "$DATA/small" 20 >"$WORK/faulty.port" &
  FAULTY_PID=$!
  local _
  for _ in $(seq 1 50); do
    if [ -s "$WORK/faulty.port" ]; then
      FAULTY_URL=http://127.0.0.1:$(cat "$WORK/faulty.port")
      return 0
    fi
    sleep 0.1
  done
  echo "faulty server did not start" >&2
  return 1
}
stop_faulty() {
  if [ -n "$FAULTY_PID" ] && kill -0 "$FAULTY_PID" 2>/dev/null; then
    kill "$FAULTY_PID" 2>/dev/null || true
    wait "$FAULTY_PID" 2>/dev/null || true
  fi
  FAULTY_PID=""
}
trap 'stop_faulty; cleanup' EXIT INT TERM

# Where a scene serves a tree: http and https from nginx, the faulty
# server (which serves the small tree at its root).
base_of() {
  case $1 in
    http) echo "$NGINX_URL/$2" ;;
    https) echo "$NGINX_TLS_URL/$2" ;;
    faulty) echo "$FAULTY_URL" ;;
  esac
}

# How many files under $WORK/out match the tree's list.
complete_files() {
  python3 - "$WORK/out" "$DATA/$1.expected" <<'PY'
import hashlib, os, sys
out, expected = sys.argv[1], sys.argv[2]
ok = 0
for line in open(expected):
    key, md5, size = line.rstrip("\n").split("\t")
    try:
        with open(os.path.join(out, key), "rb") as f:
            ok += hashlib.md5(f.read()).hexdigest() == md5
    except OSError:
        pass
print(ok)
PY
}

# One timed run: "<wall> <user> <sys> <complete files>" appended to
# $WORK/times/<tree>-<scene>-<tool>. Outside the faulty scene every file
# must arrive whole.
run_timed() {
  local tree=$1 scene=$2 tool=$3 out="$WORK/out" base list="$WORK/$1-$2"
  base=$(base_of "$scene" "$tree")
  rm -rf "$out" && mkdir -p "$out"
  sync  # the previous round's writeback stays out of this one
  local cmd
  case $tool in
    tallyforge) cmd=(env CURL_CA_BUNDLE="$WORK/ca/ca.pem" "$DRIVER" "$base" "$DATA/$tree.keys" "$out" "$WORKERS" "$DATA/$tree.expected") ;;
    tallyforge-P) cmd=(env CURL_CA_BUNDLE="$WORK/ca/ca.pem" "$DRIVER" "$base" "$DATA/$tree.keys" "$out" "$WORKERS" "$DATA/$tree.expected" -P) ;;
    tallyforge-h2) cmd=(env CURL_CA_BUNDLE="$WORK/ca/ca.pem" "$H2_DRIVER" "$base" "$DATA/$tree.keys" "$out" "$WORKERS" "$DATA/$tree.expected") ;;
    curl) cmd=(curl --parallel --parallel-max "$WORKERS" --no-progress-meter --create-dirs --cacert "$WORK/ca/ca.pem" -K "$list.curl") ;;
    curl-h1) cmd=(curl --http1.1 --parallel --parallel-max "$WORKERS" --no-progress-meter --create-dirs --cacert "$WORK/ca/ca.pem" -K "$list.curl") ;;
    curl-retry) cmd=(curl --parallel --parallel-max "$WORKERS" --retry 3 --no-progress-meter --create-dirs -K "$list.curl") ;;
    aria2c) cmd=(aria2c -j "$WORKERS" --auto-save-interval=0 --file-allocation=none -q -d "$out" -i "$list.aria2") ;;
  esac
  mkdir -p "$WORK/times"
  local failed=0 got
  /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" ${BENCH_PIN[@]+"${BENCH_PIN[@]}"} "${cmd[@]}" >/dev/null 2>"$WORK/tool.err" || failed=1
  got=$(complete_files "$tree")
  echo "$(tail -1 "$WORK/time.txt") $got" >> "$WORK/times/$tree-$scene-$tool"
  if [ "$scene" != faulty ] && { [ $failed -ne 0 ] || [ "$got" -ne "$(wc -l < "$DATA/$tree.keys")" ]; }; then
    echo "$tool over $scene left $got whole files for $tree:" >&2
    head -5 "$WORK/tool.err" >&2
    exit 1
  fi
}

# Scenes and their tools: http against curl and aria2c (and tallyforge
# with the progress line beside the row without), https against curl
# (HTTP/2 by ALPN, multiplexed), the faulty server (small tree) against
# curl with retries.
FAULTY=${TF_BENCH_FAULTY:-yes}
SCENES=${TF_BENCH_SCENES:-all}
[ "$FAULTY" = yes ] && [ "$SCENES" = all ] && start_faulty
for tree in $TREES; do
  [ "$SCENES" = all ] || continue
  scenes="http https"
  [ "$tree" = small ] && [ "$FAULTY" = yes ] && scenes="$scenes faulty"
  for scene in $scenes; do
    base=$(base_of "$scene" "$tree")
    awk -v base="$base" -v out="$WORK/out" \
      '{ printf "url = \"%s/%s\"\noutput = \"%s/%s\"\n", base, $0, out, $0 }' \
      "$DATA/$tree.keys" > "$WORK/$tree-$scene.curl"
    awk -v base="$base" '{ printf "%s/%s\n  out=%s\n", base, $0, $0 }' \
      "$DATA/$tree.keys" > "$WORK/$tree-$scene.aria2"
  done
  for round in $(seq "$ROUNDS"); do
    for scene in $scenes; do
      case $scene in
        http) tools="tallyforge tallyforge-P curl aria2c" ;;
        https) tools="tallyforge ${H2_DRIVER:+tallyforge-h2} curl curl-h1" ;;
        faulty) tools="tallyforge curl-retry" ;;
      esac
      for tool in $tools; do run_timed "$tree" "$scene" "$tool"; done
    done
    echo "  $tree round $round done" >&2
  done
done

echo "$(bench_cores_text)  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$SCENES" = all ]; then
python3 - "$WORK/times" "$DATA" $TREES <<'EOF'
import os, statistics, sys
times, data = sys.argv[1], sys.argv[2]
print("| tree | scene | tool | files/s | MB/s | CPU s/GB | wall s (median) | whole files (least) |")
print("|---|---|---|---:|---:|---:|---:|---:|")
scenes = (("http", ("curl", "aria2c")), ("https", ("curl", "curl-h1")), ("faulty", ("curl-retry",)))
for tree in sys.argv[3:]:
    sizes = [int(l.split("\t")[2]) for l in open(os.path.join(data, tree + ".expected"))]
    files, total = len(sizes), sum(sizes)
    for scene, peers in scenes:
        walls = {}
        for tool in ("tallyforge", "tallyforge-P", "tallyforge-h2") + peers:
            path = os.path.join(times, f"{tree}-{scene}-{tool}")
            if not os.path.exists(path):
                continue
            rows = [list(map(float, l.split())) for l in open(path)]
            wall = statistics.median(r[0] for r in rows)
            cpu = statistics.median(r[1] + r[2] for r in rows)
            walls[tool] = [r[0] for r in rows]
            print(f"| {tree} | {scene} | {tool} | {files / wall:,.0f} | {total / wall / 1e6:,.0f} | "
                  f"{cpu / (total / 1e9):.2f} | {wall:.2f} | {int(min(r[3] for r in rows)):,} of {files:,} |")
        # Within each round (the tools ran one after the other), then the
        # median over the rounds.
        if "tallyforge" in walls and "tallyforge-P" in walls:
            cost = statistics.median(s / p for s, p in zip(walls["tallyforge-P"], walls["tallyforge"]))
            print(f"| {tree} | {scene} | tallyforge -P / without | {cost:.3f} | | | | |")
        for ours in ("tallyforge", "tallyforge-h2"):
            for peer in peers:
                if ours in walls and peer in walls:
                    ratio = statistics.median(p / o for p, o in zip(walls[peer], walls[ours]))
                    print(f"| {tree} | {scene} | {ours} vs {peer} | {ratio:.2f}x | | | | |")
EOF
fi

# --- Interrupted and resumed, and the cost of recording progress ---

OLD=${TF_BENCH_OLD:-/work/baseline/build/release/tallyforge}
NEW="$BUILD_DIR/tallyforge"

served_bytes() {  # what nginx sent since the log was emptied
  sleep 0.5  # answers cut by an interruption are logged once their connection closes
  awk '{ n += $1 } END { print n + 0 }' "$ACCESS"
}

# The server list of a tree, built once.
tree_list() {
  local tree=$1 list="$WORK/$1.nfo"
  [ -s "$list" ] || "$NEW" -c bld -f "$DATA/$tree" -o "$list" >/dev/null
  echo "$list"
}

# Starts one tool on the tree into $WORK/out; $2 = first|again.
start_tool() {
  local tool=$1 pass=$2 tree=$3 base="$NGINX_URL/$3"
  case $tool in
    tallyforge) "$NEW" -c upd -a "$WORK/resume-local.nfo" -b "$(tree_list "$tree")" -f "$WORK/out" \
                  -u "$base" -w "$WORKERS" ;;
    curl) if [ "$pass" = first ]; then
            curl --parallel --parallel-max "$WORKERS" --no-progress-meter --create-dirs -K "$WORK/$tree-http.curl"
          else
            curl --parallel --parallel-max "$WORKERS" --no-progress-meter --create-dirs -C - -K "$WORK/$tree-http.curl"
          fi ;;
    aria2c) aria2c -j "$WORKERS" --file-allocation=none -q -c -d "$WORK/out" -i "$WORK/$tree-http.aria2" ;;
  esac
}

resume_row() {
  local tree=$1 tool=$2 total pid first second whole
  total=$(awk -F'\t' '{ n += $3 } END { print n }' "$DATA/$tree.expected")
  rm -rf "$WORK/out" "$WORK/resume-local.nfo" "$WORK/resume-local.nfo.progress"
  mkdir -p "$WORK/out"
  sync
  : >"$ACCESS"
  start_tool "$tool" first "$tree" >/dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    [ "$(du -sb "$WORK/out" | cut -f1)" -ge $((total / 2)) ] && break
    sleep 0.02
  done
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  first=$(served_bytes)
  : >"$ACCESS"
  start_tool "$tool" again "$tree" >/dev/null 2>&1 || true
  second=$(served_bytes)
  whole=$(complete_files "$tree")
  echo "| $tree | $tool | $((first / 1000000)) | $((second / 1000000)) | $(((first + second) / 1000000)) | $((total / 1000000)) | $(python3 -c "print(f'{($first + $second) / $total:.3f}')") | $whole of $(wc -l <"$DATA/$tree.expected") |"
}

# A 1,000,000-entry list pair: 10,000 keys of the small tree, changed in
# the local list, and 990,000 unchanged keys that name no file.
make_million_lists() {
  [ -s "$WORK/m-server.nfo" ] && return
  python3 - "$DATA/small.expected" "$WORK/m-server.nfo" "$WORK/m-local.nfo" <<'PY'
import random, sys, zlib
expected, server_path, local_path = sys.argv[1:4]
def uvar(v):
    if v < 128: return bytes([v])
    b = v.to_bytes((v.bit_length() + 7) // 8, "big")
    return bytes([256 - len(b)]) + b
def svar(v): return uvar(2 * v if v >= 0 else 2 * (-v - 1) + 1)
def text(t): return uvar(len(t)) + t
head = [bytes.fromhex("FF8304010 2FF8400010C01FF820000".replace(" ", "")),
        bytes.fromhex("FF8103010 2FF820001020104486173680 10C000104 53697A650104000000".replace(" ", ""))]
def save(entries, path):
    body = bytearray(svar(66) + b"\x00" + uvar(len(entries)))
    for key, md5, size in entries:
        body += text(key) + b"\x01" + text(md5) + b"\x01" + svar(size) + b"\x00"
    stream = b"".join(uvar(len(m)) + m for m in head) + uvar(len(body)) + bytes(body)
    open(path, "wb").write(zlib.compress(stream, 6))
rnd = random.Random(3)
real = [l.rstrip("\n").split("\t") for l in open(expected)][:10000]
fake = [(f"x{i % 1000:03d}/y{i:07d}.dat".encode(), ("%032x" % rnd.getrandbits(128)).encode(), rnd.randint(1, 1 << 30)) for i in range(990000)]
server = [(k.encode(), m.encode(), int(s)) for k, m, s in real] + fake
local = [(k.encode(), ("%032x" % rnd.getrandbits(128)).encode(), int(s)) for k, m, s in real] + fake
save(server, server_path)
save(local, local_path)
PY
}

overhead_run() {  # <binary> <row>: one timed run, wall seconds appended
  local bin=$1 row=$2
  rm -rf "$WORK/out" "$WORK/o-local.nfo" "$WORK/o-local.nfo.progress"
  case $row in
    download) ;;
    million) cp "$WORK/m-local.nfo" "$WORK/o-local.nfo"; mkdir -p "$WORK/out" ;;
  esac
  local list
  [ "$row" = download ] && list=$(tree_list small) || list="$WORK/m-server.nfo"
  sync
  /usr/bin/time -f "%e" -o "$WORK/time.txt" "$bin" -c upd -a "$WORK/o-local.nfo" -b "$list" \
    -f "$WORK/out" -u "$NGINX_URL/small" -w "$WORKERS" >/dev/null 2>&1 || true
  [ "$(complete_files small)" -ge 10000 ] || { echo "$bin left files missing in $row" >&2; exit 1; }
  tail -1 "$WORK/time.txt" >> "$WORK/times/overhead-$row-$(basename "$(dirname "$(dirname "$bin")")")-$3"
}

if [ -x "$OLD" ]; then
  mkdir -p "$WORK/times"
  make_million_lists
  for round in $(seq "$ROUNDS"); do
    for row in download million; do
      overhead_run "$OLD" "$row" old
      overhead_run "$NEW" "$row" new
    done
    echo "  overhead round $round done" >&2
  done
  python3 - "$WORK/times" <<'PY'
import glob, os, statistics, sys
print("| row | old build s (median) | this build s (median) | this / old |")
print("|---|---:|---:|---:|")
for row, name in (("download", "20,000 files into an empty folder"), ("million", "1,000,000-entry list, 1% changed")):
    med = {}
    for which in ("old", "new"):
        paths = glob.glob(os.path.join(sys.argv[1], f"overhead-{row}-*-{which}"))
        vals = [float(l) for p in paths for l in open(p)]
        med[which] = statistics.median(vals)
    print(f"| {name} | {med['old']:.2f} | {med['new']:.2f} | {med['new'] / med['old']:.3f} |")
PY
fi

echo "| tree | tool | MB first run (to 50%) | MB rerun | MB both | MB of the tree | both / tree | whole files after |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for tree in $TREES; do
  # the peers' lists for this tree (made above only with all scenes)
  awk -v base="$NGINX_URL/$tree" -v out="$WORK/out" \
    '{ printf "url = \"%s/%s\"\noutput = \"%s/%s\"\n", base, $0, out, $0 }' "$DATA/$tree.keys" > "$WORK/$tree-http.curl"
  awk -v base="$NGINX_URL/$tree" '{ printf "%s/%s\n  out=%s\n", base, $0, $0 }' "$DATA/$tree.keys" > "$WORK/$tree-http.aria2"
  for tool in tallyforge curl aria2c; do resume_row "$tree" "$tool"; done
done
