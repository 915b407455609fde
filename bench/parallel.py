#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times gravik -j beside gravik -j 1 on one, two and four processors and on
all of them (at most 16), each set pinned with taskset: many files of 4 KiB,
ten of them, files of 16 MiB (8 per processor) and checking a list of the
small files, all in the page cache, output to /dev/null. Beside both sets
of files on all processors it times a bare read of them, as many cats at
once as there are processors, for what reading the page cache allows. With
--baseline it also times -j 1 beside another build of gravik on one large
file and on the small files.

Runs are interleaved, every round running each command once in a rotating
order, and the report gives medians and speed-ups over -j 1.
"""
import os
import subprocess

from compare_tools import bench_parser, describe_machine, interleaved, make_file


def parse_args():
    p = bench_parser(__doc__, '/tmp/gravik-bench-jobs')
    p.add_argument('--baseline', help='another gravik to time -j 1 against')
    p.add_argument('--large-per-core', type=int, default=8,
                   help='large files per processor')
    p.add_argument('--large-mib', type=int, default=16, help='size of each large file')
    p.add_argument('--single-mib', type=int, default=1024,
                   help='size of the one file timed against the baseline')
    p.add_argument('--small-count', type=int, default=20000, help='number of small files')
    p.add_argument('--small-kib', type=int, default=4, help='size of each small file')
    p.add_argument('--most-processors', type=int, default=16,
                   help='the largest set of processors to pin to')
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
        print('  %-22s %8.4f s  %9.2f %s  speed-up %5.2fx' %
              (name, seconds, per[1](seconds), per[0], slowest / seconds))


def bare_read(pinned, count, files, per_cat):
    """As many cats at once as processors, per_cat files to a cat: what
    reading the page cache allows, with no hashing."""
    return ('%d cats at once' % count,
            pinned + ['sh', '-c', 'printf "%s\\n" "$@" | xargs -P {} -n {} cat > /dev/null'
                      .format(count, per_cat), 'cat'] + files)


def job_runs(pinned, gravik, jobs, names, extra=()):
    """gravik with each -j of `jobs`, then with -j 1, on the pinned processors."""
    return [('-j %s' % j, pinned + [gravik, '-j', j] + list(extra) + names)
            for j in jobs + ['1']]


def main():
    args = parse_args()
    gravik = os.path.abspath(args.gravik)
    available = sorted(os.sched_getaffinity(0))
    most = min(len(available), args.most_processors)
    print(describe_machine())

    large_dir = os.path.join(args.workdir, 'large-%dm' % args.large_mib)
    large = make_files(large_dir, args.large_per_core * most, args.large_mib << 20)
    small_dir = os.path.join(args.workdir, 'small-%dx%dk' % (args.small_count, args.small_kib))
    small = make_files(small_dir, args.small_count, args.small_kib << 10)
    sums = os.path.join(args.workdir, 'small.sums')
    with open(sums, 'w') as f:
        subprocess.run([gravik] + small, cwd=small_dir, check=True, stdout=f)
    us_per_file = ('us/file', lambda s: s / len(small) * 1e6)

    # The runs each set of processors is measured on: what -j must not be
    # slower than on one, and what it gains on more.
    for count in sorted({1, 2, 4, most}):
        if count > most:
            continue
        cpus = ','.join(str(c) for c in available[:count])
        pinned = ['taskset', '-c', cpus]
        print('\n== %d processor%s (%s)' % (count, '' if count == 1 else 's', cpus))
        jobs = {1: ['2', '8'], 2: ['0', '2']}.get(count, ['0'])
        commands = job_runs(pinned, gravik, jobs, small)
        if count == most:
            commands.insert(0, bare_read(pinned, count, small, -(-len(small) // count)))
        compare('%d files of %d KiB' % (len(small), args.small_kib), commands, small_dir,
                args.runs, us_per_file)
        if count == 4:
            ten = small[:10]
            compare('10 files of %d KiB' % args.small_kib, job_runs(pinned, gravik, ['0'], ten),
                    small_dir, 5 * args.runs, ('ms', lambda s: s * 1e3))
        files = large[:args.large_per_core * count]
        large_bytes = len(files) * (args.large_mib << 20)
        commands = job_runs(pinned, gravik, jobs, files)
        if count == most:
            commands.insert(0, bare_read(pinned, count, files, 8))
        compare('%d files of %d MiB' % (len(files), args.large_mib), commands, large_dir,
                args.runs, ('GB/s', lambda s: large_bytes / s / 1e9))
        if count == most:
            compare('Checking a list of the %d files' % len(small),
                    job_runs(pinned, gravik, ['0'], [], ['-c', sums]), small_dir, args.runs,
                    us_per_file)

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
