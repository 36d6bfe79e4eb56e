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
#   TF_BENCH_SCENES=interrupt TF_BENCH_TREES=mixed scripts/bench download
#   TF_BENCH_SCENES=overhead scripts/bench download
#
# Then, through the tallyforge binary (`upd`): the update interrupted at
# 50% of the bytes (SIGINT, as Ctrl+C, once the tool has written half the
# tree) and run again, with the bytes the server sent in both runs and
# what the cut run left on disk, beside curl (--parallel, `-C -` for the
# rerun) and aria2c (`-c`); and what recording the progress costs, beside the build before it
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

if [ "$SCENES" = all ]; then
echo "$(bench_cores_text)  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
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
# Both parts run with every scene and with TF_BENCH_SCENES=resume;
# TF_BENCH_SCENES=interrupt or =overhead runs one of them.
resume_part() { case $SCENES in all | resume | "$1") return 0 ;; esac; return 1; }

OLD=${TF_BENCH_OLD:-/work/baseline/build/release/tallyforge}
NEW="$BUILD_DIR/tallyforge"

served_bytes() {  # what nginx sent since the log was emptied
  sleep 0.5  # answers cut by an interruption are logged once their connection closes
  awk '{ n += $1 } END { print n + 0 }' "$ACCESS"
}

# Bytes in the regular files under $WORK/out: files whole or cut, partial
# files and the tools' own records alike.
bytes_on_disk() {
  python3 - "$WORK/out" <<'PY'
import os, sys
print(sum(os.lstat(os.path.join(d, f)).st_size for d, _, fs in os.walk(sys.argv[1]) for f in fs))
PY
}

# The server list of a tree, built once.
tree_list() {
  local tree=$1 list="$WORK/$1.nfo"
  [ -s "$list" ] || "$NEW" -c bld -f "$DATA/$tree" -o "$list" >/dev/null 2>&1
  echo "$list"
}

# Sets the array TOOL_CMD: one tool fetching the tree into $WORK/out;
# $2 = first|again.
tool_command() {
  local tool=$1 pass=$2 tree=$3
  case $tool in
    tallyforge) TOOL_CMD=("$NEW" -c upd -a "$WORK/resume-local.nfo" -b "$(tree_list "$tree")" -f "$WORK/out"
                          -u "$NGINX_URL/$tree" -w "$WORKERS") ;;
    curl) TOOL_CMD=(curl --parallel --parallel-max "$WORKERS" --no-progress-meter --create-dirs)
          [ "$pass" = first ] || TOOL_CMD+=(-C -)
          TOOL_CMD+=(-K "$WORK/$tree-http.curl") ;;
    aria2c) TOOL_CMD=(aria2c -j "$WORKERS" --file-allocation=none -q -c -d "$WORK/out" -i "$WORK/$tree-http.aria2") ;;
  esac
}

# One tool: the first run gets SIGINT once it has written half the tree's
# bytes (scripts/bench.d/interrupt-at.py), the second runs to the end.
# "remainder" is what the first run had not put on disk; a tool that
# continues cut files and skips whole ones needs only that in the rerun.
MISSED=0
resume_row() {
  local tree=$1 tool=$2 total files at status ondisk whole_cut first second whole
  total=$(awk -F'\t' '{ n += $3 } END { print n }' "$DATA/$tree.expected")
  files=$(wc -l <"$DATA/$tree.expected")
  rm -rf "$WORK/out" "$WORK"/resume-local.nfo*
  mkdir -p "$WORK/out"
  sync
  : >"$ACCESS"
  tool_command "$tool" first "$tree"
  read -r at status < <(${BENCH_PIN[@]+"${BENCH_PIN[@]}"} python3 scripts/bench.d/interrupt-at.py \
    $((total / 2)) "${TOOL_CMD[@]}")
  first=$(served_bytes)
  ondisk=$(bytes_on_disk)
  whole_cut=$(complete_files "$tree")
  if [ "$at" = finished ] || [ "$whole_cut" -ge "$files" ]; then
    echo "$tool on $tree: the first run ended before the signal ($at, $whole_cut of $files whole)" >&2
    MISSED=1
  fi
  : >"$ACCESS"
  tool_command "$tool" again "$tree"
  ${BENCH_PIN[@]+"${BENCH_PIN[@]}"} "${TOOL_CMD[@]}" >/dev/null 2>&1 || true
  second=$(served_bytes)
  whole=$(complete_files "$tree")
  python3 - "$tree" "$tool" "$at" "$status" "$whole_cut" "$ondisk" "$first" "$second" "$total" "$whole" "$files" <<'PY'
import sys
tree, tool, at, status = sys.argv[1:5]
whole_cut, ondisk, first, second, total, whole, files = map(int, sys.argv[5:12])
mb = lambda n: f"{n / 1e6:,.1f}"
rest = total - ondisk
print(f"| {tree} | {tool} | {mb(int(at)) if at != 'finished' else at} | {status} | {whole_cut:,} of {files:,} | "
      f"{mb(ondisk)} | {mb(first - ondisk)} | {mb(first)} | {mb(second)} | {mb(rest)} | "
      f"{second / rest if rest else float('nan'):.3f} | {(first + second) / total:.3f} | {whole:,} of {files:,} |")
PY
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

overhead_run() {  # <binary> <row> <old|new>: one timed run, wall seconds appended
  local bin=$1 row=$2 which=$3 list want
  rm -rf "$WORK/out" "$WORK"/o-local.nfo*
  case $row in
    download) list=$(tree_list small); want=20000 ;;
    million) list="$WORK/m-server.nfo"; want=10000
             cp "$WORK/m-local.nfo" "$WORK/o-local.nfo"; mkdir -p "$WORK/out" ;;
  esac
  sync
  /usr/bin/time -f "%e" -o "$WORK/time.txt" ${BENCH_PIN[@]+"${BENCH_PIN[@]}"} "$bin" -c upd \
    -a "$WORK/o-local.nfo" -b "$list" -f "$WORK/out" -u "$NGINX_URL/small" -w "$WORKERS" >/dev/null 2>&1 || true
  [ "$(complete_files small)" -ge "$want" ] || { echo "$bin left files missing in $row" >&2; exit 1; }
  tail -1 "$WORK/time.txt" >> "$WORK/times/overhead-$row-$which"
}

if [ "$SCENES" = overhead ] && [ ! -x "$OLD" ]; then
  echo "missing $OLD (TF_BENCH_OLD: the build before recording progress)" >&2
  exit 1
fi
if resume_part overhead && [ -x "$OLD" ]; then
  mkdir -p "$WORK/times"
  make_million_lists
  tree_list small >/dev/null
  for round in $(seq "$ROUNDS"); do
    for row in download million; do
      # Which build goes first alternates, so a drift of the machine's
      # load within a round does not favour one.
      if [ $((round % 2)) -eq 1 ]; then order="old new"; else order="new old"; fi
      for which in $order; do
        if [ "$which" = old ]; then overhead_run "$OLD" "$row" old; else overhead_run "$NEW" "$row" new; fi
      done
    done
    echo "  overhead round $round done" >&2
  done
  echo "$(bench_cores_text)  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 - "$WORK/times" "$ROUNDS" <<'PY'
import os, statistics, sys
times, rounds = sys.argv[1], sys.argv[2]
print(f"| row | old build s (median of {rounds}) | this build s (median) | this / old (median of the rounds' ratios) | rounds' ratios |")
print("|---|---:|---:|---:|---|")
for row, name in (("download", "20,000 files into an empty folder"), ("million", "1,000,000-entry list, 1% changed")):
    old = [float(l) for l in open(os.path.join(times, f"overhead-{row}-old"))]
    new = [float(l) for l in open(os.path.join(times, f"overhead-{row}-new"))]
    ratios = [n / o for n, o in zip(new, old)]
    print(f"| {name} | {statistics.median(old):.2f} | {statistics.median(new):.2f} | "
          f"{statistics.median(ratios):.3f} | {' '.join(f'{r:.3f}' for r in ratios)} |")
PY
fi

if resume_part interrupt; then
  echo "| tree | tool | MB written at SIGINT | exit | whole files after the cut run | MB on disk after it | MB in flight (sent, not on disk) | MB sent, cut run | MB sent, rerun | MB remainder (tree - on disk) | rerun / remainder | both runs / tree | whole files after the rerun |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for tree in $TREES; do
    awk -v base="$NGINX_URL/$tree" -v out="$WORK/out" \
      '{ printf "url = \"%s/%s\"\noutput = \"%s/%s\"\n", base, $0, out, $0 }' "$DATA/$tree.keys" > "$WORK/$tree-http.curl"
    awk -v base="$NGINX_URL/$tree" '{ printf "%s/%s\n  out=%s\n", base, $0, $0 }' "$DATA/$tree.keys" > "$WORK/$tree-http.aria2"
    tree_list "$tree" >/dev/null
    for tool in tallyforge curl aria2c; do resume_row "$tree" "$tool"; done
  done
  echo "$(bench_cores_text)  load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$MISSED" -eq 0 ]; then
    echo "every cut run was stopped by the signal before its tree was whole"
  else
    echo "some cut runs ended before the signal (above): their rows interrupt nothing"
    exit 1
  fi
fi
