#!/usr/bin/env python3
"""Strovek's gzip at every level against libdeflate-gzip at the same level,
in one run: MIPS32 instructions and x86-64 time, with the output sizes.

MIPS32: the board's build (build-mips-musl, made when missing) and Debian's
own mipsel libdeflate-gzip, GNU gzip and pigz (fetched once as
bench/mips_icount.sh does), counted exactly by ../shared/tools/mips-icount
under qemu-mipsel on 1.5 MB of C headers and 1 MB of shared libraries. The
gunzip rows decode the host's gzip -9 output of each input, against gzip -d,
pigz -d -p 1 and libdeflate-gunzip.

x86-64: the native build (build/strovek) and the host's libdeflate-gzip on
30 MB of each kind (a tar of /usr/include, repeated as needed, and shared
libraries), best wall time of --runs runs, the programs taking turns; with
--cpu the best processor time (user and system) instead, which moves less
when other work shares the machine.

For each level the ratios are ours / libdeflate's (instructions or time, and
size): below 1.0 Strovek does less work or writes less. Every output is
decoded by the host's gzip and compared with the input. "-" is gzip without
a level option, against libdeflate's -6 and -9 in the level 6 and 9 rows.

usage: bench/gzip_levels.py [--mips-only | --native-only] [--runs N] [--cpu]
                            [--levels 1,6,9] [--cache DIR]
"""
import argparse
import glob
import os
import resource
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_files import same_file  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICOUNT = os.environ.get("MIPS_ICOUNT", os.path.join(ROOT, "..", "..", "shared", "tools", "mips-icount"))
if not os.path.exists(ICOUNT):
    ICOUNT = "/work/shared/tools/mips-icount"


def make_prefix(path, size, sources):
    """The first size bytes of the files in sources, repeated as needed."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    data = bytearray()
    while len(data) < size:
        for name in sources:
            try:
                with open(name, "rb") as f:
                    data += f.read()
            except OSError:
                continue
            if len(data) >= size:
                break
    with open(path, "wb") as f:
        f.write(data[:size])
    return path


def inputs(cache, size, binary_size):
    headers = sorted(glob.glob("/usr/include/*.h")) + sorted(glob.glob("/usr/include/*/*.h"))
    libs = sorted(p for p in glob.glob("/usr/lib/x86_64-linux-gnu/*.so*") if os.path.isfile(p))
    tag = f"{size // 1000}k"
    return [("text", make_prefix(os.path.join(cache, f"text-{tag}.bin"), size, headers)),
            ("binary", make_prefix(os.path.join(cache, f"binary-{binary_size // 1000}k.bin"), binary_size, libs))]


def check_decodes(gz, original):
    with open(gz, "rb") as f:
        out = subprocess.run(["gzip", "-dc"], stdin=f, capture_output=True).stdout
    with open(original, "rb") as f:
        if out != f.read():
            sys.exit(f"gzip_levels.py: {gz} does not decode to {original}")


def run(argv, stdin_path, stdout_path, env=None, cpu=False):
    """Wall time (or with cpu the child's user and system time) and stderr."""
    with open(stdin_path, "rb") as stdin, open(stdout_path, "wb") as stdout:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        proc = subprocess.run(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, env=env)
        elapsed = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit(f"gzip_levels.py: failed: {' '.join(argv)}: {proc.stderr.decode(errors='replace')}")
    if cpu:
        elapsed = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
    return elapsed, proc.stderr.decode(errors="replace")


def mips_peers(work):
    peers = os.path.join(ROOT, "bench", "out", "mips-peers")
    root = os.path.join(peers, "root")
    if not os.path.exists(os.path.join(root, "usr", "bin", "libdeflate-gzip")):
        debs = os.path.join(peers, "debs")
        os.makedirs(debs, exist_ok=True)
        subprocess.run(["apt-get", "download", "gzip:mipsel", "pigz:mipsel", "libdeflate-tools:mipsel",
                        "libdeflate0:mipsel", "zlib1g:mipsel"], cwd=debs, check=True, capture_output=True)
        for deb in glob.glob(os.path.join(debs, "*.deb")):
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    env = dict(os.environ, QEMU_LD_PREFIX="/usr/mipsel-linux-gnu",
               QEMU_SET_ENV="LD_LIBRARY_PATH=" + os.path.join(root, "lib", "mipsel-linux-gnu") + ":" +
               os.path.join(root, "usr", "lib", "mipsel-linux-gnu"))
    return root, env


def count(argv, stdin_path, stdout_path, env=None):
    _, report = run([ICOUNT] + argv, stdin_path, stdout_path, env)
    for line in report.splitlines():
        if line.startswith("instructions: "):
            return int(line.split()[1])
    sys.exit(f"gzip_levels.py: no count from {' '.join(argv)}: {report}")


def row(work, program, amount, size, ours_amount, ours_size, unit):
    amount_text = f"{amount:12d}" if unit == "instr" else f"{amount:12.3f}"
    ratios = f"{ours_amount / amount:8.3f} {ours_size / size:8.4f}" if ours_amount else ""
    print(f"{work:18s} {program:22s} {amount_text} {size:10d} {ratios}", flush=True)


def header(unit):
    print(f"{'work':18s} {'program':22s} {unit:>12s} {'out bytes':>10s} {'ours/it':>8s} {'size':>8s}")


def levels_table(kind, exe_argv, peer_argv, levels, measure, work, unit):
    for name, path in kind:
        for level in levels:
            option = [f"-{level}"] if level != "-" else []
            ours = os.path.join(work, f"{name}.ours{level}.gz")
            n_ours = measure(exe_argv + option + ["-c"], path, ours)
            check_decodes(ours, path)
            s_ours = os.path.getsize(ours)
            row(f"gzip {name} {level}", "strovek", n_ours, s_ours, 0, 0, unit)
            for peer_level in ([6, 9] if level == "-" else [level]):
                theirs = os.path.join(work, f"{name}.libdeflate{peer_level}.gz")
                n = measure(peer_argv + [f"-{peer_level}", "-c"], path, theirs)
                check_decodes(theirs, path)
                row(f"gzip {name} {level}", f"libdeflate-gzip -{peer_level}", n, os.path.getsize(theirs), n_ours,
                    s_ours, unit)


def mips(args, work):
    build = os.path.join(ROOT, "build-mips-musl")
    exe = os.path.join(build, "strovek")
    if not os.path.exists(exe):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-musl.cmake"], check=True, capture_output=True)
        subprocess.run(["cmake", "--build", build, "--target", "strovek"], check=True, capture_output=True)
    root, env = mips_peers(work)
    links = os.path.join(work, "bin")
    os.makedirs(links, exist_ok=True)
    for applet in ("gzip", "gunzip"):
        link = os.path.join(links, applet)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(exe, link)
    kind = inputs(args.cache, 1_500_000, 1_000_000)
    print("MIPS32 instructions (exact), Strovek's board build against Debian's mipsel peers")
    header("instr")

    def measure(argv, stdin_path, stdout_path):
        if argv[0] == "libdeflate-gzip":
            return count([os.path.join(root, "usr", "bin", "libdeflate-gzip")] + argv[1:], stdin_path, stdout_path,
                         env)
        return count(argv, stdin_path, stdout_path)

    levels_table(kind, [os.path.join(links, "gzip")], ["libdeflate-gzip"], args.levels, measure, work, "instr")
    for name, path in kind:
        gz = os.path.join(work, f"{name}.gzip9.gz")
        with open(path, "rb") as f, open(gz, "wb") as out:
            subprocess.run(["gzip", "-9", "-c"], stdin=f, stdout=out, check=True)
        out = os.path.join(work, f"{name}.out")
        n_ours = count([os.path.join(links, "gunzip"), "-c"], gz, out)
        if not same_file(out, path):
            sys.exit("gzip_levels.py: Strovek's gunzip did not reproduce " + name)
        row(f"gunzip {name}", "strovek", n_ours, os.path.getsize(out), 0, 0, "instr")
        for program, argv in (("gzip -d", [os.path.join(root, "bin", "gzip"), "-d", "-c"]),
                              ("pigz -d -p 1", [os.path.join(root, "usr", "bin", "pigz"), "-d", "-p", "1", "-c"]),
                              ("libdeflate-gunzip", [os.path.join(root, "usr", "bin", "libdeflate-gunzip"), "-c"])):
            n = count(argv, gz, out, env)
            if not same_file(out, path):
                sys.exit(f"gzip_levels.py: {program} did not reproduce {name}")
            row(f"gunzip {name}", program, n, os.path.getsize(out), n_ours, os.path.getsize(out), "instr")
        os.remove(out)


def native(args, work):
    exe = os.path.join(ROOT, "build", "strovek")
    kind = inputs(args.cache, 30_000_000, 30_000_000)
    what = "processor seconds" if args.cpu else "seconds"
    print(f"x86-64 {what} (best of {args.runs}), build/strovek against the host's libdeflate-gzip")
    header("seconds")

    def measure(argv, stdin_path, stdout_path):
        return min(run(argv, stdin_path, stdout_path, cpu=args.cpu)[0] for _ in range(args.runs))

    levels_table(kind, [exe, "gzip"], ["libdeflate-gzip"], args.levels, measure, work, "seconds")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mips-only", action="store_true")
    parser.add_argument("--native-only", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu", action="store_true", help="processor time rather than wall time (x86-64)")
    parser.add_argument("--levels", default="1,2,3,4,5,6,7,8,9,-")
    parser.add_argument("--cache", default=os.path.join(ROOT, "bench", "out", "levels"))
    args = parser.parse_args()
    args.levels = [int(x) if x != "-" else "-" for x in args.levels.split(",")]
    os.makedirs(args.cache, exist_ok=True)
    work = args.cache
    if not args.native_only:
        mips(args, work)
    if not args.mips_only:
        native(args, work)


if __name__ == "__main__":
    main()
