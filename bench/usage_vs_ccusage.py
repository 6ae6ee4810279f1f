#!/usr/bin/env python3
"""The local usage scan against the npm package ccusage on the same synthetic log tree, in one run.

usage_vs_ccusage.py BUILD_DIR [MB] [--tree DIR]
Installs ccusage 20.0.24 (native scanner) and 18.0.11 (plain Node) into BUILD_DIR/bench/ccusage-<version>
(npm, once), generates a tree of MB megabytes (default 500) unless --tree names one made earlier, warms the page
cache, then times each scanner and prints times, ratios, token totals and peak memory.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

VERSIONS = ["20.0.24", "18.0.11"]
DAY = "20250601"


def install(build, version):
    prefix = os.path.join(build, "bench", "ccusage-" + version)
    exe = os.path.join(prefix, "node_modules", ".bin", "ccusage")
    if not os.path.exists(exe):
        os.makedirs(prefix, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", prefix, "--no-audit", "--no-fund", "--no-save",
                        "ccusage@" + version], check=True, stdout=subprocess.DEVNULL)
    return exe


def timed(cmd, env=None):
    """Runs cmd under /usr/bin/time; gives (seconds, CPU seconds, peak KiB, stdout)."""
    with tempfile.NamedTemporaryFile("r") as t:
        start = time.monotonic()
        out = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", t.name] + cmd, env=env, check=True,
                             capture_output=True, text=True).stdout
        secs = time.monotonic() - start
        peak, user, system = t.read().strip().splitlines()[-1].split()
        return secs, float(user) + float(system), int(peak), out


def main():
    args = sys.argv[1:]
    tree = None
    if "--tree" in args:
        i = args.index("--tree")
        tree = args[i + 1]
        del args[i:i + 2]
    build = os.path.abspath(args[0])
    mb = int(args[1]) if len(args) > 1 else 500
    ours = os.path.join(build, "bench", "bench_usage_scan")
    exes = {v: install(build, v) for v in VERSIONS}
    keep = tempfile.TemporaryDirectory(prefix="usage-tree-") if tree is None else None
    if tree is None:
        tree = keep.name
        print(subprocess.run([ours, "generate", tree, str(mb)], check=True, capture_output=True,
                             text=True).stdout, end="")
    # Warm the page cache so every scanner reads from memory.
    subprocess.run(["sh", "-c", "find \"$0\" -type f -exec cat {} + >/dev/null", tree], check=True)

    print("load average before the runs: %.2f %.2f %.2f" % os.getloadavg())
    secs, cpu, peak, out = timed([ours, "scan", tree])
    summary = json.loads(out.splitlines()[0])
    rows = [("korvalin", secs, cpu, peak, [summary[k] for k in ("input", "output", "cacheWrite", "cacheRead")],
             summary["costUsd"])]
    env = dict(os.environ, HOME=tree, CLAUDE_CONFIG_DIR=os.path.join(tree, ".claude"), LOG_LEVEL="0",
               NO_COLOR="1")
    for v, exe in exes.items():
        try:
            secs, cpu, peak, out = timed([exe, "daily", "--json", "--offline", "--mode", "calculate", "--timezone", "UTC",
                                     "--since", DAY, "--until", DAY], env)
            tot = json.loads(out)["totals"]
            rows.append(("ccusage " + v, secs, cpu, peak, [tot["inputTokens"], tot["outputTokens"],
                                                       tot["cacheCreationTokens"], tot["cacheReadTokens"]],
                         tot["totalCost"]))
        except (subprocess.CalledProcessError, KeyError, ValueError) as e:
            print("ccusage %s failed: %s" % (v, e))
    print("%-16s %8s %8s %10s  %s" % ("scanner", "seconds", "CPU s", "peak MiB",
                                      "input output cacheWrite cacheRead / cost"))
    for name, s, c, p, tokens, cost in rows:
        print("%-16s %8.2f %8.2f %10.1f  %s / %.6f" % (name, s, c, p / 1024, " ".join(map(str, tokens)), cost))
    for name, s, c, _, tokens, cost in rows[1:]:
        same = "same tokens" if tokens == rows[0][4] else "TOKENS DIFFER"
        rel = abs(cost - rows[0][5]) / max(abs(rows[0][5]), 1e-300)
        print("%s / korvalin: time ratio %.2f, CPU ratio %.2f (%s, cost rel. diff %.1e)"
              % (name, s / rows[0][1], c / max(rows[0][2], 1e-9), same, rel))
    print("load average after the runs: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
