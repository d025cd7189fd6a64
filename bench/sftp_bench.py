#!/usr/bin/python3
"""Compares korvane-sftp-transfer (SFTPService) with the SFTP clients a Linux user would pick instead, against the
sshd fixture: OpenSSH's sftp, GVfs (gio, as the desktop's file manager uses it) and lftp.

    sftp_bench.py TOOL FIXTURE_DIR WORK_DIR [--runs N] [--size-mib N] [--files N] [--rtt-ms N] [--peers ...]

Wall time of a whole transfer with its login (for GVfs: `gio mount` and the copy), median of N runs with the
clients taking turns, every copy compared with its source after every run. Prints a Markdown table.

GVfs runs under a D-Bus session of its own in a private mount and PID namespace: its ssh reads the user's
~/.ssh/config, so that namespace mounts a folder of the benchmark over the home directory, and the real one is
never read or changed. Everything it starts ends with the namespace.
"""
import argparse
import filecmp
import os
import pwd
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import free_port, read_env, same_tree, wait_or_kill

CIPHER = "chacha20-poly1305@openssh.com"
PEERS = ("korvane", "sftp", "gvfs", "lftp")
TITLES = {"korvane": "Korvane", "sftp": "sftp", "gvfs": "GVfs", "lftp": "lftp"}
HERE = os.path.dirname(os.path.abspath(__file__))


def same(left, right):
    if not os.path.lexists(right):
        return False
    if os.path.isdir(left):
        return os.path.isdir(right) and same_tree(left, right)
    return filecmp.cmp(left, right, shallow=False)


def timed(command, env=None):
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{result.stderr}")
    return elapsed, result.stdout


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


class GVfsSession:
    """A D-Bus session bus with gvfsd behind it, in a private mount and PID namespace whose home is a folder of
    the benchmark (with an ssh config for the fixture)."""

    def __init__(self, work, ssh_options):
        self.home = os.path.join(work, "gvfs-home")
        # Short: ssh's control socket goes in here, under a name of 40 characters, and socket paths end at 108.
        self.runtime = tempfile.mkdtemp(prefix="gvfs-")
        self.bus = os.path.join(self.runtime, "bus")
        os.makedirs(os.path.join(self.home, ".ssh"), mode=0o700)
        with open(os.path.join(self.home, ".ssh", "config"), "w") as out:
            out.write("Host *\n")
            for key, value in ssh_options:
                out.write(f"    {key} {value}\n")
        real_home = pwd.getpwuid(os.getuid()).pw_dir
        self.env = dict(os.environ, HOME=real_home, XDG_RUNTIME_DIR=self.runtime,
                        DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.bus}", GIO_USE_VOLUME_MONITOR="unix",
                        GVFS_DISABLE_FUSE="1")
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            self.env.pop(name, None)
        # The namespace's first process is the bus; when unshare ends, it is killed and with it all of gvfs.
        script = ('mount --bind "$1" "$2" && exec dbus-daemon --session --nofork --nopidfile '
                  '--address="unix:path=$3"')
        self.process = subprocess.Popen(
            ["unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation", "private", "sh", "-c", script,
             "sh", self.home, real_home, self.bus], env=self.env, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        self.inner = None
        while time.monotonic() < deadline and (self.inner is None or not os.path.exists(self.bus)):
            if self.process.poll() is not None:
                sys.exit("GVfs: the private D-Bus session did not start")
            try:
                with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as children:
                    pids = children.read().split()
                self.inner = int(pids[0]) if pids else None
            except OSError:
                pass
            time.sleep(0.05)
        if self.inner is None or not os.path.exists(self.bus):
            self.close()
            sys.exit("GVfs: the private D-Bus session did not start")

    def command(self, *arguments):
        """A command inside the namespaces: the gio client must see the same home as gvfsd, and only inside the same
        PID namespace does their direct D-Bus connection (the one that carries the data) authenticate."""
        return ["nsenter", "--target", str(self.inner), "--mount", "--pid", "--", *arguments]

    def unmount(self, uri):
        subprocess.run(self.command("gio", "mount", "--unmount", uri), env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close(self):
        # Killing the namespace's first process ends every other one in it; unshare then reaps it and ends too.
        try:
            os.kill(self.inner, signal.SIGKILL)
        except OSError:
            self.process.terminate()
        wait_or_kill(self.process)
        shutil.rmtree(self.runtime, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("fixture")
    parser.add_argument("work")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--rtt-ms", type=float, default=10)
    parser.add_argument("--tree-runs-delayed", type=int, default=1)
    parser.add_argument("--memory-gib", type=int, default=1)
    parser.add_argument("--networks", choices=("both", "loopback", "delayed"), default="both")
    parser.add_argument("--peers", nargs="+", choices=PEERS, default=list(PEERS),
                        help="clients to run (Korvane always runs)")
    parser.add_argument("--cases", nargs="+", choices=("get", "put", "get-tree", "put-tree"),
                        default=["get", "put", "get-tree", "put-tree"])
    args = parser.parse_args()
    peers = ["korvane"] + [peer for peer in args.peers if peer != "korvane"]

    env = read_env(args.fixture)
    host, port, user = env["KORVANE_TEST_SSHD_HOST"], int(env["KORVANE_TEST_SSHD_PORT"]), env["KORVANE_TEST_SSHD_KEY_USER"]
    key = env["KORVANE_TEST_SSHD_CLIENT_KEY_ED25519"]
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    for sub in ("src", "remote", "local", "lftp-home"):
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
    proxy = subprocess.Popen([sys.executable, os.path.join(HERE, "delay_proxy.py"), str(proxy_port), str(port),
                              str(args.rtt_ms)])
    time.sleep(0.5)
    scanned = subprocess.run(["ssh-keyscan", "-T", "5", "-p", str(port), host], capture_output=True, text=True).stdout
    known_hosts = os.path.join(work, "known_hosts")
    with open(known_hosts, "w") as out:
        out.write(scanned)
        out.write(scanned.replace(f"]:{port} ", f"]:{proxy_port} "))

    # The same ssh settings for every ssh-based client; -F /dev/null keeps the user's own ssh config out.
    ssh_options = [("IdentityFile", key), ("IdentitiesOnly", "yes"), ("UserKnownHostsFile", known_hosts),
                   ("GlobalKnownHostsFile", "/dev/null"), ("Ciphers", CIPHER), ("BatchMode", "yes")]
    ssh_arguments = ["-F", "/dev/null"] + [argument for name, value in ssh_options for argument in
                                           ("-o", f"{name}={value}")]
    gvfs = GVfsSession(work, ssh_options) if "gvfs" in peers else None
    lftp_env = dict(os.environ, HOME=os.path.join(work, "lftp-home"))
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        lftp_env.pop(name, None)

    # Each client's command for one transfer: `mode` as sftp names it, `source` the original, `landed` the exact
    # path of the copy (the remote side is a folder on this machine too).
    def korvane(mode, via, source, landed):
        target = landed if mode == "get" else os.path.dirname(landed)
        return [args.tool, mode, host, str(via), user, key, known_hosts, source, target], None

    def sftp(mode, via, source, landed):
        batch = os.path.join(work, "batch")
        verb = {"get": "get", "put": "put", "get-tree": "get -r", "put-tree": "put -r"}[mode]
        with open(batch, "w") as out:
            out.write(f'{verb} "{source}" "{landed}"\n')
        return ["sftp", "-q", "-b", batch, "-P", str(via), *ssh_arguments, f"{user}@{host}"], None

    def gio(mode, via, source, landed):
        root = f"sftp://{user}@{host}:{via}/"
        remote_source = mode.startswith("get")
        source_uri = root + source.lstrip("/") if remote_source else source
        target_uri = landed if remote_source else root + landed.lstrip("/")
        copy = (["/usr/bin/python3", os.path.join(HERE, "gio_tree_copy.py")] if mode.endswith("tree")
                else ["gio", "copy"])
        script = f"gio mount {shlex.quote(root)} && exec {shlex.join(copy + [source_uri, target_uri])}"
        return gvfs.command("sh", "-c", script), gvfs.env

    def lftp(mode, via, source, landed):
        verb = {"get": "get", "put": "put", "get-tree": "mirror", "put-tree": "mirror -R"}[mode]
        target = f"-o {shlex.quote(landed)}" if mode in ("get", "put") else shlex.quote(landed)
        connect = shlex.join(["ssh", "-a", "-x", *ssh_arguments])
        script = (f"set cmd:fail-exit yes; set sftp:connect-program {shlex.quote(connect)}; "
                  f"open -u {shlex.quote(user)}, -p {via} sftp://{host}; {verb} {shlex.quote(source)} {target}")
        return ["lftp", "-c", script], lftp_env

    commands = {"korvane": korvane, "sftp": sftp, "gvfs": gio, "lftp": lftp}

    remote, local = os.path.join(work, "remote"), os.path.join(work, "local")
    cases = {
        "get": (f"download {args.size_mib} MiB", big, os.path.join(local, "big.bin")),
        "put": (f"upload {args.size_mib} MiB", big, os.path.join(remote, "big.bin")),
        "get-tree": (f"download tree ({args.files} × 4 KiB)", tree, os.path.join(local, "tree")),
        "put-tree": (f"upload tree ({args.files} × 4 KiB)", tree, os.path.join(remote, "tree")),
    }

    rows = []
    networks = [("loopback", port), (f"{args.rtt_ms:g} ms RTT", proxy_port)]
    if args.networks != "both":
        networks = networks[:1] if args.networks == "loopback" else networks[1:]
    try:
        for network, via in networks:
            for mode in args.cases:
                label, source, landed = cases[mode]
                runs = args.runs if not (mode.endswith("tree") and via == proxy_port) else args.tree_runs_delayed
                times = {peer: [] for peer in peers}
                for _ in range(runs):
                    for peer in peers:
                        remove(landed)
                        command, command_env = commands[peer](mode, via, source, landed)
                        elapsed, _ = timed(command, command_env)
                        if peer == "gvfs":
                            gvfs.unmount(f"sftp://{user}@{host}:{via}/")
                        if not same(source, landed):
                            sys.exit(f"{peer} {label}: the copy differs from the source")
                        times[peer].append(elapsed)
                medians = {peer: statistics.median(values) for peer, values in times.items()}
                rows.append((network, label, runs, medians))
                print(f"{network:10} {label:30} " + "  ".join(f"{TITLES[p]} {medians[p]:7.2f} s" for p in peers),
                      file=sys.stderr, flush=True)
    finally:
        if gvfs:
            gvfs.close()
        proxy.terminate()

    memory = []
    if args.memory_gib:
        huge = os.path.join(work, "src", "huge.bin")
        with open(huge, "wb") as out:
            out.truncate(args.memory_gib << 30)
        for label, mode, landed in (("download", "get", os.path.join(local, "huge.bin")),
                                    ("upload", "put", os.path.join(remote, "huge.bin"))):
            remove(landed)
            _, output = timed(korvane(mode, port, huge, landed)[0])
            memory.append((label, int(output.strip()) / 1024))
            remove(landed)

    others = [peer for peer in peers if peer != "korvane"]
    header = "| network | transfer | runs | " + " | ".join(f"{TITLES[p]} (s)" for p in peers) + " |"
    if others:
        header += " Korvane vs fastest peer |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    for network, label, runs, medians in rows:
        line = f"| {network} | {label} | {runs} | " + " | ".join(f"{medians[p]:.2f}" for p in peers) + " |"
        if others:
            fastest = min(others, key=lambda p: medians[p])
            line += f" {medians[fastest] / medians['korvane']:.2f}× ({TITLES[fastest]}) |"
        print(line)
    for label, mib in memory:
        print(f"\nPeak resident memory of Korvane, {args.memory_gib} GiB {label}: {mib:.0f} MiB", end="")
    print()
    shutil.rmtree(work, ignore_errors=True)


main()
