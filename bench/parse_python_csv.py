#!/usr/bin/env python3
"""Reads a code file with Python's csv module, as a yardstick for the
parser: decode, split rows and keep code and link of each row.

Prints "first_ms=<ms> warm_ms=<median ms> first_cpu_ms=<ms> warm_cpu_ms=<median
ms> codes=<n>" like kippet_parse_once (CPU time of the thread: on a busy
machine the wall time mostly measures the waiting).
"""
import csv
import io
import statistics
import sys
import time


def parse(data):
    text = data.decode("utf-8-sig")
    rows = csv.reader(io.StringIO(text, newline=""))
    next(rows, None)
    return [(row[0], row[1] if len(row) > 1 else None) for row in rows if row and row[0].strip()]


def timed(data):
    start = time.perf_counter()
    cpu = time.thread_time()
    codes = parse(data)
    return (time.perf_counter() - start) * 1000.0, (time.thread_time() - cpu) * 1000.0, len(codes)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    first, first_cpu, count = timed(data)
    warm = [timed(data) for _ in range(runs)]
    print("first_ms=%.3f warm_ms=%.3f first_cpu_ms=%.3f warm_cpu_ms=%.3f codes=%d"
          % (first, statistics.median(w[0] for w in warm), first_cpu, statistics.median(w[1] for w in warm), count))


if __name__ == "__main__":
    main()
