"""What the benchmark scripts share: the sshd fixture's settings, free local ports and tree comparison."""
import filecmp
import os
import socket
import subprocess


def read_env(fixture):
    """The fixture's settings (its `env` file of KEY=value lines) as a dict."""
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


def wait_or_kill(process, timeout=10):
    """Gives a process that was asked to end `timeout` seconds, then kills it; reaps it either way."""
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def same_tree(left, right):
    """Whether two local folders hold the same names, folders and file contents, all the way down."""
    comparison = filecmp.dircmp(left, right)
    if comparison.left_only or comparison.right_only or comparison.diff_files or comparison.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(left, right, comparison.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_tree(os.path.join(left, sub), os.path.join(right, sub)) for sub in comparison.common_dirs)
