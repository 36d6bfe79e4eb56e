# The recheck section of the benchmarks (run by recheck.sh): `upd -e` of an
# install that matches its list, with the stat cache beside the list and
# with none, beside rsync's quick check (`rsync -a --dry-run`), its full
# checksums (`rsync -ac --dry-run`) and `md5sum -c` over the same trees, and
# `bld` for the hashing rate that the run without a cache is held to.
#   python3 recheck.py <tallyforge binary> <data dir> <rounds> <tree>...
# Trees are the hashing section's (small, mixed), built here when missing.
import os, shutil, statistics, subprocess, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hashing  # noqa: E402

binary, data, rounds = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
trees = sys.argv[4:] or ["small", "mixed"]
hashing.data = data
run = hashing.run


def bench(name, root):
    files = hashing.files_of(root)
    total = sum(os.path.getsize(f) for f in files)
    work = os.path.join(data, f"recheck-{name}")
    os.makedirs(work, exist_ok=True)
    local = os.path.join(work, "local.nfo")
    server = os.path.join(work, "server.nfo")
    cache = local + ".stat"
    built = os.path.join(work, "built.nfo")
    run([binary, "-c", "bld", "-f", root, "-o", server])
    shutil.copyfile(server, local)
    # rsync compares the tree with a mirror: hard links, so both sides are
    # the same bytes in the page cache and the copy costs no room.
    mirror = os.path.join(work, "mirror")
    if not os.path.isdir(mirror):
        subprocess.run(["cp", "-al", root, mirror], check=True)
    sums = os.path.join(work, "md5sums")
    if not os.path.exists(sums):
        subprocess.run(f"cd '{root}' && find . -type f -print0 | xargs -0 md5sum > '{sums}'",
                       shell=True, check=True)
    upd = [binary, "-c", "upd", "-e", "-q", "-a", local, "-b", server, "-f", root,
           "-u", "http://127.0.0.1:9"]
    hashing.warm(files)
    run(upd)  # the cache the cached rows start from

    def without_cache():
        if os.path.exists(cache):
            os.remove(cache)
        return run(upd)

    tools = {
        "upd -e, cache": lambda: run(upd),
        "upd -e, no cache": without_cache,
        "bld": lambda: run([binary, "-c", "bld", "-f", root, "-o", built]),
        "rsync -a -n": lambda: run(["rsync", "-a", "--dry-run", "--delete", root + "/", mirror + "/"]),
        "rsync -ac -n": lambda: run(["rsync", "-ac", "--dry-run", "--delete", root + "/", mirror + "/"]),
        "md5sum -c": lambda: run(f"cd '{root}' && md5sum -c --quiet '{sums}'", shell=True),
    }
    names = list(tools)
    times = {t: [] for t in names}
    for r in range(rounds):
        for t in names[r % len(names):] + names[:r % len(names)]:
            times[t].append(tools[t]())
        # The cached rows start from a cache again.
        if not os.path.exists(cache):
            run(upd)
    cached = times["upd -e, cache"]
    ratio = {t: statistics.median(s / c for s, c in zip(times[t], cached)) for t in names}
    no_cache_share = statistics.median(
        b / n for b, n in zip(times["bld"], times["upd -e, no cache"]))
    print(f"\n{name} tree: {len(files)} files, {total / 1e6:.0f} MB, {rounds} rounds, "
          f"{hashing.cores} cores, medians (ratios within a round)")
    print(f"  {'tool':<18} {'seconds':>8} {'MB/s':>8} {'files/s':>9} {'x cached':>9}")
    for t in names:
        s = statistics.median(times[t])
        print(f"  {t:<18} {s:8.3f} {total / s / 1e6:8.0f} {len(files) / s:9.0f} {ratio[t]:9.2f}")
    print(f"  upd -e with the cache: {statistics.median(cached):.3f} s (target <= 0.5 s)")
    print(f"  upd -e without a cache hashes at {no_cache_share * 100:.0f}% of bld's rate "
          f"(target >= 90%)")


for tree in trees:
    hashing.makers[tree](os.path.join(data, tree))
for tree in trees:
    bench(tree, os.path.join(data, tree))
