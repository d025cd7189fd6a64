#!/usr/bin/python3
"""Compares korvane-sftp-transfer (SFTPService) with OpenSSH's sftp against the sshd fixture.

    sftp_bench.py TOOL FIXTURE_DIR WORK_DIR [--runs N] [--size-mib N] [--files N] [--rtt-ms N]

Wall time of a whole process (login included), median of N runs, the files compared after every run. Prints a
Markdown table.
"""
import argparse
import filecmp
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

CIPHER = "chacha20-poly1305@openssh.com"


def read_env(fixture):
    env = {}
    with open(os.path.join(fixture, "env")) as lines:
        for line in lines:
            key, _, value = line.strip().partition("=")
            env[key] = value
    return env


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def same_tree(left, right):
    comparison = filecmp.dircmp(left, right)
    if comparison.left_only or comparison.right_only or comparison.diff_files or comparison.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(left, right, comparison.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_tree(os.path.join(left, sub), os.path.join(right, sub)) for sub in comparison.common_dirs)


def same(left, right):
    if os.path.isdir(left):
        return same_tree(left, right)
    return filecmp.cmp(left, right, shallow=False)


def timed(command):
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{result.stderr}")
    return elapsed, result.stdout


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("fixture")
    parser.add_argument("work")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rtt-ms", type=float, default=10)
    parser.add_argument("--tree-runs-delayed", type=int, default=1)
    parser.add_argument("--memory-gib", type=int, default=1)
    parser.add_argument("--networks", choices=("both", "loopback", "delayed"), default="both")
    args = parser.parse_args()

    env = read_env(args.fixture)
    host, port, user = env["KORVANE_TEST_SSHD_HOST"], int(env["KORVANE_TEST_SSHD_PORT"]), env["KORVANE_TEST_SSHD_KEY_USER"]
    key = env["KORVANE_TEST_SSHD_CLIENT_KEY_ED25519"]
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    for sub in ("src", "remote", "local"):
        os.makedirs(os.path.join(work, sub))

    big = os.path.join(work, "src", "big.bin")
    with open(big, "wb") as out:
        for _ in range(args.size_mib):
            out.write(os.urandom(1 << 20))
    tree = os.path.join(work, "src", "tree")
    for index in range(args.files):
        folder = os.path.join(tree, f"d{index // 100:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{index:04d}.dat"), "wb") as out:
            out.write(os.urandom(4096))

    proxy_port = free_port()
    proxy = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "delay_proxy.py"),
                              str(proxy_port), str(port), str(args.rtt_ms)])
    time.sleep(0.5)
    scanned = subprocess.run(["ssh-keyscan", "-T", "5", "-p", str(port), host], capture_output=True, text=True).stdout
    known_hosts = os.path.join(work, "known_hosts")
    with open(known_hosts, "w") as out:
        out.write(scanned)
        out.write(scanned.replace(f"]:{port} ", f"]:{proxy_port} "))

    def ours(mode, via, source, target):
        return [args.tool, mode, host, str(via), user, key, known_hosts, source, target]

    def theirs(mode, via, source, target):
        batch = os.path.join(work, "batch")
        verb = {"get": "get", "put": "put", "get-tree": "get -r", "put-tree": "put -r"}[mode]
        with open(batch, "w") as out:
            out.write(f'{verb} "{source}" "{target}"\n')
        return ["sftp", "-q", "-b", batch, "-P", str(via), "-i", key, "-o", f"UserKnownHostsFile={known_hosts}",
                "-o", "GlobalKnownHostsFile=/dev/null", "-o", f"Ciphers={CIPHER}", "-o", "BatchMode=yes",
                f"{user}@{host}"]

    remote, local = os.path.join(work, "remote"), os.path.join(work, "local")
    # (label, mode, source, where the copy lands, target argument for ours, target argument for sftp)
    cases = [
        ("download 256 MiB", "get", big, os.path.join(local, "big.bin"), os.path.join(local, "big.bin"),
         os.path.join(local, "big.bin")),
        ("upload 256 MiB", "put", big, os.path.join(remote, "big.bin"), remote, remote + "/"),
        ("download tree", "get-tree", tree, os.path.join(local, "tree"), local, local + "/"),
        ("upload tree", "put-tree", tree, os.path.join(remote, "tree"), remote, remote + "/"),
    ]
    if args.size_mib != 256:
        cases[0] = (cases[0][0].replace("256", str(args.size_mib)),) + cases[0][1:]
        cases[1] = (cases[1][0].replace("256", str(args.size_mib)),) + cases[1][1:]
    if args.files != 2000:
        cases[2] = (f"download tree ({args.files} files)",) + cases[2][1:]
        cases[3] = (f"upload tree ({args.files} files)",) + cases[3][1:]

    rows = []
    networks = [("loopback", port), (f"{args.rtt_ms:g} ms RTT", proxy_port)]
    if args.networks != "both":
        networks = networks[:1] if args.networks == "loopback" else networks[1:]
    for network, via in networks:
        for label, mode, source, landed, our_target, their_target in cases:
            runs = args.runs if not (mode.endswith("tree") and via == proxy_port) else args.tree_runs_delayed
            times = {"ours": [], "sftp": []}
            for _ in range(runs):
                for tool, command in (("ours", ours(mode, via, source, our_target)),
                                      ("sftp", theirs(mode, via, source, their_target))):
                    remove(landed)
                    elapsed, _ = timed(command)
                    if not same(source, landed):
                        sys.exit(f"{tool} {label}: the copy differs from the source")
                    times[tool].append(elapsed)
            our, their = statistics.median(times["ours"]), statistics.median(times["sftp"])
            rows.append((network, label, runs, our, their))
            print(f"{network:12} {label:22} ours {our:7.2f} s  sftp {their:7.2f} s  ratio {their / our:5.2f}",
                  file=sys.stderr, flush=True)

    memory = []
    if args.memory_gib:
        huge = os.path.join(work, "src", "huge.bin")
        with open(huge, "wb") as out:
            out.truncate(args.memory_gib << 30)
        for label, mode, target, landed in (("download", "get", os.path.join(local, "huge.bin"),
                                              os.path.join(local, "huge.bin")),
                                             ("upload", "put", remote, os.path.join(remote, "huge.bin"))):
            remove(landed)
            _, output = timed(ours(mode, port, huge, target))
            memory.append((label, int(output.strip()) / 1024))
            remove(landed)

    proxy.terminate()
    print(f"| network | transfer | runs | Korvane (s) | sftp (s) | speed vs sftp |")
    print("|---|---|---|---|---|---|")
    for network, label, runs, our, their in rows:
        print(f"| {network} | {label} | {runs} | {our:.2f} | {their:.2f} | {their / our:.2f}× |")
    for label, mib in memory:
        print(f"\nPeak resident memory, {args.memory_gib} GiB {label}: {mib:.0f} MiB", end="")
    print()
    shutil.rmtree(work, ignore_errors=True)


main()
