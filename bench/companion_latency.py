#!/usr/bin/env python3
"""A game's kick through the companion to the device, against the same kick
sent by the game on Bluetooth in the same run, and again with the
companion's page open in headless Chromium (polling 10 times a second).
Each latency runs from just before the game's KickChannel to the moment the
simulated device's write is seen (both sides look every millisecond).
Prints p50 and p99 of each path and their ratio to the Bluetooth floor.

Usage: bench/companion_latency.py [BUILD_DIR] (default build/default)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "companion"))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
os.environ.setdefault("KESTRABAR_TOOL", os.path.join(build, "kestrabar"))
os.environ.setdefault("KESTRABAR_GAME", os.path.join(build, "tests", "companion", "kvr_game_host"))
import test_companion as rig  # noqa: E402

KICKS = 250
GAP_MS = 5


def percentiles(values):
    values = sorted(values)
    return values[len(values) // 2], values[len(values) * 99 // 100]


def through_companion(companion, game):
    mark = companion.mark()
    stamps = [int(t) for t in game.ask("stamped-kicks %d 2 %d" % (KICKS, GAP_MS)).split()[1:]]
    device = rig.DEVICES[0]  # rifleButt
    rig.wait_until(lambda: sum(1 for line in companion.received(device, mark)
                               if line.startswith("2A B0 00 %02X" % KICKS)) >= 1)
    seen = {}
    for line in companion.received(device, mark):
        written, _, at = line.partition(" at ")
        power = int(written.split()[3], 16)
        if power != 0 and power not in seen:
            seen[power] = int(at)
    return [(seen[i + 1] - t) / 1000.0 for i, t in enumerate(stamps) if i + 1 in seen]


def page_browser(url, folder):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        return None
    args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--remote-debugging-port=0", "--user-data-dir=" + folder, url]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    return subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    with tempfile.TemporaryDirectory() as folder:
        pipe = rig.pipe_name()
        game = rig.Game(pipe)
        # The floor: the game's own devices on Bluetooth, before any companion.
        for device in (0, 1):
            assert game.ask("wait-linked %d 20000" % device) == "linked"
            game.drain(device)
        floor = [float(t) for t in game.ask("bt-kicks %d 2 0 %d" % (KICKS, GAP_MS)).split()[1:]]

        companion = rig.Companion(pipe, folder, "--write-times")
        try:
            assert game.ask("wait-state 3 20000") == "state 3"
            relayed = through_companion(companion, game)
            browser = page_browser(companion.url, os.path.join(folder, "chromium"))
            with_page = None
            if browser:
                # Time to load the page; from then on it polls 10 times a second.
                time.sleep(2)
                with_page = through_companion(companion, game)
                browser.terminate()
                browser.wait(timeout=30)
        finally:
            companion.stop()
            game.quit()

    base50, base99 = percentiles(floor)
    print("kick to device, n=%d per path (%d ms apart)" % (KICKS, GAP_MS))
    print("  %-32s p50 %8.1f us  p99 %8.1f us" % ("game on Bluetooth (floor)", base50, base99))
    rows = [("game through the companion", relayed)]
    if with_page:
        rows.append(("  ... with the page open", with_page))
    for name, values in rows:
        p50, p99 = percentiles(values)
        print("  %-32s p50 %8.1f us  p99 %8.1f us  ratio p50 %.2f  p99 %.2f"
              % (name, p50, p99, p50 / base50, p99 / base99))
    if not with_page:
        print("  (no chromium: the page was not measured)")


if __name__ == "__main__":
    main()
