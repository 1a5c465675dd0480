"""The shanten kernel's figures, baseline commit against the checkout as it stands.

Builds bench/shanten_bench twice in a temporary folder: from the baseline commit (git archive)
and from the checkout, uncommitted changes and new files included; writes the payload once;
then runs the two binaries in turns for each path, the one going first alternating from round
to round, and prints per path and figure the median of each build and old/new (above 1: the
checkout is faster). It asserts nothing.

A baseline whose shanten_bench has no --path runs its default (AVX2 where the processor has
it); its SSE2 figures come from a copy of its bench that builds the kernel with Isa::sse2, and
its plain ones from a build with MORVEL_NO_SIMD, where the kernel runs its plain loops.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIGURES = [  # label in the bench's output, name printed here
    ("from_payload", "from_payload (ms)"),
    ("floor", "floor"),
    ("shanten_counts", "shanten_counts"),
    ("probe_shantens", "probe_shantens"),
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def git(*args):
    return run(["git", "-C", ROOT, *args], capture_output=True, text=True).stdout


def export_baseline(commit, dest):
    os.makedirs(dest)
    archive = run(["git", "-C", ROOT, "archive", commit], capture_output=True).stdout
    run(["tar", "-x", "-m", "-C", dest], input=archive)


def export_checkout(dest):
    """The working tree's tracked and untracked files, as they are now, ignored ones left out."""
    names = git("ls-files", "-z", "--cached", "--others", "--exclude-standard").split("\0")
    for name in filter(None, names):
        src = os.path.join(ROOT, name)
        if not os.path.isfile(src):  # deleted but still tracked
            continue
        os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
        shutil.copy(src, os.path.join(dest, name))


def build(src, out, jobs, targets, *defines):
    run(["cmake", "-S", src, "-B", out, "-DCMAKE_BUILD_TYPE=Release", "-DMORVEL_BUILD_EXTENSION=OFF",
         "-DMORVEL_BUILD_BENCH=ON", *defines], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", out, "-j", str(jobs), "--target", *targets], stdout=subprocess.DEVNULL)


def add_sse2_bench(src):
    """A second bench target in the baseline's copy whose kernel is built with Isa::sse2."""
    bench = os.path.join(src, "bench", "shanten_bench.cpp")
    text = open(bench).read()
    patched = text.replace("morvel::Kernel::from_payload(payload)",
                           "morvel::Kernel::from_payload(payload, morvel::Kernel::Merges::composed, "
                           "morvel::Kernel::Isa::sse2)")
    if patched == text:
        return False
    open(os.path.join(src, "bench", "shanten_bench_sse2.cpp"), "w").write(patched)
    with open(os.path.join(src, "bench", "CMakeLists.txt"), "a") as cmake:
        cmake.write("\nadd_executable(shanten_bench_sse2 shanten_bench_sse2.cpp)\n"
                    "target_link_libraries(shanten_bench_sse2 PRIVATE morvel_shanten morvel_warnings)\n")
    return True


def write_payload(path, checkout_src, work, jobs):
    """From the installed package when it imports, else from the checkout's generator."""
    code = "import sys, morvel_analysis; sys.stdout.buffer.write(morvel_analysis.load_payload())"
    got = subprocess.run([sys.executable, "-I", "-c", code], capture_output=True)
    if got.returncode == 0 and got.stdout[:4] == b"MSBT":
        open(path, "wb").write(got.stdout)
        return "morvel_analysis.load_payload()"
    tools = os.path.join(work, "tools")
    run(["cmake", "-S", checkout_src, "-B", tools, "-DCMAKE_BUILD_TYPE=Release", "-DMORVEL_BUILD_EXTENSION=OFF",
         "-DMORVEL_BUILD_TOOLS=ON"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", tools, "-j", str(jobs), "--target", "make_tables"], stdout=subprocess.DEVNULL)
    run([os.path.join(tools, "make_tables"), path], stdout=subprocess.DEVNULL)
    return "make_tables of the checkout"


def figures(cmd):
    """The bench's figures by label, or None when it refuses (a path it cannot run)."""
    got = subprocess.run(cmd, capture_output=True, text=True)
    if got.returncode != 0:
        return None
    out = {}
    for line in got.stdout.splitlines():
        for label, _ in FIGURES:
            if line.startswith(label) and label not in out:
                out[label] = float(re.findall(r"\d+\.\d+", line)[-1])
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", default="9be6b10", help="commit to compare with (default 9be6b10)")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each binary per path (default 5)")
    parser.add_argument("--hands", type=int, default=100000, help="hands per run (default 100000)")
    parser.add_argument("--paths", default="avx2,sse2,plain", help="paths to time (default avx2,sse2,plain)")
    parser.add_argument("--jobs", type=int, default=4, help="build jobs (default 4)")
    parser.add_argument("--cpu", type=int, help="run the binaries on this processor only (taskset)")
    parser.add_argument("--keep", metavar="DIR", help="build in DIR and leave it there, instead of a temporary folder")
    args = parser.parse_args()
    paths = [p for p in args.paths.split(",") if p]
    if any(p not in ("avx2", "sse2", "plain") for p in paths):
        parser.error("paths are avx2, sse2 and plain")

    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="bench-kernel-")
    try:
        commit = git("rev-parse", "--short", args.baseline).strip()
        head = git("rev-parse", "--short", "HEAD").strip()
        dirty = bool(git("status", "--porcelain", "--untracked-files=normal").strip())
        old_src, new_src = os.path.join(work, "old"), os.path.join(work, "new")
        for src in (old_src, new_src):  # fresh sources, stamped now, so that no build is stale
            shutil.rmtree(src, ignore_errors=True)
        export_baseline(commit, old_src)
        export_checkout(new_src)

        print("building ...", file=sys.stderr)
        old_knows_paths = "--path" in open(os.path.join(old_src, "bench", "shanten_bench.cpp")).read()
        old_sse2 = not old_knows_paths and "sse2" in paths and add_sse2_bench(old_src)
        old_targets = ["shanten_bench"] + (["shanten_bench_sse2"] if old_sse2 else [])
        build(old_src, os.path.join(work, "old-build"), args.jobs, old_targets)
        build(new_src, os.path.join(work, "new-build"), args.jobs, ["shanten_bench"])
        old_bin = os.path.join(work, "old-build", "bench", "shanten_bench")
        new_bin = os.path.join(work, "new-build", "bench", "shanten_bench")
        old_plain = None
        if not old_knows_paths and "plain" in paths:
            if "MORVEL_NO_SIMD" in open(os.path.join(old_src, "CMakeLists.txt")).read():
                build(old_src, os.path.join(work, "old-plain"), args.jobs, ["shanten_bench"], "-DMORVEL_NO_SIMD=ON")
                old_plain = os.path.join(work, "old-plain", "bench", "shanten_bench")

        payload = os.path.join(work, "shanten_blocks.bin")
        source = write_payload(payload, new_src, work, args.jobs)
        hands = str(args.hands)

        def old_cmd(path):
            if old_knows_paths:
                return [old_bin, "--path", path, payload, hands]
            if path == "avx2":
                return [old_bin, payload, hands]
            if path == "sse2" and old_sse2:
                return [os.path.join(work, "old-build", "bench", "shanten_bench_sse2"), payload, hands]
            if path == "plain" and old_plain:
                return [old_plain, payload, hands]
            return None

        pin = ["taskset", "-c", str(args.cpu)] if args.cpu is not None else []
        cmds = {p: tuple(pin + c if c else None for c in (old_cmd(p), [new_bin, "--path", p, payload, hands]))
                for p in paths}
        # A path the checkout cannot run here is left out (the baseline's default then is not
        # AVX2 either).
        runnable = {p for p in paths if figures([new_bin, "--path", p, payload, "2"]) is not None}
        results = {p: ([], []) for p in paths if p in runnable}
        load = os.getloadavg()
        for r in range(args.rounds):
            print(f"round {r + 1} of {args.rounds}", file=sys.stderr)
            for p in results:
                order = (0, 1) if r % 2 == 0 else (1, 0)
                for side in order:
                    cmd = cmds[p][side]
                    if cmd is None:
                        continue
                    got = figures(cmd)
                    if got is None:
                        raise SystemExit(f"{' '.join(cmd)} failed")
                    results[p][side].append(got)

        cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                   "unknown")
        print(f"baseline {commit}, checkout {head}{' with uncommitted changes' if dirty else ''}")
        print(f"cpu: {cpu}; load average at start {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        print(f"{args.rounds} rounds of {args.hands} hands per build and path; payload from {source}")
        print(f"{'':25} {'median of the rounds':^28}   {'least of the rounds':^28}")
        print(f"{'path':6} {'figure':18} {'old ns':>9} {'new ns':>9} {'old/new':>8}   "
              f"{'old ns':>9} {'new ns':>9} {'old/new':>8}")
        for p, (old, new) in results.items():
            for label, shown in FIGURES:
                cells = []
                for pick in (statistics.median, min):
                    n = pick(x[label] for x in new)
                    if old:
                        o = pick(x[label] for x in old)
                        cells.append(f"{o:9.2f} {n:9.2f} {o / n:8.3f}")
                    else:
                        cells.append(f"{'-':>9} {n:9.2f} {'-':>8}")
                print(f"{p:6} {shown:18} {cells[0]}   {cells[1]}")
            if not old:
                print(f"{p:6} (no baseline figures for this path)")
        missing = [p for p in paths if p not in runnable]
        if missing:
            print(f"not run here: {', '.join(missing)}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
