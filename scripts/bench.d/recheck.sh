#!/usr/bin/env bash
# `upd -e` of an unchanged install, with the stat cache and without it,
# beside rsync's quick check, rsync -c and md5sum -c (see recheck.py), on
# the hashing section's small and mixed trees, page cache warm, pinned like
# every section (scripts/lib/bench-cores.sh).
#
# Env: TF_BENCH_DIR (trees in its hashing folder; default build/bench-trees),
# TF_BENCH_ROUNDS (>= 5), TF_BENCH_BUILD, TF_BENCH_CORES, TF_BENCH_TREES
# (default "small mixed").
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TF_BENCH_BUILD:-build/release}
data=${TF_BENCH_DIR:+$TF_BENCH_DIR/hashing}
data=${data:-build/bench-trees}
rounds=${TF_BENCH_ROUNDS:-5}
if [ "$rounds" -lt 5 ]; then rounds=5; fi
mkdir -p "$data"
source scripts/lib/bench-cores.sh

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  $(bench_cores_text)"
TF_BENCH_PIN="$BENCH_CORES" TF_BENCH_NCORES="$BENCH_NCORES" \
  python3 scripts/bench.d/recheck.py "$build/tallyforge" "$data" "$rounds" ${TF_BENCH_TREES:-small mixed}
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
