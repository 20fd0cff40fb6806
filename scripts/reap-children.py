#!/usr/bin/env python3
"""Runs a command and stays the parent of everything it starts.

Usage: reap-children.py COMMAND [ARGUMENTS...]

Some programs (weston) start helper processes and, when they end, leave them
behind or let them be started anew at the last moment; on a machine whose
first process never reaps, those stay as zombies. Here they become this
process's children instead (PR_SET_CHILD_SUBREAPER): once the command has
ended, they are sent SIGTERM (SIGKILL after a few seconds) and reaped.
SIGTERM, SIGINT and SIGHUP are passed on to the command. The exit status is
the command's (128 + N when signal N ended it).
"""

import ctypes
import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
GRACE_SECONDS = 3


def children():
    """Process ids whose parent is this process."""
    mine = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as file:
                stat = file.read()
        except OSError:
            continue
        # The name in parentheses may hold spaces; the parent follows the state.
        fields = stat[stat.rindex(")") + 2 :].split()
        if int(fields[1]) == mine:
            found.append(int(entry))
    return found


def reap_leftovers():
    deadline = time.monotonic() + GRACE_SECONDS
    sent_kill = False
    for pid in children():
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    while True:
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                break
        if time.monotonic() > deadline and not sent_kill:
            for pid in children():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            sent_kill = True
        time.sleep(0.05)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"reap-children: prctl: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
        return 1
    command = os.fork()
    if command == 0:
        try:
            os.execvp(argv[1], argv[1:])
        except OSError as error:
            print(f"reap-children: {argv[1]}: {error.strerror}", file=sys.stderr)
        os._exit(127)

    def pass_on(number, _frame):
        try:
            os.kill(command, number)
        except ProcessLookupError:
            pass

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, pass_on)

    status = 1
    while True:
        pid, wait_status = os.wait()
        if pid == command:
            status = os.waitstatus_to_exitcode(wait_status)
            break
    reap_leftovers()
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
