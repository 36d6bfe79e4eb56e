# Which cores a benchmark section runs on, so that figures taken on a busy
# machine compare like with like. Source this file; it reads
#
#   TF_BENCH_CORES   "2,3" (the default: every tool pinned to cores 2 and 3)
#                    or any taskset list, or "all" (nothing pinned)
#
# and sets
#
#   BENCH_CORES      the taskset list, empty for "all"
#   BENCH_NCORES     how many cores the tools may use (the peers' -P/-j)
#   BENCH_PIN        command prefix pinning a tool to those cores (array)
#   SERVER_PIN       command prefix pinning a local server to two other
#                    cores, so it never competes with the tool it serves
#   SERVER_NCORES    how many cores SERVER_PIN gives
#   BENCH_ONE_CORE   prefix pinning to one core of BENCH_CORES (per-core
#                    limits)

BENCH_CORES=${TF_BENCH_CORES:-2,3}
[ "$BENCH_CORES" = all ] && BENCH_CORES=""

# Expands a taskset list ("2,3", "0-3,8") into one core per line.
bench_expand_cores() {
  local part
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

if [ -n "$BENCH_CORES" ]; then
  mapfile -t _bench_list < <(bench_expand_cores "$BENCH_CORES")
  BENCH_NCORES=${#_bench_list[@]}
  BENCH_PIN=(taskset -c "$BENCH_CORES")
  BENCH_ONE_CORE=(taskset -c "${_bench_list[0]}")
  # The server's two cores: the first ones of the machine outside ours.
  _server=()
  for c in $(seq 0 $(($(nproc --all) - 1))); do
    printf '%s\n' "${_bench_list[@]}" | grep -qx "$c" && continue
    _server+=("$c")
    [ ${#_server[@]} -eq 2 ] && break
  done
  SERVER_NCORES=${#_server[@]}
  SERVER_PIN=(taskset -c "$(IFS=,; echo "${_server[*]}")")
else
  BENCH_NCORES=$(nproc)
  BENCH_PIN=()
  BENCH_ONE_CORE=(taskset -c 0)
  SERVER_PIN=()
  SERVER_NCORES=$(nproc)
fi

bench_cores_text() {
  if [ -n "$BENCH_CORES" ]; then
    echo "cores: $BENCH_NCORES (taskset -c $BENCH_CORES) of $(nproc --all)"
  else
    echo "cores: all $BENCH_NCORES, nothing pinned"
  fi
}
