"""Does anything of ours grow per popup call? velno-harness (the real core and dispatcher, no
web view) answers the popup page's poll mix many times over, and its anonymous memory is read
between batches; with --heaptrack the whole run goes under heaptrack and its leak summary is
printed. With --bridge the calls go through the real binary's page bridge instead: velno under
WebKitWebDriver ("--automation", a test build) on a private Xvfb, the calls made from the popup
page itself, velno's anonymous memory read between batches and once more after a quiet while.

The mix per round is what the popup page asks: popup_get_config, recording_status,
popup_processing, popup_get_notice, popup_set_zones (empty) and popup_audio_level.

Run:
  /usr/bin/python3 bench/popup_call_memory.py [--rounds 6000] [--batch 1000] [--build build]
                                              [--heaptrack | --bridge]
Not part of the test run; the figures are printed, never checked.
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

MIX = [
    {"cmd": "popup_get_config", "args": {}},
    {"cmd": "recording_status", "args": {}},
    {"cmd": "popup_processing", "args": {}},
    {"cmd": "popup_get_notice", "args": {}},
    {"cmd": "popup_set_zones", "args": {"zones": []}},
    {"cmd": "popup_audio_level", "args": {}},
]


def anon_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


BRIDGE_LOOP = """
const done = arguments[arguments.length - 1];
const [mix, rounds] = [%s, %d];
(async () => {
  const post = window.webkit.messageHandlers.velno;
  for (let i = 0; i < rounds; i++) {
    for (const call of mix) {
      const answer = JSON.parse(await post.postMessage(call));
      if (!answer.ok) throw new Error(JSON.stringify(answer));
    }
  }
  return true;
})().then(done, (e) => done({error: String(e)}));
"""


def through_bridge(velno, rounds, batch):
    from desktop import Desktop, wait_until
    from test_startup import WebDriver
    with Desktop() as desktop:
        desktop.start_window_manager()
        driver = WebDriver(desktop)
        try:
            driver.start_session(velno, ["--automation", "--minimized"])
            pid = int(wait_until(lambda: subprocess.run(["pgrep", "-P", str(driver.proc.pid)], capture_output=True,
                                                        text=True).stdout.split(), 30, what="the velno process")[0])
            driver.switch_to_page("/popup.html", 30)
            time.sleep(10)
            start = anon_kib(pid)
            print(f"settled: {start} KiB anonymous (pid {pid})", flush=True)
            for done in range(batch, rounds + 1, batch):
                result = driver.execute_async(BRIDGE_LOOP % (json.dumps(MIX), batch))
                if result is not True:
                    raise SystemExit(f"the calls failed: {result}")
                now = anon_kib(pid)
                print(f"{done * len(MIX):>7} calls: {now} KiB anonymous ({now - start:+d} KiB)", flush=True)
            time.sleep(20)
            now = anon_kib(pid)
            print(f"20 s later: {now} KiB anonymous ({now - start:+d} KiB)", flush=True)
        finally:
            driver.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=6000)
    parser.add_argument("--batch", type=int, default=1000)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--heaptrack", action="store_true")
    parser.add_argument("--bridge", action="store_true", help="through the real binary's page bridge")
    options = parser.parse_args()
    if options.bridge:
        through_bridge(os.path.join(os.path.abspath(options.build), "src", "velno"), options.rounds, options.batch)
        return 0
    binary = os.path.join(os.path.abspath(options.build), "tests", "velno-harness")
    with harness.Home() as home:
        out = os.path.join(home.path, "heaptrack")
        args = ()
        if options.heaptrack:
            # heaptrack runs the harness as its child: the pid read below is heaptrack's own.
            binary, args = "heaptrack", ("-o", out, binary)
        with harness.Session(binary, home, args=args) as session:
            pid = session.pid
            for request in MIX:  # warm up: first-use allocations are not growth
                session.value(request)
            start = anon_kib(pid)
            print(f"after warm-up: {start} KiB anonymous (pid {pid})", flush=True)
            for done in range(1, options.rounds + 1):
                for request in MIX:
                    session.value(request)
                if done % options.batch == 0:
                    now = anon_kib(pid)
                    print(f"{done * len(MIX):>7} calls: {now} KiB anonymous ({now - start:+d} KiB since warm-up)",
                          flush=True)
        if options.heaptrack:
            found = [f for f in os.listdir(home.path) if f.startswith("heaptrack")]
            for name in found:
                summary = subprocess.run(["heaptrack_print", "--print-leaks", "1", "--print-peaks", "0",
                                          "--print-allocators", "0", "--print-temporary", "0",
                                          os.path.join(home.path, name)],
                                         capture_output=True, text=True, timeout=600)
                print(summary.stdout[-6000:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
