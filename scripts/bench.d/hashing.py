# The hashing section of the benchmarks (run by hashing.sh): builds the
# trees once, then times tallyforge and its peers on them.
#   python3 hashing.py <tallyforge binary> <data dir> <rounds> <tree>...
# TF_BENCH_PIN (a taskset core list, empty for none) and TF_BENCH_NCORES
# (the cores the tools may use) come from hashing.sh.
import os, random, statistics, subprocess, sys, time

# The recheck section builds the same trees: it imports the makers and
# sets `data` before it calls them.
if __name__ == "__main__":
    binary, data, rounds = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    trees = sys.argv[4:] or ["large", "small", "mixed"]
pin_list = os.environ.get("TF_BENCH_PIN", "")
cores = int(os.environ.get("TF_BENCH_NCORES") or os.cpu_count())
pin = ["taskset", "-c", pin_list] if pin_list else []
first_core = pin_list.split(",")[0].split("-")[0] if pin_list else "0"


def make_large(root):
    os.makedirs(root, exist_ok=True)
    for i in range(8):
        path = os.path.join(root, f"big{i}.bin")
        if os.path.exists(path) and os.path.getsize(path) == 256 << 20:
            continue
        with open(path + ".tmp", "wb") as out:
            for _ in range(256):
                out.write(os.urandom(1 << 20))
        os.rename(path + ".tmp", path)


def make_small(root):
    done = os.path.join(data, "small.done")
    if os.path.exists(done):
        return
    rng = random.Random(4)
    blob = os.urandom(16 << 10)
    for d in range(1000):
        sub = os.path.join(root, f"d{d:03d}")
        os.makedirs(sub, exist_ok=True)
        for f in range(100):
            size = rng.randint(1 << 10, 16 << 10)
            with open(os.path.join(sub, f"f{f:03d}.dat"), "wb") as out:
                # A per-file prefix keeps the contents distinct.
                out.write((f"{d}/{f}/".encode() + blob)[:size])
    open(done, "w").close()


def make_mixed(root):
    # The download section's mixed tree: a few large files hold most bytes.
    done = os.path.join(data, "mixed.done")
    if os.path.exists(done):
        return
    rng = random.Random(7)
    files = [(f"small/s{i:04d}.bin", rng.randint(1024, 65536)) for i in range(1000)]
    files += [(f"mid/m{i:03d}.bin", rng.randint(256 << 10, 2 << 20)) for i in range(200)]
    files += [(f"big/b{i:02d}.bin", rng.randint(8 << 20, 16 << 20)) for i in range(40)]
    files += [(f"huge/h{i:02d}.bin", 64 << 20) for i in range(20)]
    rng.shuffle(files)
    for key, size in files:
        path = os.path.join(root, key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(os.urandom(size))
    open(done, "w").close()


def files_of(root):
    out = []
    for top, dirs, names in os.walk(root):
        out.extend(os.path.join(top, n) for n in names)
    return out


def warm(files):
    for path in files:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass


def run(cmd, shell=False):
    if shell:
        cmd = " ".join(pin) + " sh -c \"" + cmd + "\"" if pin else cmd
    else:
        cmd = pin + cmd
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, shell=shell)
    return time.perf_counter() - start


def md5_speed(prefix, multi):
    # Bytes per second at 16 KiB blocks.
    cmd = prefix + ["openssl", "speed", "-seconds", "3"] + (["-multi", str(multi)] if multi > 1 else [])
    out = subprocess.run(cmd + ["-evp", "md5"], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("md5"):
            return float(line.split()[-1].rstrip("k")) * 1000
    raise SystemExit("no md5 line in openssl speed output")


def bench(name, root):
    files = files_of(root)
    total = sum(os.path.getsize(f) for f in files)
    listing = os.path.join(data, f"{name}.files")
    with open(listing, "wb") as out:
        out.write(b"\0".join(f.encode() for f in files) + b"\0")
    nfo = os.path.join(data, f"{name}.nfo")
    out_nfo = os.path.join(data, f"{name}.out.nfo")
    run([binary, "-c", "bld", "-f", root, "-o", nfo])  # the list rep starts from
    # Up to 1,000 files per md5sum process, but never so many that a tree
    # of few files leaves the peer's other processes without work.
    per_process = max(1, min(1000, len(files) // (4 * cores)))
    warm(files)
    tools = {
        "tallyforge bld": lambda: run([binary, "-c", "bld", "-f", root, "-o", out_nfo]),
        "tallyforge rep": lambda: run([binary, "-c", "rep", "-f", root, "-a", nfo, "-o", out_nfo]),
        # The same with the progress line asked for (standard error is no
        # terminal here, so its plain form: the counting and the meter's
        # thread are what it costs).
        "tallyforge bld -P": lambda: run([binary, "-c", "bld", "-f", root, "-o", out_nfo, "-P"]),
        "tallyforge rep -P": lambda: run(
            [binary, "-c", "rep", "-f", root, "-a", nfo, "-o", out_nfo, "-P"]),
        f"xargs -P{cores} md5sum": lambda: run(
            f"xargs -0 -P{cores} -n{per_process} md5sum < '{listing}' >/dev/null", shell=True),
        f"hashdeep -j{cores}": lambda: run(["hashdeep", "-r", "-c", "md5", f"-j{cores}", root]),
        "rhash --md5 -r": lambda: run(["rhash", "--md5", "-r", root]),
    }
    names = list(tools)
    times = {t: [] for t in names}
    limits, per_core = [], []
    for r in range(rounds):
        # Rotate the start so no tool always runs right after the same one.
        for t in names[r % len(names):] + names[:r % len(names)]:
            times[t].append(tools[t]())
        limits.append(md5_speed(pin, cores))
        per_core.append(md5_speed(["taskset", "-c", first_core], 1))
    bld = times["tallyforge bld"]
    # Ratios within each round, so that load coming and going between
    # rounds cancels; then their median.
    # speedup: the tool's time over bld's, > 1 where bld is faster.
    speedup = {t: statistics.median(s / b for s, b in zip(times[t], bld)) for t in names}
    limit_share = statistics.median(total / b / lim for b, lim in zip(bld, limits))
    print(f"\n{name} tree: {len(files)} files, {total / 1e6:.0f} MB, {rounds} rounds, "
          f"{cores} cores, medians (ratios within a round)")
    print(f"  {'tool':<18} {'seconds':>8} {'MB/s':>8} {'files/s':>9} {'bld x':>8}")
    for t in names:
        s = statistics.median(times[t])
        print(f"  {t:<18} {s:8.3f} {total / s / 1e6:8.0f} {len(files) / s:9.0f} {speedup[t]:8.2f}")
    print(f"  {'openssl ' + str(cores) + '-core':<18} {'':>8} {statistics.median(limits) / 1e6:8.0f}")
    print(f"  {'openssl 1-core':<18} {'':>8} {statistics.median(per_core) / 1e6:8.0f}")
    print(f"  tallyforge bld = {limit_share * 100:.0f}% of the {cores}-core MD5 limit")
    for command in ("bld", "rep"):
        plain, shown = times[f"tallyforge {command}"], times[f"tallyforge {command} -P"]
        cost = statistics.median(p / q for p, q in zip(shown, plain))
        print(f"  tallyforge {command} -P / without = {cost:.3f}")
    peers = [t for t in names if not t.startswith("tallyforge")]
    best = min(peers, key=lambda t: speedup[t])
    print(f"  tallyforge bld = {speedup[best]:.2f}x the best peer ({best})")


makers = {"large": make_large, "small": make_small, "mixed": make_mixed}
if __name__ == "__main__":
    for tree in trees:
        makers[tree](os.path.join(data, tree))
    for tree in trees:
        bench(tree, os.path.join(data, tree))
