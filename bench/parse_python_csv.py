#!/usr/bin/env python3
"""Reads a code file with Python's csv module, as a yardstick for the
parser: decode, split rows and keep code and link of each row.

Prints "first_ms=<ms> warm_ms=<median ms> codes=<n>" like kippet_parse_once.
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
    codes = parse(data)
    return (time.perf_counter() - start) * 1000.0, len(codes)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    first, count = timed(data)
    warm = [timed(data)[0] for _ in range(runs)]
    print("first_ms=%.3f warm_ms=%.3f codes=%d" % (first, statistics.median(warm), count))


if __name__ == "__main__":
    main()
