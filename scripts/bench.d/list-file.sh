#!/usr/bin/env bash
# Saving and loading list files of 100,000 and 1,000,000 entries (keys like
# dir123/sub45/file0001234.dat, random 32-digit hashes, sizes below 2^32):
# milliseconds (median of the runs) and the peak memory of the process,
# every run in a fresh process. Peer: the same list stream through plain
# single-threaded zlib (level 6 deflate, streaming inflate). A third row
# runs our code with glibc's malloc on huge pages for the whole process
# (GLIBC_TUNABLES): a load already backs the list's own memory with huge
# pages, and the row shows what is left to gain there.
# Targets for 1,000,000 entries: load <= 450 ms, save <= 1700 ms,
# peak <= 250 MB.
#
# Then the same lists in random key order (entries shuffled before
# encoding, as other writers may send them): loads, and `tallyforge -c cmp`
# end to end through the binary for -a L -b L and -a L -b L2 (L2: 1% of the
# hashes changed, 1% of the keys gone, 1% new), beside the peer doing the
# same in one thread (plain zlib loads, one lookup per key). Targets for
# 1,000,000 entries in random order: load <= 350 ms with peak <= 120 MiB;
# cmp <= 1.0 s wall with peak <= 250 MiB.
#
# Env: TF_BENCH_ROUNDS (runs per figure, default 5), TF_BENCH_BUILD (build
# dir; default build/release), TF_BENCH_DIR (the list files go to its
# list-file folder; default build/bench-lists), TF_BENCH_BEFORE (a folder
# holding an older build's list_file_bench and tallyforge, to run the
# random-order rows with it too).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TF_BENCH_BUILD:-build/release}
rounds=${TF_BENCH_ROUNDS:-5}
dir=${TF_BENCH_DIR:+$TF_BENCH_DIR/list-file}
dir=${dir:-build/bench-lists}
mkdir -p "$dir"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  cores: $(nproc)"
before=()
if [ -n "${TF_BENCH_BEFORE:-}" ]; then
  before=(--before-bench "$TF_BENCH_BEFORE/list_file_bench" --before-binary "$TF_BENCH_BEFORE/tallyforge")
fi
"$build/bench/list_file_bench" --entries 100000,1000000 --runs "$rounds" --dir "$dir" \
  --binary "$build/tallyforge" "${before[@]}"
