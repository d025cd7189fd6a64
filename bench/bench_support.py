"""What the benchmark scripts share: the sshd fixture's settings and free local ports."""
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
