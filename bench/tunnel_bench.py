#!/usr/bin/python3
"""Runs the tunnel benchmark: Korvane (korvane-tunnel) and OpenSSH (ssh -N -L) interleaved, one forwarder process
per case, against the sshd fixture pinned to one cipher.

    tunnel_bench.py BUILD_DIR FIXTURE_DIR [--cipher C] [--gib N] [--wrk-seconds N] [--idle-seconds N]
                    [--slow-seconds N]

Prints every figure with the CPU share of the forwarder and of the sshd process that serves it (CPU seconds per
wall second; 1.0 is one core).
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import time

from bench_support import free_port, read_env, wait_or_kill


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return 0.0


def peak_memory_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def sshd_children(master):
    children = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == master:
                children.add(int(entry))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return children


def session_processes(master, before):
    """The sshd processes that serve a connection made after `before` was taken (the privilege-separated child
    and its own child)."""
    found = set()
    for child in sshd_children(master) - before:
        found.add(child)
        found |= sshd_children(child)
    return found


def wait_listening(port, process, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit(f"forwarder ended: {process.stderr.read().decode(errors='replace')}")
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    sys.exit("forwarder did not listen")


class Forwarder:
    def __init__(self, kind, args, env, target_port):
        self.kind = kind
        self.port = free_port()
        master = int(open(os.path.join(args.fixture, "sshd.pid")).read())
        before = sshd_children(master)
        if kind == "korvane":
            command = [os.path.join(args.build, "bench", "korvane-tunnel"), "--host", "127.0.0.1",
                       "--port", env["KORVANE_TEST_SSHD_PORT"], "--user", env["KORVANE_TEST_SSHD_KEY_USER"],
                       "--known-hosts", args.known_hosts, "--key", env["KORVANE_TEST_SSHD_CLIENT_KEY_ED25519"],
                       "--forward", f"{self.port}:127.0.0.1:{target_port}"]
        else:
            command = ["/usr/bin/ssh", "-N", "-L", f"{self.port}:127.0.0.1:{target_port}",
                       "-o", f"Ciphers={args.cipher}", "-o", "Compression=no", "-o", "BatchMode=yes",
                       "-o", "ExitOnForwardFailure=yes", "-o", f"UserKnownHostsFile={args.known_hosts}",
                       "-o", "StrictHostKeyChecking=yes", "-F", "/dev/null",
                       "-i", env["KORVANE_TEST_SSHD_CLIENT_KEY_ED25519"], "-p", env["KORVANE_TEST_SSHD_PORT"],
                       f"{env['KORVANE_TEST_SSHD_KEY_USER']}@127.0.0.1"]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_listening(self.port, self.process)
        time.sleep(0.3)
        self.sshd = session_processes(master, before)

    def cpu(self):
        return cpu_seconds(self.process.pid), sum(cpu_seconds(pid) for pid in self.sshd)

    def stop(self):
        self.process.terminate()
        wait_or_kill(self.process)


class Target:
    def __init__(self, args, *mode):
        self.process = subprocess.Popen([args.peer, *mode], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        self.process.kill()
        self.process.wait()


def measured(forwarder, action):
    own_before, sshd_before = forwarder.cpu()
    start = time.monotonic()
    result = action()
    wall = time.monotonic() - start
    own_after, sshd_after = forwarder.cpu()
    return result, wall, (own_after - own_before) / wall, (sshd_after - sshd_before) / wall


def client(args, *arguments, timeout=600):
    try:
        done = subprocess.run([args.peer, *map(str, arguments)], stdout=subprocess.PIPE, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"  ! {arguments[0]} did not finish within {timeout} s")
        return {"seconds": "nan", "ok": "0"}
    line = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else ""
    values = dict(pair.split("=", 1) for pair in line.split() if "=" in pair)
    if done.returncode != 0 or values.get("ok") != "1":
        print(f"  ! {arguments[0]} failed: {line}")
    return values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("fixture")
    parser.add_argument("--cipher", default="aes128-gcm@openssh.com")
    parser.add_argument("--gib", type=float, default=1.0)
    parser.add_argument("--wrk-seconds", type=int, default=30)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--slow-seconds", type=int, default=20)
    parser.add_argument("--echo-timeout", type=int, default=300)
    parser.add_argument("--cases", default="abcde", help="which of the cases a to e to run")
    args = parser.parse_args()
    env = read_env(args.fixture)
    args.peer = os.path.join(args.build, "bench", "tunnel-bench-peer")
    args.known_hosts = os.path.join(args.fixture, "bench_known_hosts")
    with open(args.known_hosts, "w") as known:
        subprocess.run(["/usr/bin/ssh-keyscan", "-p", env["KORVANE_TEST_SSHD_PORT"], "127.0.0.1"], stdout=known,
                       stderr=subprocess.DEVNULL, check=True)
    size = int(args.gib * 1024 ** 3)
    kinds = ("korvane", "ssh")
    results = {}

    def record(case, kind, value, wall, own, sshd, extra=""):
        results.setdefault(case, {})[kind] = value
        print(f"{case:<28} {kind:<8} {value:>12.2f}  wall {wall:7.2f} s  cpu forwarder {own:4.2f}  "
              f"cpu sshd {sshd:4.2f}  {extra}", flush=True)

    print(f"cipher {args.cipher}; cpu = CPU seconds per wall second (1.00 = one core); machine: "
          f"{os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")

    # (a) throughput, MiB/s
    if "a" in args.cases:
        for direction, mode in (("down", ("source", str(size))), ("up", ("sink",))):
            target = Target(args, *mode)
            for kind in kinds:
                forwarder = Forwarder(kind, args, env, target.port)
                verb = "download" if direction == "down" else "upload"
                values, wall, own, sshd = measured(forwarder, lambda: client(args, verb, forwarder.port, size))
                record(f"(a) {args.gib:g} GiB {direction} MiB/s", kind, size / 1024 ** 2 / wall, wall, own, sshd,
                       f"sha256 ok={values.get('ok')}")
                forwarder.stop()
            target.stop()

    # (b) wrk against a keep-alive HTTP target
    if "b" in args.cases:
        target = Target(args, "http")
        for kind in kinds:
            forwarder = Forwarder(kind, args, env, target.port)

            def run_wrk():
                return subprocess.run(["wrk", "-t4", "-c1000", f"-d{args.wrk_seconds}s",
                                       f"http://127.0.0.1:{forwarder.port}/"], stdout=subprocess.PIPE, text=True).stdout
            output, wall, own, sshd = measured(forwarder, run_wrk)
            rate = re.search(r"Requests/sec:\s+([\d.]+)", output)
            errors = re.search(r"Socket errors: (.*)", output)
            non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
            record("(b) wrk requests/s", kind, float(rate.group(1)) if rate else 0.0, wall, own, sshd,
                   f"socket errors: {errors.group(1) if errors else 'none'}"
                   f"{'; non-2xx ' + non2xx.group(1) if non2xx else ''}")
            forwarder.stop()
        target.stop()

    # (c) 1,000 concurrent echo connections of 1 MiB
    if "c" in args.cases:
        target = Target(args, "echo")
        for kind in kinds:
            forwarder = Forwarder(kind, args, env, target.port)
            values, wall, own, sshd = measured(forwarder, lambda: client(args, "echo-clients", forwarder.port, 1000,
                                                                         1024 * 1024, timeout=args.echo_timeout))
            record("(c) 1000 echo x 1 MiB, s", kind, float(values.get("seconds", "nan")), wall, own, sshd,
                   f"byte-exact ok={values.get('ok')} failures={values.get('failures')}")
            forwarder.stop()
        target.stop()

    # (d) CPU of 100 idle forwarded connections
    if "d" in args.cases:
        target = Target(args, "echo")
        for kind in kinds:
            forwarder = Forwarder(kind, args, env, target.port)
            values, wall, own, sshd = measured(forwarder, lambda: client(args, "hold", forwarder.port, 100,
                                                                         args.idle_seconds))
            record(f"(d) 100 idle, % of a core", kind, own * 100, wall, own, sshd, f"over {args.idle_seconds} s")
            forwarder.stop()
        target.stop()

    # (e) peak memory with 1,000 slow readers of a source that never ends first
    if "e" in args.cases:
        target = Target(args, "source", str(256 * 1024 ** 2))
        for kind in kinds:
            forwarder = Forwarder(kind, args, env, target.port)
            values, wall, own, sshd = measured(forwarder, lambda: client(args, "slow-readers", forwarder.port, 1000,
                                                                         args.slow_seconds))
            record("(e) 1000 slow readers, MiB", kind, peak_memory_mib(forwarder.process.pid), wall, own, sshd,
                   f"peak resident; received {values.get('received')} bytes")
            forwarder.stop()
        target.stop()

    print("\nratios Korvane : ssh (throughput and requests higher is better; times, CPU, memory lower is better)")
    for case, values in results.items():
        if values.get("ssh"):
            print(f"  {case:<28} {values['korvane'] / values['ssh']:.2f}x")


if __name__ == "__main__":
    main()
