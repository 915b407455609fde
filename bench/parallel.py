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
import types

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


def floor_run(w, cpus, names, as_read_ahead=False):
    """read_floor on as many processes as processors, pinned to them; with
    as_read_ahead, making the calls gravik makes for a named file it reads
    ahead (stat, open, fstat, reads to the size, close), which bound how
    fast any run that keeps to them can be."""
    name = 'floor%s, %d process%s' % (' as read ahead' if as_read_ahead else '', len(cpus),
                                     'es' if len(cpus) > 1 else '')
    option = ['--as-read-ahead'] if as_read_ahead else []
    return (name, pinned(cpus) + [w.floor] + option + [str(len(cpus))] + names)


def rate(names, mib):
    return ('GB/s', lambda s: len(names) * (mib << 20) / s / 1e9)


def against(w, title, row, run, yardstick, cpus, names, cwd, per, bound, runs=None,
            read_ahead_floor=False):
    """Times the run (name, argv) beside the floor on the same processors
    and files (and the floor as read ahead, if asked) and the yardstick,
    and records the run's speed over the yardstick's as a target. Returns
    every run's seconds by command."""
    floors = [floor_run(w, cpus, names)]
    if read_ahead_floor:
        floors.append(floor_run(w, cpus, names, True))
    times = compare(title, [run] + floors + [yardstick], cwd, runs or w.runs, per)
    speed_target(row, times, run[0], yardstick[0], bound)
    return times


def one_processor_targets(w):
    """The default run against the baseline's -j 1 on one processor."""
    for what, names, cwd, per, bound, small in (
            ('%d x %d MiB' % (len(w.sixteen), w.large_mib), w.sixteen, w.large_dir,
             rate(w.sixteen, w.large_mib), 2.5, False),
            ('%d x %d KiB' % (len(w.small), w.small_kib), w.small, w.small_dir, w.per_file,
             1.5, True)):
        against(w, '1 processor, %s: the default run against the baseline\'s -j 1' % what,
                '1 processor, %s, default / baseline -j 1' % what,
                ('default run', pinned(w.one) + [w.gravik] + names),
                ('baseline -j 1', pinned(w.one) + [w.base, '-j', '1'] + names),
                w.one, names, cwd, per, bound, read_ahead_floor=small)


def two_processor_targets(w):
    """-j 2 against the default run on one processor, with the spread of
    its runs, and against the baseline's -j 1 on two large files."""
    row = '2 processors, %d x %d MiB, -j 2' % (len(w.sixteen), w.large_mib)
    runs = max(w.runs, w.spread_runs)
    times = against(w, '2 processors, %d x %d MiB: -j 2 against the default run on one'
                    % (len(w.sixteen), w.large_mib), row + ' / default on 1',
                    ('-j 2', pinned(w.two) + [w.gravik, '-j', '2'] + w.sixteen),
                    ('default run, 1 processor', pinned(w.one) + [w.gravik] + w.sixteen),
                    w.two, w.sixteen, w.large_dir, rate(w.sixteen, w.large_mib), 1.8, runs)
    target(row + ', slowest of %d / median' % runs,
           max(times['-j 2']) / statistics.median(times['-j 2']), 'time', 1.3)
    if w.base:
        against(w, '2 processors, 2 x %d MiB: -j 2 against the baseline\'s -j 1' % w.pair_mib,
                '2 processors, 2 x %d MiB, -j 2 / baseline -j 1' % w.pair_mib,
                ('-j 2', pinned(w.two) + [w.gravik, '-j', '2'] + w.pair),
                ('baseline -j 1', pinned(w.two) + [w.base, '-j', '1'] + w.pair),
                w.two, w.pair, w.pair_dir, rate(w.pair, w.pair_mib), 1.8)


def small_file_targets(w):
    """-j 0 against the floor on five processors and on all of them."""
    for count in sorted({5, w.most}):
        if count > w.most:
            continue
        cpus = w.available[:count]
        floor = floor_run(w, cpus, w.small)
        where = '%d processor%s' % (count, '' if count == 1 else 's')
        times = compare('%s, %d x %d KiB: -j 0 against the floor'
                        % (where, len(w.small), w.small_kib),
                        [('-j 0', pinned(cpus) + [w.gravik, '-j', '0'] + w.small), floor,
                         floor_run(w, cpus, w.small, True)],
                        w.small_dir, w.runs, w.per_file)
        row = '%s, %d x %d KiB, -j 0 / floor' % (where, len(w.small), w.small_kib)
        if count == 5:
            target(row, time_ratio(times, '-j 0', floor[0]), 'time', 1.35)
        if count == w.most:
            target(row + ' (all)', time_ratio(times, '-j 0', floor[0]), 'time', 1.5)


def busy_processor_target(w):
    """-j 0 against -j 1 on two processors, the second kept busy by
    another program for the whole comparison."""
    busy = subprocess.Popen(pinned(w.two[1:]) + [sys.executable, '-c', 'while True: pass'])
    try:
        against(w, '2 processors, processor %d kept busy by another program, %d x %d KiB: '
                '-j 0 against -j 1' % (w.two[1], len(w.small), w.small_kib),
                '2 processors, one busy, %d x %d KiB, -j 0 / -j 1' % (len(w.small),
                                                                       w.small_kib),
                ('-j 0', pinned(w.two) + [w.gravik, '-j', '0'] + w.small),
                ('-j 1', pinned(w.two) + [w.gravik, '-j', '1'] + w.small),
                w.two, w.small, w.small_dir, w.per_file, 0.95)
    finally:
        busy.kill()
        busy.wait()


def peer_target(w):
    """One file on one processor against the fastest other tool."""
    one_file = w.pair[:1]
    others = [(name, pinned(w.one) + command + one_file) for name, command in peers(w.gravik)]
    times = compare('1 processor, 1 file of %d MiB: gravik beside the other tools' % w.pair_mib,
                    [('gravik', pinned(w.one) + [w.gravik] + one_file)] + others
                    + [floor_run(w, w.one, one_file)],
                    w.pair_dir, w.runs, rate(one_file, w.pair_mib), 'gravik')
    fastest = min((name for name, _ in others), key=lambda n: statistics.median(times[n]))
    speed_target('1 processor, 1 file, gravik / fastest other tool (%s)' % fastest, times,
                 'gravik', fastest, 1.10)


def many_large_files_target(w):
    """-j 0 on every processor against the baseline's -j 1, 8 large files
    a processor."""
    cpus = w.available[:w.most]
    names = w.large[:w.large_per_core * w.most]
    against(w, '%d processors, %d x %d MiB: -j 0 against the baseline\'s -j 1'
            % (w.most, len(names), w.large_mib),
            '%d processors, %d x %d MiB, -j 0 / baseline -j 1' % (w.most, len(names),
                                                                   w.large_mib),
            ('-j 0', pinned(cpus) + [w.gravik, '-j', '0'] + names),
            ('baseline -j 1', pinned(cpus) + [w.base, '-j', '1'] + names),
            cpus, names, w.large_dir, rate(names, w.large_mib), 1.2 * w.most)


def run_targets(w):
    print('\n== The targets')
    if w.base:
        one_processor_targets(w)
    if len(w.two) == 2:
        two_processor_targets(w)
    small_file_targets(w)
    if len(w.two) == 2:
        busy_processor_target(w)
    peer_target(w)
    if w.base:
        many_large_files_target(w)


def job_runs(cpus, gravik, jobs, names, extra=()):
    """gravik with each -j of `jobs`, then with -j 1, on the processors."""
    return [('-j %s' % j, pinned(cpus) + [gravik, '-j', j] + list(extra) + names)
            for j in jobs + ['1']]


def bare_read(cpus, files, per_cat):
    """As many cats at once as processors, per_cat files to a cat."""
    return ('%d cats at once' % len(cpus),
            pinned(cpus) + ['sh', '-c', 'printf "%s\\n" "$@" | xargs -P {} -n {} cat > /dev/null'
                            .format(len(cpus), per_cat), 'cat'] + files)


def run_job_rows(w):
    """-j beside -j 1 on one, two, four and all processors: -j must not be
    slower on one, and what it gains on more."""
    sums = os.path.join(w.workdir, 'small.sums')
    with open(sums, 'w') as f:
        subprocess.run([w.gravik] + w.small, cwd=w.small_dir, check=True, stdout=f)
    for count in sorted({1, 2, 4, w.most}):
        if count > w.most:
            continue
        cpus = w.available[:count]
        print('\n== -j beside -j 1, %d processor%s (%s)'
              % (count, '' if count == 1 else 's', ','.join(map(str, cpus))))
        jobs = {1: ['2', '8'], 2: ['0', '2']}.get(count, ['0'])
        commands = job_runs(cpus, w.gravik, jobs, w.small)
        if count == w.most:
            commands.insert(0, bare_read(cpus, w.small, -(-len(w.small) // count)))
        compare('%d files of %d KiB' % (len(w.small), w.small_kib), commands, w.small_dir,
                w.runs, w.per_file)
        if count == 4:
            compare('10 files of %d KiB' % w.small_kib,
                    job_runs(cpus, w.gravik, ['0'], w.small[:10]), w.small_dir, 5 * w.runs,
                    ('ms', lambda s: s * 1e3))
        names = w.large[:w.large_per_core * count]
        commands = job_runs(cpus, w.gravik, jobs, names)
        if count == w.most:
            commands.insert(0, bare_read(cpus, names, 8))
        compare('%d files of %d MiB' % (len(names), w.large_mib), commands, w.large_dir,
                w.runs, rate(names, w.large_mib))
        if count == w.most:
            compare('Checking a list of the %d files' % len(w.small),
                    job_runs(cpus, w.gravik, ['0'], [], ['-c', sums]), w.small_dir, w.runs,
                    w.per_file)


def setting_up(args):
    """Everything the runs need, the files made where they are missing."""
    w = types.SimpleNamespace(**vars(args))
    w.gravik = os.path.abspath(args.gravik)
    w.base = os.path.abspath(args.baseline) if args.baseline else None
    w.floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(w.gravik), 'bench',
                                                         'read_floor'))
    w.available = sorted(os.sched_getaffinity(0))
    w.most = min(len(w.available), args.most_processors)
    w.one, w.two = w.available[:1], w.available[:2]
    w.small_dir = os.path.join(args.workdir, 'small-%dx%dk' % (args.small_count, args.small_kib))
    w.small = make_files(w.small_dir, args.small_count, args.small_kib << 10)
    w.large_dir = os.path.join(args.workdir, 'large-%dm' % args.large_mib)
    w.large = make_files(w.large_dir, args.large_per_core * max(w.most, 2),
                         args.large_mib << 20)
    w.sixteen = w.large[:16]
    w.pair_dir = os.path.join(args.workdir, 'pair-%dm' % args.pair_mib)
    w.pair = make_files(w.pair_dir, 2, args.pair_mib << 20)
    w.per_file = ('us/file', lambda s: s / len(w.small) * 1e6)
    return w


def main():
    args = parse_args()
    print(describe_machine())
    w = setting_up(args)
    print('gravik: %s\nbaseline: %s\nfloor: %s' % (w.gravik, w.base or 'none', w.floor))
    run_targets(w)
    if not args.targets_only:
        run_job_rows(w)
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
