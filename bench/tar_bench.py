#!/usr/bin/env python3
"""Strovek's tar against Debian's tar on the same inputs, in one run.

Workloads are made on this machine: a copy of the system's C headers, a tree
of 100 000 tiny files, four files of 256 MiB, and a tree 200 directories deep
with long names. For each workload every operation (create, list, verbose
list, extract; plain and -z) runs with the archive in a file and, where the
archive can travel through one, with it on a pipe (`cat a.tar | tar -tf -`,
`tar -cf - d | cat`). The two programs take turns, several times each; the
best wall time and the peak resident memory (of one more run, through time(1))
are printed with the ratio Strovek / Debian (below 1.0: Strovek is faster or
smaller). The memory figure covers the program and the children it waits for:
the gzip behind Debian's tar, both programs' -cz, and Strovek's decoding child
of -xz and -tz.

usage: bench/tar_bench.py [path/to/strovek] [--runs N] [--only WORKLOAD,...] [--ops TEXT]
                          [--syscalls]

(--ops "pipe" runs only the operations whose name holds the text, such as
the pipe cases. --syscalls adds the system calls of one more run of each
program, counted by strace -f -c: the program and the children it starts.)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


TIME = "/usr/bin/time"


def run_once(argv, cwd, stdin_path=None, pipe_in=False, pipe_out=False):
    """Runs argv with the archive on stdin/stdout, through pipes if asked
    (`cat` at the other end); returns the wall time of the whole pipeline."""
    stdin = subprocess.DEVNULL
    feeder = None
    start = time.perf_counter()
    if stdin_path and pipe_in:
        feeder = subprocess.Popen(["cat", stdin_path], stdout=subprocess.PIPE)
        stdin = feeder.stdout
    elif stdin_path:
        stdin = open(stdin_path, "rb")
    proc = subprocess.Popen(argv, cwd=cwd, stdin=stdin,
                            stdout=subprocess.PIPE if pipe_out else subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    drain = None
    if pipe_out:
        drain = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
        proc.stdout.close()
    if feeder:
        feeder.stdout.close()
    err = proc.stderr.read()
    proc.wait()
    if drain:
        drain.wait()
    if feeder:
        feeder.wait()
    elapsed = time.perf_counter() - start
    if hasattr(stdin, "close"):
        stdin.close()
    if proc.returncode != 0:
        sys.exit(f"failed: {' '.join(argv)}: {err.decode(errors='replace')}")
    return elapsed


def peak_rss_kib(argv, cwd, **kw):
    # The resident peak a child reports to its parent includes the pages it
    # shared with that parent before exec, so a child of this interpreter
    # would show the interpreter's size. time(1) is small and forks the
    # program itself, so its figure is the program's own.
    with tempfile.NamedTemporaryFile("r") as report:
        run_once([TIME, "-o", report.name, "-f", "%M"] + argv, cwd, **kw)
        return int(report.read().split()[-1])


def syscall_count(argv, cwd, **kw):
    # strace's summary ends with the totals: "100.00 SECONDS USECS CALLS
    # [ERRORS] total".
    with tempfile.NamedTemporaryFile("r") as report:
        run_once(["strace", "-f", "-c", "-o", report.name] + argv, cwd, **kw)
        return int(report.read().strip().splitlines()[-1].split()[3])


def compare(runs, prepare, jobs, cwd, count_syscalls=False):
    # Operations that take under 0.1 s get four times the runs: their best
    # time needs more tries to be free of noise; those over 5 s get two.
    times = [[] for _ in jobs]
    n = runs
    i = 0
    while i < n:
        for (argv, kw), t in zip(jobs, times):
            prepare()
            t.append(run_once(argv, cwd, **kw))
        if i == 0:
            slowest = max(t[0] for t in times)
            if slowest < 0.1:
                n = 4 * runs
            elif slowest > 5:
                n = min(runs, 2)
        i += 1
    peaks = []
    calls = []
    for argv, kw in jobs:
        prepare()
        peaks.append(peak_rss_kib(argv, cwd, **kw))
        if count_syscalls:
            prepare()
            calls.append(syscall_count(argv, cwd, **kw))
    return [(min(t), peak) for t, peak in zip(times, peaks)], calls


def make_headers(root):
    shutil.copytree("/usr/include", root, symlinks=True)


def make_tiny(root):
    # 100 directories of 1000 files of 1 to 64 bytes.
    os.mkdir(root)
    for d in range(100):
        sub = os.path.join(root, f"dir{d:03d}")
        os.mkdir(sub)
        for f in range(1000):
            with open(os.path.join(sub, f"file{f:04d}"), "wb") as out:
                out.write(b"x" * (1 + (d * 1000 + f) % 64))


def make_big(root):
    # Four files of 256 MiB: text-like data (repeats beyond the deflate
    # window, so both compressors see the same work).
    os.mkdir(root)
    block = os.urandom(1 << 19).hex().encode()  # 1 MiB of hex digits
    for i in range(4):
        with open(os.path.join(root, f"file{i}"), "wb") as f:
            for _ in range(256):
                f.write(block)


def make_deep(root):
    # 200 levels; each level holds a directory of a 15-character name and two
    # small files, so the deepest paths are over 3000 characters long.
    os.mkdir(root)
    path = root
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(200):
        for name in (f"file-a-{level:03d}.txt", f"file-b-{level:03d}.txt"):
            f = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(f, b"level %d\n" % level)
            os.close(f)
        os.mkdir(f"directory-{level:04d}", dir_fd=fd)
        nfd = os.open(f"directory-{level:04d}", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    os.close(fd)


def remove_tree(path):
    # Deep trees are beyond PATH_MAX for shutil; rm copes.
    subprocess.run(["rm", "-rf", path], check=False)


WORKLOADS = (
    ("headers", "C headers", make_headers),
    ("tiny", "100 000 tiny files", make_tiny),
    ("big", "4 files of 256 MiB", make_big),
    ("deep", "depth-200 tree", make_deep),
)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("strovek", nargs="?", default=os.path.join(here, "..", "build", "strovek"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="", help="comma-separated workloads: headers,tiny,big,deep")
    parser.add_argument("--ops", default="", help="only the operations whose name holds this text")
    parser.add_argument("--syscalls", action="store_true", help="count system calls with strace")
    args = parser.parse_args()
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is needed to measure memory (Debian package: time)")
    if args.syscalls and not shutil.which("strace"):
        sys.exit("strace is needed to count system calls (Debian package: strace)")
    chosen = [w for w in WORKLOADS if not args.only or w[0] in args.only.split(",")]
    work = tempfile.mkdtemp(prefix="tar-bench-")
    ours_dir = os.path.join(work, "bin")
    os.mkdir(ours_dir)
    ours = os.path.join(ours_dir, "tar")
    os.symlink(os.path.abspath(args.strovek), ours)
    peer = shutil.which("tar")
    tools = (("strovek", ours), ("debian", peer))
    out_dir = os.path.join(work, "out")

    def clean_out():
        remove_tree(out_dir)
        os.mkdir(out_dir)

    def nothing():
        pass

    print(f"best of {args.runs} runs ({4 * args.runs} for operations under 0.1 s, 2 for those over 5 s)")
    print(f"{'workload':9} {'operation':22} {'strovek s':>10} {'debian s':>10} {'ratio':>6}   "
          f"{'strovek KiB':>11} {'debian KiB':>10} {'ratio':>6}" +
          (f"   {'strovek calls':>13} {'debian calls':>12} {'ratio':>6}" if args.syscalls else ""))
    try:
        for key, title, make in chosen:
            tree = os.path.join(work, key)
            make(tree)
            # Each program reads the archives it wrote itself; the archives of
            # one workload are removed before the next is made.
            a = lambda name, z=False: os.path.join(work, f"{name}.tar" + (".gz" if z else ""))
            ops = []
            for z in (False, True):
                zf = "z" if z else ""
                sfx = " -z" if z else ""
                ops += [
                    (f"create{sfx}", nothing, lambda tool, name, zf=zf, z=z: ([tool, f"-c{zf}f", a(name, z), key], {})),
                    (f"create{sfx} to pipe", nothing, lambda tool, name, zf=zf: ([tool, f"-c{zf}f", "-", key], {"pipe_out": True})),
                    (f"list{sfx}", nothing, lambda tool, name, zf=zf, z=z: ([tool, f"-t{zf}f", a(name, z)], {})),
                    (f"list{sfx} from pipe", nothing, lambda tool, name, zf=zf, z=z: ([tool, f"-t{zf}f", "-"], {"stdin_path": a(name, z), "pipe_in": True})),
                ]
                if not z:
                    ops.append(("verbose list", nothing, lambda tool, name: ([tool, "-tvf", a(name)], {})))
                ops += [
                    (f"extract{sfx}", clean_out, lambda tool, name, zf=zf, z=z: ([tool, f"-x{zf}f", a(name, z), "-C", out_dir], {})),
                    (f"extract{sfx} from pipe", clean_out, lambda tool, name, zf=zf, z=z: ([tool, f"-x{zf}f", "-", "-C", out_dir], {"stdin_path": a(name, z), "pipe_in": True})),
                ]
            for op, prepare, build in ops:
                if args.ops not in op:
                    # The archives the other operations read are still made.
                    if op in ("create", "create -z"):
                        for argv, kw in (build(tool, name) for name, tool in tools):
                            run_once(argv, work, **kw)
                    continue
                jobs = [build(tool, name) for name, tool in tools]
                ((t1, m1), (t2, m2)), calls = compare(args.runs, prepare, jobs, work, args.syscalls)
                counted = ""
                if calls:
                    c1, c2 = calls
                    counted = f"   {c1:13d} {c2:12d} {c1 / c2:6.2f}"
                print(f"{key:9} {op:22} {t1:10.3f} {t2:10.3f} {t1 / t2:6.2f}   {m1:11d} {m2:10d} {m1 / m2:6.2f}" +
                      counted, flush=True)
            remove_tree(tree)
            remove_tree(out_dir)
            for name, _ in tools:
                for z in (False, True):
                    if os.path.exists(a(name, z)):
                        os.unlink(a(name, z))
    finally:
        remove_tree(work)


if __name__ == "__main__":
    main()
