#!/usr/bin/python3
"""Times a cut of a remote folder tree pasted into a local folder ("move from the server"): the download of the tree,
then the removal on the server of what arrived, each timed by korvane-sftp-transfer itself (move-tree, the login
left out).

    sftp_move_bench.py FIXTURE_DIR WORK_DIR --tools TOOL [TOOL...] [--baseline TOOL] [--labels LABEL...]
                       [--runs N] [--trees a b c] [--rtt-ms N] [--networks loopback delayed] [--timeout SECONDS]

The trees, made on the fixture's disk (its server sees this machine's files), small files of 200 bytes to 4 KiB:
  a  25 branches, each 4 folders deep, 10 files in every folder (1,101 entries with the root)
  b  4 branches, each 12 folders deep, 3 files in every folder (193)
  c  one chain of 40 folders, a file in each (81)
Every run makes the tree anew from a pristine copy, moves it, then checks that the local copy equals the pristine one
and that the server's folder is gone. Several tools (an old build and a new one) take turns run by run. Prints a
Markdown table per tool: medians with the range over the runs, and the removal's time over the download's.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

from bench_support import free_port, read_env, same_tree, wait_or_kill

HERE = os.path.dirname(os.path.abspath(__file__))
# name: (branches, folders deep, files in each folder, description)
TREES = {
    "a": (25, 4, 10, "25 branches × 4 deep × 10 files"),
    "b": (4, 12, 3, "4 branches × 12 deep × 3 files"),
    "c": (1, 40, 1, "chain 40 deep × 1 file"),
}


def tree_counts(name):
    branches, depth, files, _ = TREES[name]
    return branches * depth * files, branches * depth


def make_tree(root, name, seed):
    branches, depth, files, _ = TREES[name]
    generator = random.Random(seed)
    os.makedirs(root)
    for branch in range(branches):
        folder = os.path.join(root, f"branch-{branch:02d}")
        for level in range(depth):
            if level:
                folder = os.path.join(folder, f"level-{level:02d}")
            os.mkdir(folder)
            for index in range(files):
                with open(os.path.join(folder, f"file-{index:02d}.txt"), "wb") as out:
                    out.write(generator.randbytes(generator.randrange(200, 4097)))


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def seconds(value):
    return f"{value:.3f}" if value < 1 else f"{value:.2f}"


def spread(values):
    return f"{seconds(statistics.median(values))} ({seconds(min(values))}–{seconds(max(values))})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("fixture")
    parser.add_argument("work")
    parser.add_argument("--tools", nargs="+", required=True, metavar="TOOL",
                        help="korvane-sftp-transfer programs, run in turns (bench/sftp-move-run passes its own build; "
                             "giving --tools replaces it)")
    parser.add_argument("--baseline", action="append", default=[], metavar="TOOL",
                        help="another korvane-sftp-transfer (an older build), run before the tools in each turn")
    parser.add_argument("--labels", nargs="+", help="one name per tool, baselines first (default: their paths)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--trees", nargs="+", choices=sorted(TREES), default=sorted(TREES))
    parser.add_argument("--rtt-ms", type=float, default=10)
    parser.add_argument("--networks", nargs="+", choices=("loopback", "delayed"), default=["delayed"],
                        help="loopback, and/or through bench/delay_proxy.py at --rtt-ms (delayed)")
    parser.add_argument("--timeout", type=float, default=1800, help="seconds one move may take")
    args = parser.parse_args()

    tools = [os.path.abspath(tool) for tool in args.baseline + args.tools]
    for tool in tools:
        if not os.access(tool, os.X_OK):
            sys.exit(f"not an executable: {tool}")
    labels = args.labels or args.baseline + args.tools
    if len(labels) != len(tools):
        sys.exit(f"{len(tools)} tools but {len(labels)} labels")

    env = read_env(args.fixture)
    host, port = env["KORVANE_TEST_SSHD_HOST"], int(env["KORVANE_TEST_SSHD_PORT"])
    user = env["KORVANE_TEST_SSHD_KEY_USER"]
    key = env["KORVANE_TEST_SSHD_CLIENT_KEY_ED25519"]
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    pristine, remote, local = (os.path.join(work, sub) for sub in ("pristine", "remote", "local"))
    for folder in (pristine, remote, local):
        os.makedirs(folder)
    for name in args.trees:
        make_tree(os.path.join(pristine, f"tree-{name}"), name, seed=ord(name))

    networks = []
    proxy = None
    if "loopback" in args.networks:
        networks.append(("loopback", port))
    if "delayed" in args.networks:
        proxy_port = free_port()
        proxy = subprocess.Popen([sys.executable, os.path.join(HERE, "delay_proxy.py"), str(proxy_port), str(port),
                                  str(args.rtt_ms)])
        networks.append((f"{args.rtt_ms:g} ms RTT", proxy_port))
        time.sleep(0.5)
    scanned = subprocess.run(["ssh-keyscan", "-T", "5", "-p", str(port), host], capture_output=True, text=True).stdout
    if not scanned.strip():
        sys.exit("ssh-keyscan found no host key")
    known_hosts = os.path.join(work, "known_hosts")
    with open(known_hosts, "w") as out:
        out.write(scanned)
        for _, via in networks:
            if via != port:
                out.write(scanned.replace(f"]:{port} ", f"]:{via} "))

    def move(tool, label, network, via, name):
        source, landed = os.path.join(remote, f"tree-{name}"), os.path.join(local, f"tree-{name}")
        remove(landed)
        remove(source)
        shutil.copytree(os.path.join(pristine, f"tree-{name}"), source)
        command = [tool, "move-tree", host, str(via), user, key, known_hosts, source, local]
        try:
            result = subprocess.run(command, capture_output=True, text=True, timeout=args.timeout)
        except subprocess.TimeoutExpired:
            sys.exit(f"{label}, {network}, tree {name}: no end after {args.timeout:g} s")
        if result.returncode != 0:
            sys.exit(f"{label}, {network}, tree {name}: exit {result.returncode}\n{result.stderr}")
        values = dict(line.split(" ", 1) for line in result.stdout.splitlines() if " " in line)
        if "removal" not in values:
            sys.exit(f"{label}: no times in its output (does it know move-tree?)\n{result.stdout}")
        files, folders = tree_counts(name)
        if int(values["files"]) != files or int(values["folders"]) != folders + 1:
            sys.exit(f"{label}, {network}, tree {name}: {values['files']} files and {values['folders']} folders "
                     f"arrived, not {files} and {folders + 1}")
        if not same_tree(os.path.join(pristine, f"tree-{name}"), landed):
            sys.exit(f"{label}, {network}, tree {name}: the local copy differs from the source")
        if os.path.lexists(source):
            sys.exit(f"{label}, {network}, tree {name}: the server's folder stays")
        remove(landed)
        return float(values["download"]), float(values["removal"])

    # results[tool index][(network, tree)] = ([download seconds], [removal seconds])
    results = [{} for _ in tools]
    try:
        for network, via in networks:
            for name in args.trees:
                for run in range(args.runs):
                    for index, (tool, label) in enumerate(zip(tools, labels)):
                        download, removal = move(tool, label, network, via, name)
                        downloads, removals = results[index].setdefault((network, name), ([], []))
                        downloads.append(download)
                        removals.append(removal)
                        print(f"{network:10} tree {name} run {run + 1}  {label}: download {download:.3f} s, "
                              f"removal {removal:.3f} s", file=sys.stderr, flush=True)
    finally:
        if proxy:
            proxy.terminate()
            wait_or_kill(proxy)

    for label, measured in zip(labels, results):
        print(f"\n{label}\n")
        print("| network | tree | entries | runs | download (s) | removal (s) | removal / download |")
        print("|---|---|---|---|---|---|---|")
        for (network, name), (downloads, removals) in measured.items():
            files, folders = tree_counts(name)
            ratio = statistics.median(removals) / statistics.median(downloads)
            print(f"| {network} | {name}: {TREES[name][3]} | {files + folders + 1:,} | {len(downloads)} | "
                  f"{spread(downloads)} | {spread(removals)} | {ratio:.1f}× |")
    shutil.rmtree(work, ignore_errors=True)


main()
