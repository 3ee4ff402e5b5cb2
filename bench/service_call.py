"""Service call latency from outside: velno-harness signed in against the velno-fake-service
executable on loopback, each figure the time from writing a command line to the harness until its
answer line is read.

Per run, two harness processes on one home and one keyring:
  - first `history_list` with a stored session: a process started with the refresh token that an
    earlier process stored in the keyring, as each morning's start finds it; its first command is
    `history_list`, made --settle seconds after the harness answered. Before the request's bytes go
    out, the process reads the token from the Secret Service, exchanges it (the stand-in rotates
    it) and stores the new one; the figure holds all of that (and the CPU time the process spent
    on it). The stand-in's record must show the exchange before the history request, and the
    keyring must hold a new token afterwards, or the run fails;
  - first call, wrong password: the first service call of a process without a stored session, a
    sign-in with a wrong password (one request, answered 401), so nothing before it has opened a
    connection; also --settle seconds after the harness answered (0: at once, when the process may
    still be reading its certificates). That process then signs in for real, which stores the
    session the next run's first process starts with;
  - sign-in: that real sign-in (the sign-in request and the account read);
  - open connection: `history_list` repeated, the connection of the calls before still open;
  - local: `list_recording_dates`, an asynchronous command of the same road that makes no
    service call (the floor the service calls are compared with);
  - connections: how many connections the history calls came over (the stand-in's record of each
    request's client port).
The summary gives the median over the runs of each run's median, and the load average.

Run (the script starts and stops the keyring and the service):
  bench/service-call.sh [--runs 5] [--calls 20] [--settle 1] [--build build]
                        [--harness build/tests/velno-harness]
                        [--fake-service build/tools/fake-service/velno-fake-service]
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import service_stack  # noqa: E402

EMAIL = "bench@example.es"
PASSWORD = "bench"
ACCOUNT = "u_bench"


def timed(session, request):
    start = time.monotonic_ns()
    answer = session.ask(request)
    return (time.monotonic_ns() - start) / 1e6, answer


def cpu_ms(pid):
    """Time on a processor of every thread of the process so far (schedstat), in ms: unlike the wall
    time it hardly moves with the machine's load."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            continue
    return total / 1e6


def first_history_with_stored_session(harness_binary, stack, home, settle):
    """A new process on `home` with the session the last one stored: its first `history_list`, timed
    from the command line to the answer, with the keyring read, the token's exchange and the new
    token's storage before the request; checked against the stand-in's record and the keyring."""
    stored = stack.stored_token()
    if not stored:
        raise AssertionError("no refresh token in the keyring before the stored-session start")
    stack.control("DELETE", "/__fake/requests")
    with harness.Session(harness_binary, home, args=("--api-base", stack.base), environ=stack.env(home)) as session:
        session.value({"cmd": "ping"})  # the harness is up before anything is timed
        time.sleep(settle)
        cpu_before = cpu_ms(session.pid)
        ms, answer = timed(session, {"cmd": "history_list", "args": {"limit": 20}})
        cpu = cpu_ms(session.pid) - cpu_before
        if not answer["ok"]:
            raise AssertionError(f"the first history_list with a stored session failed: {answer['error']}")
    targets = [r["target"].split("?")[0] for r in stack.control("GET", "/__fake/requests")]
    if "/v1/auth/refresh" not in targets or "/v1/history" not in targets or \
            targets.index("/v1/auth/refresh") > targets.index("/v1/history"):
        raise AssertionError(f"the stored token was not exchanged before the history request: {targets}")
    rotated = stack.stored_token()
    if not rotated or rotated == stored:
        raise AssertionError("the keyring does not hold a new token after the stored-session start")
    return ms, cpu, targets[:targets.index("/v1/history") + 1]


def one_run(harness_binary, stack, calls, settle):
    with harness.Home() as home:
        with harness.Session(harness_binary, home, args=("--api-base", stack.base),
                             environ=stack.env(home)) as session:
            session.value({"cmd": "ping"})  # the harness is up before anything is timed
            time.sleep(settle)
            cpu_before = cpu_ms(session.pid)
            first, answer = timed(session, {"cmd": "auth_login", "args": {"email": EMAIL, "password": "otra"}})
            first_cpu = cpu_ms(session.pid) - cpu_before
            if answer["ok"]:
                raise AssertionError("a wrong password was accepted")
            sign_in, answer = timed(session, {"cmd": "auth_login", "args": {"email": EMAIL, "password": PASSWORD}})
            if not answer["ok"]:
                raise AssertionError(f"sign-in failed: {answer['error']}")
            history, local = [], []
            stack.control("DELETE", "/__fake/requests")
            for _ in range(calls):
                ms, answer = timed(session, {"cmd": "history_list", "args": {"limit": 20}})
                if not answer["ok"]:
                    raise AssertionError(f"history_list failed: {answer['error']}")
                history.append(ms)
                ms, answer = timed(session, {"cmd": "list_recording_dates"})
                if not answer["ok"]:
                    raise AssertionError(f"list_recording_dates failed: {answer['error']}")
                local.append(ms)
            ports = {r["client_port"] for r in stack.control("GET", "/__fake/requests")
                     if r["target"].startswith("/v1/history")}
        stored, stored_cpu, before = first_history_with_stored_session(harness_binary, stack, home, settle)
        return {"stored": stored, "stored_cpu": stored_cpu, "stored_requests": before,
                "first": first, "first_cpu": first_cpu, "sign_in": sign_in, "history": statistics.median(history),
                "history_max": max(history), "local": statistics.median(local), "connections": len(ports)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds between the harness's start and its first service call")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--harness")
    parser.add_argument("--fake-service")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    harness_binary = args.harness or os.path.join(build, "tests", "velno-harness")
    fake_service = args.fake_service or os.path.join(build, "tools", "fake-service", "velno-fake-service")
    stack = service_stack.Stack(fake_service, os.path.join(HERE, "..", "tools", "fake-service", "make-certs.sh"),
                                os.path.join(build, "test-ca"),
                                os.path.join(HERE, "..", "tests", "e2e", "keyring-env.sh"),
                                prefix="velno-service-bench-")
    try:
        if not stack.start():
            print("skipped: dbus-daemon or gnome-keyring-daemon is not installed")
            return 77
        stack.control("POST", "/__fake/accounts",
                      {"email": EMAIL, "password": PASSWORD, "onboarded": True, "user_id": ACCOUNT})
        runs = []
        for i in range(args.runs):
            run = one_run(harness_binary, stack, args.calls, args.settle)
            runs.append(run)
            print(f"run {i + 1}: first history_list with a stored session {run['stored']:.1f} ms "
                  f"({run['stored_cpu']:.1f} ms of CPU; requests {' '.join(run['stored_requests'])}); "
                  f"first call, wrong password {run['first']:.1f} ms ({run['first_cpu']:.1f} ms of CPU); "
                  f"sign-in {run['sign_in']:.1f} ms; "
                  f"history_list median {run['history']:.2f} ms (max {run['history_max']:.1f}) over "
                  f"{run['connections']} connection(s); local command median {run['local']:.2f} ms", flush=True)

        def median(key):
            return statistics.median(r[key] for r in runs)

        load = " ".join(f"{x:.2f}" for x in os.getloadavg())
        print(f"median of {len(runs)} runs ({args.settle:g} s after start): "
              f"first history_list with a stored session {median('stored'):.1f} ms "
              f"({median('stored_cpu'):.1f} ms of CPU; min {min(r['stored'] for r in runs):.1f}, "
              f"max {max(r['stored'] for r in runs):.1f}); "
              f"first call, wrong password {median('first'):.1f} ms ({median('first_cpu'):.1f} ms of CPU); "
              f"sign-in {median('sign_in'):.1f} ms; "
              f"history_list, connection open {median('history'):.2f} ms over {median('connections'):g} connection(s); "
              f"local command {median('local'):.2f} ms "
              f"(load average {load})")
        return 0
    finally:
        stack.stop()


if __name__ == "__main__":
    sys.exit(main())
