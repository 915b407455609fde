#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times gravik against its speed targets on one processor, two, five and
all of them (at most 16), each set pinned with taskset, and prints every
target's ratio beside the target: the default run (no -j) against a
baseline build's -j 1, -j 2 against the default run on one processor, -j 0
against the floor (read_floor: the same files read, unhashed, by as many
processes as processors), -j 0 against -j 1 with one of two processors kept
busy by another program, one file against the fastest other BLAKE2b tool,
and -j 0 on 8 files of 16 MiB per processor against the baseline's -j 1.
Each comparison also shows the floor on the same processors.

Then, unless --targets-only, -j beside -j 1 on one, two and four
processors and on all of them: many files of 4 KiB, ten of them, files of
16 MiB and checking a list of the small files.

All files are in the page cache and output goes to /dev/null. Runs are
interleaved, every round running each command once in a rotating order;
the report gives medians and, for each command, the median over the rounds
of its time over that of the round's reference (the ratios of pairs).
"""
import os
import statistics
import subprocess
import sys

from compare_tools import (bench_parser, describe_machine, interleaved_times, make_file,
                           peers)

# Every target measured, for the summary at the end: (row, ratio, what the
# ratio is, the bound, whether it is met).
results = []


def parse_args():
    p = bench_parser(__doc__, '/tmp/gravik-bench-jobs')
    p.add_argument('--baseline', help='the gravik of the targets\' "before" (built from '
                   'e76333f: see bench/README.md); without it those rows are left out')
    p.add_argument('--floor', help='the read_floor program (default: beside the bench '
                   'build\'s engine_bench)')
    p.add_argument('--large-per-core', type=int, default=8,
                   help='files of 16 MiB per processor')
    p.add_argument('--large-mib', type=int, default=16, help='size of each large file')
    p.add_argument('--pair-mib', type=int, default=256,
                   help='size of each of the two files on two processors')
    p.add_argument('--small-count', type=int, default=20000, help='number of small files')
    p.add_argument('--small-kib', type=int, default=4, help='size of each small file')
    p.add_argument('--most-processors', type=int, default=16,
                   help='the largest set of processors to pin to')
    p.add_argument('--spread-runs', type=int, default=15,
                   help='rounds at least, where the slowest run is compared with the median')
    p.add_argument('--targets-only', action='store_true',
                   help='leave out the rows of -j beside -j 1')
    return p.parse_args()


def make_files(directory, count, size):
    os.makedirs(directory, exist_ok=True)
    names = ['f%05d' % i for i in range(count)]
    for name in names:
        make_file(os.path.join(directory, name), size)
    return names


def pinned(cpus):
    return ['taskset', '-c', ','.join(str(c) for c in cpus)]


def compare(title, commands, cwd, runs, per, reference=None):
    """Interleaved runs; every command's median, its rate, and the median
    of its time over the reference's (the last command by default), round
    by round. Returns every run's seconds by command."""
    times = interleaved_times(commands, cwd, runs)
    reference = reference or commands[-1][0]
    print('\n%s, %d rounds' % (title, runs))
    for command in commands:
        name = command[0]
        seconds = statistics.median(times[name])
        print('  %-30s %8.4f s  %9.2f %s  %6.3fx the time of %s' %
              (name, seconds, per[1](seconds), per[0], time_ratio(times, name, reference),
               reference))
    return times


def time_ratio(times, name, reference):
    """The median over the rounds of name's time over reference's."""
    return statistics.median(t / r for t, r in zip(times[name], times[reference]))


def target(row, ratio, kind, bound):
    """Records a target: kind 'speed' needs ratio >= bound, 'time' ratio <= bound."""
    met = ratio >= bound if kind == 'speed' else ratio <= bound
    results.append((row, ratio, kind, bound, met))
    print('  target: %s %.3fx, %s %s %.2fx: %s' %
          (kind, ratio, kind, '>=' if kind == 'speed' else '<=', bound,
           'met' if met else 'NOT MET'))


def speed_target(row, times, name, reference, bound):
    target(row, 1 / time_ratio(times, name, reference), 'speed', bound)


def busy_program(cpu):
    """Another program that keeps one processor busy until it is killed."""
    return subprocess.Popen(pinned([cpu]) + [sys.executable, '-c', 'while True: pass'])


def run_targets(args, gravik, floor, available, files):
    most = min(len(available), args.most_processors)
    one, two = available[:1], available[:2]
    small_dir, small, large_dir, large, pair_dir, pair = files
    sixteen = large[:16]
    base = os.path.abspath(args.baseline) if args.baseline else None
    per_file = ('us/file', lambda s: s / len(small) * 1e6)

    def rate(names, mib):
        return ('GB/s', lambda s: len(names) * (mib << 20) / s / 1e9)

    def floor_run(cpus, names):
        return ('floor, %d process%s' % (len(cpus), 'es' if len(cpus) > 1 else ''),
                pinned(cpus) + [floor, str(len(cpus))] + names)

    print('\n== The targets')
    if base:
        for what, names, cwd, per, bound in (
                ('%d x %d MiB' % (len(sixteen), args.large_mib), sixteen, large_dir,
                 rate(sixteen, args.large_mib), 2.5),
                ('%d x %d KiB' % (len(small), args.small_kib), small, small_dir, per_file, 1.5)):
            times = compare('1 processor, %s: the default run against the baseline\'s -j 1'
                            % what,
                            [('default run', pinned(one) + [gravik] + names),
                             floor_run(one, names),
                             ('baseline -j 1', pinned(one) + [base, '-j', '1'] + names)],
                            cwd, args.runs, per)
            speed_target('1 processor, %s, default / baseline -j 1' % what, times,
                         'default run', 'baseline -j 1', bound)
    if len(two) == 2:
        runs = max(args.runs, args.spread_runs)
        times = compare('2 processors, %d x %d MiB: -j 2 against the default run on one'
                        % (len(sixteen), args.large_mib),
                        [('-j 2', pinned(two) + [gravik, '-j', '2'] + sixteen),
                         floor_run(two, sixteen),
                         ('default run, 1 processor', pinned(one) + [gravik] + sixteen)],
                        large_dir, runs, rate(sixteen, args.large_mib))
        row = '2 processors, %d x %d MiB, -j 2' % (len(sixteen), args.large_mib)
        speed_target(row + ' / default on 1', times, '-j 2', 'default run, 1 processor', 1.8)
        target(row + ', slowest of %d / median' % runs,
               max(times['-j 2']) / statistics.median(times['-j 2']), 'time', 1.3)
        if base:
            times = compare('2 processors, 2 x %d MiB: -j 2 against the baseline\'s -j 1'
                            % args.pair_mib,
                            [('-j 2', pinned(two) + [gravik, '-j', '2'] + pair),
                             floor_run(two, pair),
                             ('baseline -j 1', pinned(two) + [base, '-j', '1'] + pair)],
                            pair_dir, args.runs, rate(pair, args.pair_mib))
            speed_target('2 processors, 2 x %d MiB, -j 2 / baseline -j 1' % args.pair_mib,
                         times, '-j 2', 'baseline -j 1', 1.8)
    for count in sorted({5, most}):
        if count > most:
            continue
        cpus = available[:count]
        floor_name = floor_run(cpus, small)[0]
        times = compare('%d processors, %d x %d KiB: -j 0 against the floor'
                        % (count, len(small), args.small_kib),
                        [('-j 0', pinned(cpus) + [gravik, '-j', '0'] + small),
                         floor_run(cpus, small)],
                        small_dir, args.runs, per_file)
        row = '%d processors, %d x %d KiB, -j 0 / floor' % (count, len(small), args.small_kib)
        if count == 5:
            target(row, time_ratio(times, '-j 0', floor_name), 'time', 1.35)
        if count == most:
            target(row + ' (all)', time_ratio(times, '-j 0', floor_name), 'time', 1.5)
    if len(two) == 2:
        busy = busy_program(two[1])
        try:
            times = compare('2 processors, processor %d kept busy by another program, '
                            '%d x %d KiB: -j 0 against -j 1' % (two[1], len(small),
                                                                 args.small_kib),
                            [('-j 0', pinned(two) + [gravik, '-j', '0'] + small),
                             floor_run(two, small),
                             ('-j 1', pinned(two) + [gravik, '-j', '1'] + small)],
                            small_dir, args.runs, per_file)
        finally:
            busy.kill()
            busy.wait()
        speed_target('2 processors, one busy, %d x %d KiB, -j 0 / -j 1'
                     % (len(small), args.small_kib), times, '-j 0', '-j 1', 0.95)
    others = [(name, pinned(one) + command + pair[:1]) for name, command in peers(gravik)]
    times = compare('1 processor, 1 file of %d MiB: gravik beside the other tools'
                    % args.pair_mib,
                    [('gravik', pinned(one) + [gravik] + pair[:1])] + others
                    + [floor_run(one, pair[:1])],
                    pair_dir, args.runs, rate(pair[:1], args.pair_mib), 'gravik')
    fastest = min((name for name, _ in others), key=lambda n: statistics.median(times[n]))
    speed_target('1 processor, 1 file, gravik / fastest other tool (%s)' % fastest, times,
                 'gravik', fastest, 1.10)
    if base:
        cpus = available[:most]
        names = large[:args.large_per_core * most]
        times = compare('%d processors, %d x %d MiB: -j 0 against the baseline\'s -j 1'
                        % (most, len(names), args.large_mib),
                        [('-j 0', pinned(cpus) + [gravik, '-j', '0'] + names),
                         floor_run(cpus, names),
                         ('baseline -j 1', pinned(cpus) + [base, '-j', '1'] + names)],
                        large_dir, args.runs, rate(names, args.large_mib))
        speed_target('%d processors, %d x %d MiB, -j 0 / baseline -j 1'
                     % (most, len(names), args.large_mib), times, '-j 0', 'baseline -j 1',
                     1.2 * most)


def job_runs(cpus, gravik, jobs, names, extra=()):
    """gravik with each -j of `jobs`, then with -j 1, on the processors."""
    return [('-j %s' % j, pinned(cpus) + [gravik, '-j', j] + list(extra) + names)
            for j in jobs + ['1']]


def bare_read(cpus, files, per_cat):
    """As many cats at once as processors, per_cat files to a cat."""
    return ('%d cats at once' % len(cpus),
            pinned(cpus) + ['sh', '-c', 'printf "%s\\n" "$@" | xargs -P {} -n {} cat > /dev/null'
                            .format(len(cpus), per_cat), 'cat'] + files)


def run_job_rows(args, gravik, available, files):
    """-j beside -j 1 on one, two, four and all processors: -j must not be
    slower on one, and what it gains on more."""
    most = min(len(available), args.most_processors)
    small_dir, small, large_dir, large, _, _ = files
    sums = os.path.join(args.workdir, 'small.sums')
    with open(sums, 'w') as f:
        subprocess.run([gravik] + small, cwd=small_dir, check=True, stdout=f)
    per_file = ('us/file', lambda s: s / len(small) * 1e6)
    for count in sorted({1, 2, 4, most}):
        if count > most:
            continue
        cpus = available[:count]
        print('\n== -j beside -j 1, %d processor%s (%s)'
              % (count, '' if count == 1 else 's', ','.join(map(str, cpus))))
        jobs = {1: ['2', '8'], 2: ['0', '2']}.get(count, ['0'])
        commands = job_runs(cpus, gravik, jobs, small)
        if count == most:
            commands.insert(0, bare_read(cpus, small, -(-len(small) // count)))
        compare('%d files of %d KiB' % (len(small), args.small_kib), commands, small_dir,
                args.runs, per_file)
        if count == 4:
            compare('10 files of %d KiB' % args.small_kib,
                    job_runs(cpus, gravik, ['0'], small[:10]), small_dir, 5 * args.runs,
                    ('ms', lambda s: s * 1e3))
        names = large[:args.large_per_core * count]
        commands = job_runs(cpus, gravik, jobs, names)
        if count == most:
            commands.insert(0, bare_read(cpus, names, 8))
        compare('%d files of %d MiB' % (len(names), args.large_mib), commands, large_dir,
                args.runs, ('GB/s', lambda s: len(names) * (args.large_mib << 20) / s / 1e9))
        if count == most:
            compare('Checking a list of the %d files' % len(small),
                    job_runs(cpus, gravik, ['0'], [], ['-c', sums]), small_dir, args.runs,
                    per_file)


def main():
    args = parse_args()
    gravik = os.path.abspath(args.gravik)
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(gravik), 'bench',
                                                       'read_floor'))
    available = sorted(os.sched_getaffinity(0))
    most = min(len(available), args.most_processors)
    print(describe_machine())
    print('gravik: %s\nbaseline: %s\nfloor: %s' % (gravik, args.baseline or 'none', floor))

    large_dir = os.path.join(args.workdir, 'large-%dm' % args.large_mib)
    small_dir = os.path.join(args.workdir, 'small-%dx%dk' % (args.small_count, args.small_kib))
    pair_dir = os.path.join(args.workdir, 'pair-%dm' % args.pair_mib)
    files = (small_dir, make_files(small_dir, args.small_count, args.small_kib << 10),
             large_dir, make_files(large_dir, args.large_per_core * max(most, 2),
                                   args.large_mib << 20),
             pair_dir, make_files(pair_dir, 2, args.pair_mib << 20))

    run_targets(args, gravik, floor, available, files)
    if not args.targets_only:
        run_job_rows(args, gravik, available, files)

    print('\n== Targets (whole processes, medians of the ratios of paired runs)')
    for row, ratio, kind, bound, met in results:
        print('  %-62s %7.3fx  %s %s %5.2fx  %s' %
              (row, ratio, kind, '>=' if kind == 'speed' else '<=', bound,
               'met' if met else 'NOT MET'))


if __name__ == '__main__':
    try:
        main()
    except (subprocess.CalledProcessError, FileNotFoundError) as failure:
        sys.exit('parallel: %s' % failure)
