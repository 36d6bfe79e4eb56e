#!/usr/bin/env bash
# Hashing speed of `tallyforge -c bld` (and `rep` of an unchanged tree)
# beside its peers on the same two trees, in one invocation:
#   large: 8 files of 256 MiB     small: 100,000 files of 1-16 KiB in 1,000 dirs
# Peers: xargs -P2 md5sum (same file list, 1,000 files per process),
# hashdeep -r -c md5 -j2, rhash --md5 -r; `openssl speed -multi 2 -evp md5`
# is the two-core MD5 limit. Warm page cache, interleaved rounds, medians.
# Then the tree micro-benchmarks (BidirectionalCompare of 1,000,000 entries).
#
# Env: TF_BENCH_DIR (trees in its hashing folder; default build/bench-trees),
# TF_BENCH_ROUNDS (>= 5), TF_BENCH_BUILD (build dir; default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TF_BENCH_BUILD:-build/release}
bin=$build/tallyforge
data=${TF_BENCH_DIR:+$TF_BENCH_DIR/hashing}
data=${data:-build/bench-trees}
rounds=${TF_BENCH_ROUNDS:-5}
if [ "$rounds" -lt 5 ]; then rounds=5; fi
mkdir -p "$data"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  cores: $(nproc)"

python3 scripts/bench.d/hashing.py "$bin" "$data" "$rounds"

echo
echo "tree micro-benchmarks:"
"$build"/bench/tree_bench --benchmark_filter=BidirectionalCompare
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
