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
# Env: TF_BENCH_ROUNDS (runs per figure, default 5), TF_BENCH_BUILD (build
# dir; default build/release), TF_BENCH_DIR (the list files go to its
# list-file folder; default build/bench-lists).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TF_BENCH_BUILD:-build/release}
rounds=${TF_BENCH_ROUNDS:-5}
dir=${TF_BENCH_DIR:+$TF_BENCH_DIR/list-file}
dir=${dir:-build/bench-lists}
mkdir -p "$dir"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  cores: $(nproc)"
"$build/bench/list_file_bench" --entries 100000,1000000 --runs "$rounds" --dir "$dir"
