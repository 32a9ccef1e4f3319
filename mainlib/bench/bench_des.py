#!/usr/bin/env python3
"""DES-CBC decryption throughput: the engine built natively and the i686
build under Wine, beside `openssl speed -decrypt -evp des-cbc` (legacy
provider), each run several times in turn in the same session; prints the
medians, the spread and the machine's load.

Usage: python3 mainlib/bench/bench_des.py BUILD_DIR [ROUNDS] [SECONDS]
"""
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load():
    return open("/proc/loadavg").read().split()[:3]


def openssl(seconds):
    out = subprocess.run(["openssl", "speed", "-decrypt", "-evp", "des-cbc", "-bytes", "8192",
                          "-seconds", str(seconds), "-provider", "legacy", "-provider", "default"],
                         capture_output=True, text=True, check=True).stdout
    m = re.search(r"^des-cbc\s+([0-9.]+)k", out, re.M | re.I)
    if not m:
        sys.exit("unexpected openssl output:\n" + out)
    return float(m.group(1)) * 1000


def ours(cmd):
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    m = re.search(r"des-cbc-decrypt ([0-9.]+)", out)
    if not m:
        sys.exit("unexpected output of %s:\n%s" % (cmd, out))
    return float(m.group(1))


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 2
    native = os.path.join(build, "native-bench")
    cxx = os.environ.get("CXX", "clang++-14")
    subprocess.run(["cmake", "-S", os.path.join(ROOT, "mainlib", "native"), "-B", native, "-DKB_NATIVE_BENCH=ON",
                    "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_COMPILER=" + cxx], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", native, "--target", "bench_des"], check=True, stdout=subprocess.DEVNULL)
    exe = os.path.join(build, "bin", "des_bench.exe")
    if not os.path.exists(exe):
        sys.exit("build des_bench first: cmake --build %s --target des_bench" % build)
    wine = [os.path.join(build, "wine-run"), exe, str(seconds)]
    results = {"openssl": [], "engine (native)": [], "engine (i686, Wine)": []}
    loads = [load()]
    for _ in range(rounds):
        results["openssl"].append(openssl(int(max(1, seconds))))
        results["engine (native)"].append(ours([os.path.join(native, "bench_des"), str(seconds)]))
        results["engine (i686, Wine)"].append(ours(wine))
        loads.append(load())
    ref = statistics.median(results["openssl"])
    print("DES-CBC decryption, 8192-byte updates, %d rounds of %g s, %d CPUs" % (rounds, seconds, os.cpu_count()))
    for name, values in results.items():
        med = statistics.median(values)
        print("  %-20s median %7.1f MB/s  (min %.1f, max %.1f)  %.2f of openssl"
              % (name, med / 1e6, min(values) / 1e6, max(values) / 1e6, med / ref))
    print("  load average (1, 5, 15 min) before and after each round: " + "; ".join(" ".join(l) for l in loads))


if __name__ == "__main__":
    main()
