# The hashing section of the benchmarks (run by hashing.sh): builds the two
# trees once, then times tallyforge and its peers on them.
#   python3 hashing.py <tallyforge binary> <data dir> <rounds>
import os, random, statistics, subprocess, sys, time

binary, data, rounds = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])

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

def run(cmd, **kw):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - start

def md5_limit():
    # Bytes per second at 16 KiB blocks, both cores.
    out = subprocess.run(["openssl", "speed", "-seconds", "3", "-multi", "2", "-evp", "md5"],
                         check=True, capture_output=True, text=True).stdout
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
    warm(files)
    tools = {
        "tallyforge bld": lambda: run([binary, "-c", "bld", "-f", root, "-o", out_nfo]),
        "tallyforge rep": lambda: run([binary, "-c", "rep", "-f", root, "-a", nfo, "-o", out_nfo]),
        "xargs -P2 md5sum": lambda: run(
            f"xargs -0 -P2 -n1000 md5sum < '{listing}'", shell=True),
        "hashdeep -j2": lambda: run(["hashdeep", "-r", "-c", "md5", "-j2", root]),
        "rhash --md5 -r": lambda: run(["rhash", "--md5", "-r", root]),
    }
    times = {t: [] for t in tools}
    limits = []
    names = list(tools)
    for r in range(rounds):
        # Rotate the start so no tool always runs right after the same one.
        for t in names[r % len(names):] + names[:r % len(names)]:
            times[t].append(tools[t]())
        limits.append(md5_limit())
    limit = statistics.median(limits)
    base = statistics.median(times["tallyforge bld"])
    print(f"\n{name} tree: {len(files)} files, {total / 1e6:.0f} MB, {rounds} rounds, medians")
    print(f"  {'tool':<18} {'seconds':>8} {'MB/s':>8} {'files/s':>9} {'vs bld':>7}")
    for t in names:
        s = statistics.median(times[t])
        print(f"  {t:<18} {s:8.3f} {total / s / 1e6:8.0f} {len(files) / s:9.0f} {base / s:7.2f}")
    print(f"  {'openssl 2-core':<18} {'':>8} {limit / 1e6:8.0f} {'':>9} {base * limit / total:7.2f}")
    print(f"  tallyforge bld = {total / base / limit * 100:.0f}% of the two-core MD5 limit")
    return total / base, len(files) / base, {t: len(files) / statistics.median(times[t]) for t in names}

make_large(os.path.join(data, "large"))
make_small(os.path.join(data, "small"))
bench("large", os.path.join(data, "large"))
_, tf_fps, fps = bench("small", os.path.join(data, "small"))
best = max(v for k, v in fps.items() if not k.startswith("tallyforge"))
print(f"  small files: tallyforge bld {tf_fps / best:.2f}x the best peer's files/s")
