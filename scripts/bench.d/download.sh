#!/usr/bin/env bash
# Download batch against curl and aria2c: generated trees served by nginx on
# 127.0.0.1, each fetched into an empty folder with 10 concurrent transfers,
# tools interleaved round by round. Reports the median of TF_BENCH_ROUNDS
# rounds: files/s, MB/s and CPU seconds (user + system) per GB.
#
#   scripts/bench download                # both trees, 5 rounds
#   TF_BENCH_ROUNDS=7 TF_BENCH_TREES=small scripts/bench download
#
# tallyforge runs through bench/download_bench (ProcessDownloads with
# content verification on). Trees are generated once and kept under
# $TF_BENCH_DIR/download (default /tmp/tallyforge-bench/download);
# TF_BENCH_BUILD is the build dir (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/lib/nginx.sh

ROUNDS=${TF_BENCH_ROUNDS:-5}
TREES=${TF_BENCH_TREES:-"small mixed"}
WORKERS=10
BUILD_DIR=${TF_BENCH_BUILD:-build/release}
DRIVER="$BUILD_DIR/bench/download_bench"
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

nginx_start "$WORK/nginx" "$DATA" "worker_processes auto;" \
  "sendfile on; tcp_nopush on; keepalive_requests 1000000;"
BASE=$NGINX_URL

# One timed run: "<wall> <user> <sys>" seconds appended to $WORK/times/<tree>-<tool>.
run_timed() {
  local tree=$1 tool=$2 out="$WORK/out"
  rm -rf "$out" && mkdir -p "$out"
  sync  # the previous round's writeback stays out of this one
  local cmd
  case $tool in
    tallyforge) cmd=("$DRIVER" "$BASE/$tree" "$DATA/$tree.keys" "$out" "$WORKERS" "$DATA/$tree.expected") ;;
    curl) cmd=(curl --parallel --parallel-max "$WORKERS" --no-progress-meter --create-dirs -K "$WORK/$tree.curl") ;;
    aria2c) cmd=(aria2c -j "$WORKERS" --auto-save-interval=0 --file-allocation=none -q -d "$out" -i "$WORK/$tree.aria2") ;;
  esac
  mkdir -p "$WORK/times"
  /usr/bin/time -f "%e %U %S" -o "$WORK/time.txt" "${cmd[@]}" >/dev/null
  cat "$WORK/time.txt" >> "$WORK/times/$tree-$tool"
  local got
  got=$(find "$out" -type f | wc -l)
  [ "$got" -eq "$(wc -l < "$DATA/$tree.keys")" ] || { echo "$tool left $got files for $tree" >&2; exit 1; }
}

for tree in $TREES; do
  awk -v base="$BASE/$tree" -v out="$WORK/out" \
    '{ printf "url = \"%s/%s\"\noutput = \"%s/%s\"\n", base, $0, out, $0 }' \
    "$DATA/$tree.keys" > "$WORK/$tree.curl"
  awk -v base="$BASE/$tree" '{ printf "%s/%s\n  out=%s\n", base, $0, $0 }' \
    "$DATA/$tree.keys" > "$WORK/$tree.aria2"
  for round in $(seq "$ROUNDS"); do
    for tool in tallyforge curl aria2c; do run_timed "$tree" "$tool"; done
    echo "  $tree round $round done" >&2
  done
done

python3 - "$WORK/times" "$DATA" $TREES <<'EOF'
import os, statistics, sys
times, data = sys.argv[1], sys.argv[2]
print("| tree | tool | files/s | MB/s | CPU s/GB | wall s (median) |")
print("|---|---|---:|---:|---:|---:|")
for tree in sys.argv[3:]:
    sizes = [int(l.split("\t")[2]) for l in open(os.path.join(data, tree + ".expected"))]
    files, total = len(sizes), sum(sizes)
    base = {}
    for tool in ("tallyforge", "curl", "aria2c"):
        rows = [list(map(float, l.split())) for l in open(os.path.join(times, f"{tree}-{tool}"))]
        wall = statistics.median(r[0] for r in rows)
        cpu = statistics.median(r[1] + r[2] for r in rows)
        base[tool] = wall
        print(f"| {tree} | {tool} | {files / wall:,.0f} | {total / wall / 1e6:,.0f} | "
              f"{cpu / (total / 1e9):.2f} | {wall:.2f} |")
    print(f"| {tree} | tallyforge vs curl | {base['curl'] / base['tallyforge']:.2f}x | | | |")
EOF
