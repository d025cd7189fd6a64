#!/usr/bin/python3
"""Lists a large remote folder through the SFTP browser model and with OpenSSH's sftp ("ls -l").

    sftp_browser_bench.py TOOL FIXTURE_DIR WORK_DIR [--entries N] [--runs N] [--query TEXT]

Makes a folder of N entries (about 2 % folders, 1 % hidden, sizes and dates spread) on the fixture's disk, then
runs korvane-sftp-browser-bench and "sftp -b" with "ls -l" of that folder N times each, in turns. Prints a
Markdown table of medians (and the range over the runs).
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

from bench_support import read_env


def make_folder(folder, entries):
    random.seed(42)
    os.makedirs(folder)
    now = time.time()
    for index in range(entries):
        kind = index % 100
        if kind < 2:
            os.mkdir(os.path.join(folder, f"Ordner {index:06d}"))
            continue
        if kind == 2:
            name = f".cache-{index}"
        elif kind < 40:
            name = f"Bericht {2000 + index % 25}-{index:06d}.pdf"
        elif kind < 70:
            name = f"IMG_{index:06d}.JPG"
        else:
            name = f"notiz-{index}_{random.choice(['alpha', 'Beta', 'gamma', 'Delta'])}.txt"
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.truncate(random.randrange(0, 50_000_000))
        stamp = now - random.randrange(0, 5 * 365 * 86400)
        os.utime(path, (stamp, stamp))


def spread(values):
    return f"{statistics.median(values):.0f} ({min(values):.0f}–{max(values):.0f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("fixture")
    parser.add_argument("work")
    parser.add_argument("--entries", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--query", default="bericht 4")
    args = parser.parse_args()

    env = read_env(args.fixture)
    host, port, user = env["KORVANE_TEST_SSHD_HOST"], env["KORVANE_TEST_SSHD_PORT"], env["KORVANE_TEST_SSHD_KEY_USER"]
    key = env["KORVANE_TEST_SSHD_CLIENT_KEY_ED25519"]
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    folder = os.path.join(args.fixture, "browser-bench", "gross")
    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
    print(f"making {args.entries} entries in {folder}", file=sys.stderr, flush=True)
    make_folder(folder, args.entries)

    scanned = subprocess.run(["ssh-keyscan", "-T", "5", "-p", port, host], capture_output=True, text=True).stdout
    known_hosts = os.path.join(work, "known_hosts")
    with open(known_hosts, "w") as out:
        out.write(scanned)
    batch = os.path.join(work, "batch")
    with open(batch, "w") as out:
        out.write(f'ls -l "{folder}"\n')
    sftp = ["sftp", "-q", "-b", batch, "-P", port, "-i", key, "-o", f"UserKnownHostsFile={known_hosts}",
            "-o", "GlobalKnownHostsFile=/dev/null", "-o", "BatchMode=yes", f"{user}@{host}"]
    ours = [args.tool, host, port, user, key, known_hosts, folder, args.query]

    results, sftp_wall, sftp_lines = [], [], 0
    for run in range(args.runs):
        done = subprocess.run(ours, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"korvane-sftp-browser-bench failed:\n{done.stderr}")
        results.append(json.loads(done.stdout.strip().splitlines()[-1]))

        start = time.monotonic()
        done = subprocess.run(sftp, capture_output=True, text=True)
        sftp_wall.append((time.monotonic() - start) * 1000)
        if done.returncode != 0:
            sys.exit(f"sftp failed:\n{done.stderr}")
        sftp_lines = len(done.stdout.splitlines())
        print(f"run {run + 1}: list+display {results[-1]['listAndDisplayMs']:.0f} ms, engine listing "
              f"{results[-1]['engineListMs']:.0f} ms, sftp ls -l {sftp_wall[-1]:.0f} ms", file=sys.stderr, flush=True)

    entries = results[0]["entries"]
    print(f"{entries} entries listed by the model, {sftp_lines} lines from sftp; {args.runs} runs; "
          f"median (lowest–highest) in ms\n")
    login = [r['connectMs'] + r['listAndDisplayMs'] for r in results]
    print("| what | Korvane | sftp `ls -l` | goal |")
    print("|---|---|---|---|")
    print(f"| list + display (request to displayed list, connected) | "
          f"{spread([r['listAndDisplayMs'] for r in results])} | | ≤ 1000 |")
    print(f"| longest stall of the GUI thread during list + display | "
          f"{spread([r['longestStallMs'] for r in results])} | | ≤ 100 |")
    print(f"| the engine's listing alone (SFTPService::listRemote) | "
          f"{spread([r['engineListMs'] for r in results])} | | |")
    print(f"| the model's display of a new listing alone (sort, filter) | "
          f"{spread([r['displayNewListingMs'] for r in results])} | | |")
    print(f"| login, list and display (Korvane) / the whole `sftp` process: login and `ls -l` | "
          f"{spread(login)} | {spread(sftp_wall)} | ≤ half of `sftp` |")
    ratios = [ours / theirs for ours, theirs in zip(login, sftp_wall)]
    print(f"| Korvane's time as a share of `sftp`'s, run by run | "
          f"{statistics.median(ratios):.2f} ({min(ratios):.2f}–{max(ratios):.2f}) | | ≤ 0.50 |")
    for label in results[0]["sortMs"]:
        goal = "≤ 150" if label == "modified" else "≤ 100"
        print(f"| re-sort: {label} | {spread([r['sortMs'][label] for r in results])} | | {goal} |")
    typed = [k["ms"] for r in results for k in r["keystrokes"]]
    worst = max(typed)
    print(f"| filter keystroke (\"{args.query}\" typed and deleted, {len(results[0]['keystrokes'])} keystrokes a run) "
          f"| median {statistics.median(typed):.0f}, slowest {worst:.0f} | | ≤ 50 |")
    heap = [r["heapKiB"] / 1024 for r in results]
    resident = [r["residentKiB"] / 1024 for r in results]
    print(f"| model memory after the listing: heap / resident growth (MiB) | "
          f"{statistics.median(heap):.1f} / {statistics.median(resident):.1f} | | heap ≤ 40 |")
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(os.path.dirname(folder), ignore_errors=True)


main()
