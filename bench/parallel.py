#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times gravik -j 0 beside gravik -j 1 on many large files, on many small
files and on checking a list of the small files, all in the page cache,
output to /dev/null; and -j 1 beside another build of gravik (--baseline,
e.g. one without -j) on one large file and on the small files.

Runs are interleaved, every round running each command once in a rotating
order, and the report gives medians and speed-ups.
"""
import os
import subprocess

from compare_tools import bench_parser, describe_machine, interleaved, make_file


def parse_args():
    p = bench_parser(__doc__, '/tmp/gravik-bench-jobs')
    p.add_argument('--baseline', help='another gravik to time -j 1 against')
    p.add_argument('--large-per-core', type=int, default=8,
                   help='large files per available processor')
    p.add_argument('--large-mib', type=int, default=16, help='size of each large file')
    p.add_argument('--single-mib', type=int, default=1024,
                   help='size of the one file timed against the baseline')
    p.add_argument('--small-count', type=int, default=20000, help='number of small files')
    p.add_argument('--small-kib', type=int, default=4, help='size of each small file')
    return p.parse_args()


def make_files(directory, count, size):
    os.makedirs(directory, exist_ok=True)
    names = ['f%05d' % i for i in range(count)]
    for name in names:
        make_file(os.path.join(directory, name), size)
    return names


def compare(title, commands, cwd, runs, per):
    """Interleaved medians; every command's speed-up over the last one."""
    medians = interleaved(commands, cwd, runs)
    slowest = medians[commands[-1][0]]
    print('\n%s, median of %d runs' % (title, runs))
    for name, _ in commands:
        seconds = medians[name]
        print('  %-16s %8.3f s  %9.2f %s  speed-up %5.2fx' %
              (name, seconds, per[1](seconds), per[0], slowest / seconds))


def main():
    args = parse_args()
    gravik = os.path.abspath(args.gravik)
    cores = len(os.sched_getaffinity(0))
    print(describe_machine())

    large_dir = os.path.join(args.workdir, 'large-%dx%dm' % (args.large_per_core * cores,
                                                            args.large_mib))
    large = make_files(large_dir, args.large_per_core * cores, args.large_mib << 20)
    small_dir = os.path.join(args.workdir, 'small-%dx%dk' % (args.small_count, args.small_kib))
    small = make_files(small_dir, args.small_count, args.small_kib << 10)

    large_bytes = len(large) * (args.large_mib << 20)
    gb_per_s = ('GB/s', lambda s: large_bytes / s / 1e9)
    us_per_file = ('us/file', lambda s: s / len(small) * 1e6)
    compare('%d files of %d MiB (%d per processor)' % (len(large), args.large_mib,
                                                       args.large_per_core),
            [('-j 0', [gravik, '-j', '0'] + large), ('-j 1', [gravik, '-j', '1'] + large)],
            large_dir, args.runs, gb_per_s)
    compare('%d files of %d KiB' % (len(small), args.small_kib),
            [('-j 0', [gravik, '-j', '0'] + small), ('-j 1', [gravik, '-j', '1'] + small)],
            small_dir, args.runs, us_per_file)

    sums = os.path.join(args.workdir, 'small.sums')
    with open(sums, 'w') as f:
        subprocess.run([gravik] + small, cwd=small_dir, check=True, stdout=f)
    compare('Checking a list of the %d files' % len(small),
            [('-j 0', [gravik, '-j', '0', '-c', sums]), ('-j 1', [gravik, '-j', '1', '-c', sums])],
            small_dir, args.runs, us_per_file)

    if args.baseline:
        baseline = os.path.abspath(args.baseline)
        single = os.path.join(args.workdir, 'single-%dm' % args.single_mib)
        make_file(single, args.single_mib << 20)
        compare('One file of %d MiB' % args.single_mib,
                [('-j 1', [gravik, '-j', '1', single]), ('baseline', [baseline, single])],
                args.workdir, args.runs, ('GB/s', lambda s: (args.single_mib << 20) / s / 1e9))
        compare('%d files of %d KiB' % (len(small), args.small_kib),
                [('-j 1', [gravik, '-j', '1'] + small), ('baseline', [baseline] + small)],
                small_dir, args.runs, us_per_file)


if __name__ == '__main__':
    main()
