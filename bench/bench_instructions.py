"""Instructions the shanten kernel executes per call on each path, counted under qemu-user.

No ARM machine is at hand to time the NEON path, so this counts instead: shanten_bench is
built for aarch64 (Debian's cross compiler) and for this machine, each run under qemu with one
instruction per translation block, and the log of executed blocks is filtered to one entry
point's code (whose steps are all inlined into it). The first instruction alone counts the
calls. The x86-64 rows put the counts beside the times bench_kernel.py measures there, to show
how far a count ratio tells a time ratio.

Needs g++-aarch64-linux-gnu, qemu-user and binutils-aarch64-linux-gnu (tests/cross/run-aarch64.sh
installs them).
"""

import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ENTRY = "morvel::(anonymous namespace)::{question}_{path}("
ARCHES = {
    "aarch64": {"paths": ["neon", "plain"], "nm": "aarch64-linux-gnu-nm",
                "readelf": "aarch64-linux-gnu-readelf",
                "qemu": ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"],
                "cmake": ["--toolchain", "cmake/aarch64-linux-gnu.cmake"]},
    "x86_64": {"paths": ["avx2", "sse2", "plain"], "nm": "nm", "readelf": "readelf",
               "qemu": ["qemu-x86_64", "-cpu", "max"], "cmake": []},
}


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, capture_output=True, cwd=ROOT, **kw).stdout


def build(arch, where, jobs):
    opts = ["-DMORVEL_BUILD_EXTENSION=OFF", "-DMORVEL_BUILD_BENCH=ON", "-DMORVEL_BUILD_TOOLS=ON",
            "-DCMAKE_BUILD_TYPE=Release"]
    run(["cmake", "-S", ".", "-B", where, *ARCHES[arch]["cmake"], *opts])
    targets = ["shanten_bench"] + (["make_tables"] if arch == "x86_64" else [])
    run(["cmake", "--build", where, "-j", str(jobs), "--target", *targets])
    return os.path.join(where, "bench", "shanten_bench")


def entry_point(arch, binary, question, path):
    """(address, size) of the entry point's hot code: GCC puts refusals in a .cold part."""
    want = ENTRY.format(question=question, path=path)
    found = []
    for line in run([ARCHES[arch]["nm"], "-S", "-C", binary]).splitlines():
        parts = line.split(maxsplit=3)
        if len(parts) == 4 and parts[3].startswith(want):
            found.append((int(parts[0], 16), int(parts[1], 16)))
    if not found:
        sys.exit(f"{binary}: no symbol {want}")
    return max(found, key=lambda f: f[1])


def load_base(arch, binary, payload):
    """Where qemu loads the position-independent binary: start_code less the code segment's address."""
    log = os.path.join(os.path.dirname(binary), "qemu-page.log")
    run([*ARCHES[arch]["qemu"], "-d", "page", "-D", log, binary, payload, "2"])
    start = int(re.search(r"start_code\s+0x([0-9a-f]+)", open(log).read()).group(1), 16)
    for line in run([ARCHES[arch]["readelf"], "-lW", binary]).splitlines():
        fields = line.split()
        if fields[:1] == ["LOAD"] and "E" in fields[6:-1]:
            return start - (int(fields[2], 16) & ~0xFFF)
    sys.exit(f"{binary}: no executable LOAD segment")


def traced(arch, binary, payload, hands, path, start, length):
    """Instructions executed in [start, start + length) during one run of the bench."""
    cmd = [*ARCHES[arch]["qemu"], "-singlestep", "-d", "exec,nochain", "-dfilter",
           f"0x{start:x}+0x{length:x}", "-D", "/dev/stdout", binary, "--path", path, payload,
           str(hands)]
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=ROOT) as p:
        count = sum(1 for line in p.stdout if line.startswith(b"Trace"))
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed")
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hands", type=int, default=200, help="hands per run (default 200)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--build", default="build/bench-instructions",
                        help="folder for the two builds (default build/bench-instructions)")
    args = parser.parse_args()

    binaries = {arch: build(arch, os.path.join(args.build, arch), args.jobs) for arch in ARCHES}
    payload = os.path.join(args.build, "payload.bin")
    run([os.path.join(args.build, "x86_64", "make_tables"), payload])

    print(f"{args.hands} hands a run (half of 13 tiles probed +1, half of 14 probed -1), under "
          f"{run(['qemu-aarch64', '--version']).splitlines()[0]}")
    print(f"{'arch':8} {'path':6} {'question':8} {'calls':>7} {'instr/call':>11} {'plain/this':>11}")
    for arch, binary in binaries.items():
        base = load_base(arch, binary, payload)
        for question in ("shanten", "probe"):
            plain = None
            rows = []
            for path in ARCHES[arch]["paths"]:
                address, size = entry_point(arch, binary, question, path)
                calls = traced(arch, binary, payload, args.hands, path, base + address, 1)
                per_call = traced(arch, binary, payload, args.hands, path, base + address, size) / calls
                rows.append((path, calls, per_call))
                if path == "plain":
                    plain = per_call
            for path, calls, per_call in rows:
                print(f"{arch:8} {path:6} {question:8} {calls:7d} {per_call:11.1f} {plain / per_call:11.2f}")


if __name__ == "__main__":
    main()
