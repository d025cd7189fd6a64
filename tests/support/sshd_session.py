# What the SFTP filters for tests share: ending the whole SSH connection that runs them, as when its server crashes.
import os
import signal


def parent_of(pid):
    with open("/proc/%d/stat" % pid, "rb") as stat:
        text = stat.read()
    # "PID (COMM) STATE PPID ...": the command may hold spaces and parentheses.
    close = text.rindex(b")")
    return int(text[close + 2:].split()[1]), text[text.index(b"(") + 1:close]


def end_connection(server):
    """Kills the sshd processes that hold this connection (those above this one but the listening one) and `server`,
    the sftp-server behind the filter, then ends this process."""
    holders = []
    pid = os.getppid()
    while pid > 1:
        parent, command = parent_of(pid)
        if command == b"sshd":
            holders.append(pid)
        pid = parent
    # The topmost is the listening sshd, which serves the next connections.
    for holder in holders[:-1]:
        try:
            os.kill(holder, signal.SIGKILL)
        except OSError:
            # A monitor of another user's: its session ends with the child it watches.
            pass
    server.kill()
    os._exit(0)
