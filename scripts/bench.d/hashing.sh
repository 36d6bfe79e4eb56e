#!/usr/bin/env bash
# Hashing speed of `tallyforge -c bld` (and `rep` of an unchanged tree)
# beside its peers on the same three trees, in one invocation:
#   large: 8 files of 256 MiB     small: 100,000 files of 1-16 KiB in 1,000 dirs
#   mixed: about 2.1 GB from 1 KiB to 64 MiB, most bytes in the large files
# Peers: xargs -P<N> md5sum (same file list, up to 1,000 files per process),
# hashdeep -r -c md5 -j<N>, rhash --md5 -r; `openssl speed -multi <N> -evp md5`
# is the N-core MD5 limit and `openssl speed -evp md5` on one core the
# per-core one. Every program runs pinned to the same cores (N of them, see
# scripts/lib/bench-cores.sh; TF_BENCH_CORES=all for the whole machine).
# Warm page cache, interleaved rounds; ratios are taken within a round, and
# every figure is the median over the rounds.
# Then the tree micro-benchmarks (BidirectionalCompare of 1,000,000 entries).
#
# Env: TF_BENCH_DIR (trees in its hashing folder; default build/bench-trees),
# TF_BENCH_ROUNDS (>= 5), TF_BENCH_BUILD (build dir; default build/release),
# TF_BENCH_CORES, TF_BENCH_TREES (default "large small mixed").
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TF_BENCH_BUILD:-build/release}
bin=$build/tallyforge
data=${TF_BENCH_DIR:+$TF_BENCH_DIR/hashing}
data=${data:-build/bench-trees}
rounds=${TF_BENCH_ROUNDS:-5}
if [ "$rounds" -lt 5 ]; then rounds=5; fi
mkdir -p "$data"
source scripts/lib/bench-cores.sh

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  $(bench_cores_text)"

TF_BENCH_PIN="$BENCH_CORES" TF_BENCH_NCORES="$BENCH_NCORES" \
  python3 scripts/bench.d/hashing.py "$bin" "$data" "$rounds" ${TF_BENCH_TREES:-large small mixed}

echo
echo "tree micro-benchmarks:"
"${BENCH_PIN[@]}" "$build"/bench/tree_bench --benchmark_filter=BidirectionalCompare
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
