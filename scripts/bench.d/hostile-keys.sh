#!/usr/bin/env bash
# `tallyforge -c cmp -a L -b L` on 400,000 keys made to collide (all under
# one std::hash value, the hash lists used before they had a key; and
# random keys through a build that files every key under one hash), beside
# random keys of the same count; each run a fresh process, medians.
# Target: each within 3x of the random keys.
#
# Env: TF_BENCH_ROUNDS (runs per figure, default 5), TF_BENCH_BUILD (build
# dir; default build/release), TF_BENCH_DIR (the lists go to its
# hostile-keys folder; default build/bench-hostile-keys), TF_BENCH_BEFORE
# (a folder holding an older build's tallyforge, to run beside it).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${TF_BENCH_BUILD:-build/release}
rounds=${TF_BENCH_ROUNDS:-5}
dir=${TF_BENCH_DIR:+$TF_BENCH_DIR/hostile-keys}
dir=${dir:-build/bench-hostile-keys}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  cores: $(nproc)"
before=()
if [ -n "${TF_BENCH_BEFORE:-}" ]; then before=(--before-binary "$TF_BENCH_BEFORE/tallyforge"); fi
"$build/bench/hostile_keys_bench" --entries 400000 --runs "$rounds" --dir "$dir" \
  --binary "$build/tallyforge" --one-hash-binary "$build/tests/tallyforge_one_hash" "${before[@]}"
