#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times what --key-file and --progress cost: each run beside the same run
without the option, on one large file and on many files of 4 KiB, with -j 1
and -j 0, all in the page cache and output to /dev/null. The runs with and
without --progress both have standard error on a pseudo-terminal (one the
script makes and reads, as a terminal window would), where the line is
drawn.

The two commands of a pair run in turn, the first alternating from pair to
pair, and the report gives the median of the ratios of each pair (with
the option over without), beside the median time of each.
"""
import os
import pty
import statistics
import subprocess
import threading
import time

from compare_tools import bench_parser, describe_machine, make_fixtures


def parse_args():
    p = bench_parser(__doc__, '/tmp/gravik-bench-options')
    p.add_argument('--large-mib', type=int, default=1024, help='size of the large file')
    p.add_argument('--small-count', type=int, default=20000, help='number of small files')
    p.add_argument('--small-kib', type=int, default=4, help='size of each small file')
    return p.parse_args()


def drain(fd):
    """Reads what the program writes to the terminal, until it closes."""
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


def time_run(command, cwd, on_terminal):
    """Seconds of one run; standard error on a fresh pseudo-terminal when
    on_terminal, else /dev/null."""
    if not on_terminal:
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return time.perf_counter() - start
    master, slave = pty.openpty()
    reader = threading.Thread(target=drain, args=(master,))
    reader.start()
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=slave)
    seconds = time.perf_counter() - start
    os.close(slave)
    reader.join()
    os.close(master)
    return seconds


def pairs(title, with_option, without, cwd, runs, on_terminal, per):
    """The two in turn, after a warm-up of each; medians and the median ratio."""
    time_run(with_option, cwd, on_terminal)
    time_run(without, cwd, on_terminal)
    times_with, times_without, ratios = [], [], []
    for r in range(runs):
        order = [(with_option, times_with), (without, times_without)]
        for command, times in order if r % 2 == 0 else reversed(order):
            times.append(time_run(command, cwd, on_terminal))
        ratios.append(times_with[-1] / times_without[-1])
    a, b = statistics.median(times_with), statistics.median(times_without)
    print('  %-40s %8.4f s (%s) against %8.4f s: ratio %.4f (%.4f to %.4f)' %
          (title, a, per(a), b, statistics.median(ratios), min(ratios), max(ratios)))


def main():
    args = parse_args()
    gravik = os.path.abspath(args.gravik)
    print(describe_machine())
    large, small_dir, small = make_fixtures(args)
    key = os.path.join(args.workdir, 'key')
    with open(key, 'wb') as f:
        f.write(os.urandom(32))

    rate = lambda s: '%.2f GB/s' % ((args.large_mib << 20) / s / 1e9)
    per_file = lambda s: '%.2f us/file' % (s / len(small) * 1e6)
    for option, on_terminal in ((['--key-file=' + key], False), (['--progress'], True)):
        print('\n%s, %d pairs' % (option[0].split('=')[0], args.runs))
        for jobs in ('1', '0'):
            base = [gravik, '-j', jobs]
            if jobs == '1':
                pairs('one file of %d MiB, -j 1' % args.large_mib, base + option + [large],
                      base + [large], args.workdir, args.runs, on_terminal, rate)
            pairs('%d files of %d KiB, -j %s' % (len(small), args.small_kib, jobs),
                  base + option + small, base + small, small_dir, args.runs, on_terminal,
                  per_file)


if __name__ == '__main__':
    main()
