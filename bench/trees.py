#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times gravik -r on a tree of many small files beside the same names
read from standard input through --files0-from=- (-j 0), the target being
at most 1.05 times their time, beside the floor (read_floor: the files
read, unhashed, by as many processes as there are processors) and beside a
baseline build's runs; then -r -j 1 beside find | xargs gravik; and
measures the resident memory of a run that reads its names from standard
input.

Runs are interleaved, every round running each command once in a rotating
order, all files in the page cache and output to /dev/null; the report
gives medians and, round by round, each command's time over that of the
last one, its yardstick (the median of those ratios).
"""
import os
import statistics
import subprocess
import sys

from compare_tools import bench_parser, describe_machine, interleaved_times, make_file


def parse_args():
    p = bench_parser(__doc__, '/tmp/gravik-bench-tree')
    p.add_argument('--dirs', type=int, default=200, help='directories in the tree')
    p.add_argument('--files', type=int, default=100000, help='files in the tree')
    p.add_argument('--kib', type=int, default=4, help='size of each file')
    p.add_argument('--baseline', help='another gravik to time beside this one (built from '
                   'e76333f: see bench/README.md)')
    p.add_argument('--floor', help='the read_floor program (default: beside the bench '
                   'build\'s engine_bench)')
    return p.parse_args()


def make_tree(root, dirs, files, size):
    """dirs directories of files/dirs files each; returns the names in the
    order of a walk (ascending bytes within each directory)."""
    names = []
    for d in range(dirs):
        directory = os.path.join(root, 'd%03d' % d)
        os.makedirs(directory, exist_ok=True)
        for f in range(files // dirs):
            names.append(os.path.join(directory, 'f%05d' % f))
    for name in names:
        make_file(name, size)
    return sorted(names, key=os.fsencode)


def max_resident_kib(command, stdin_path, cwd):
    """The peak resident set of one run, as GNU time reports it: a child of
    this interpreter would start out as large as the interpreter."""
    with open(stdin_path, 'rb') as stdin:
        out = subprocess.run(['/usr/bin/time', '-f', '%M'] + command, cwd=cwd, stdin=stdin,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(out.stderr.split()[-1])


def compare(title, commands, cwd, runs, count):
    """Runs the commands in turn, the order rotating every round; medians,
    and the median over the rounds of each command's time over the last's,
    which drift in the machine's speed moves less than the medians. Returns
    the ratio of the first command."""
    times = interleaved_times(commands, cwd, runs)
    last = times[commands[-1][0]]
    print('\n%s, median of %d runs' % (title, runs))
    ratios = {}
    for command in commands:
        name = command[0]
        seconds = statistics.median(times[name])
        ratios[name] = statistics.median(t / b for t, b in zip(times[name], last))
        print('  %-34s %8.3f s  %7.2f us/file  %5.3fx the last' %
              (name, seconds, seconds / count * 1e6, ratios[name]))
    return ratios[commands[0][0]]


def main():
    args = parse_args()
    gravik = os.path.abspath(args.gravik)
    print(describe_machine())
    tree = 'tree-%dx%dx%dk' % (args.dirs, args.files // args.dirs, args.kib)
    os.makedirs(args.workdir, exist_ok=True)
    names = make_tree(os.path.join(args.workdir, tree), args.dirs, args.files, args.kib << 10)
    relative = [os.path.relpath(n, args.workdir) for n in names]
    names_file = os.path.join(args.workdir, tree + '.names')
    with open(names_file, 'wb') as f:
        f.write(b''.join(os.fsencode(n) + b'\0' for n in relative))

    walked = subprocess.run([gravik, '-r', tree], cwd=args.workdir, check=True,
                            capture_output=True).stdout
    listed = subprocess.run([gravik, '--files0-from=' + names_file], cwd=args.workdir,
                            check=True, capture_output=True).stdout
    if walked != listed:
        sys.exit('-r and --files0-from disagree')

    count = len(names)
    processors = len(os.sched_getaffinity(0))
    floor = os.path.abspath(args.floor or os.path.join(os.path.dirname(gravik), 'bench',
                                                       'read_floor'))
    base = os.path.abspath(args.baseline) if args.baseline else None
    from_stdin = '--files0-from=-'
    baseline_runs = [('baseline -r -j 0', [base, '-r', '-j', '0', tree]),
                     ('baseline %s -j 0' % from_stdin, [base, '-j', '0', from_stdin],
                      names_file)] if base else []
    ratio = compare('%d files of %d KiB in %d directories, -j 0' % (count, args.kib, args.dirs),
                    [('-r -j 0', [gravik, '-r', '-j', '0', tree]),
                     ('floor, %d processes' % processors,
                      [floor, str(processors), '--files0-from=' + names_file])]
                    + baseline_runs
                    + [(from_stdin + ' -j 0', [gravik, '-j', '0', from_stdin], names_file)],
                    args.workdir, args.runs, count)
    print('  target: -r -j 0 at most 1.05x the time of %s -j 0: %.3fx, %s'
          % (from_stdin, ratio, 'met' if ratio <= 1.05 else 'NOT MET'))
    compare('The same, one job',
            [('-r -j 1', [gravik, '-r', '-j', '1', tree])]
            + ([('baseline -r -j 1', [base, '-r', '-j', '1', tree])] if base else [])
            + [('find -print0 | xargs -0 gravik',
                ['sh', '-c', 'find "$1" -type f -print0 | xargs -0 "$0"', gravik, tree])],
            args.workdir, args.runs, count)

    print('\nPeak resident memory, names through --files0-from=- from a file')
    few = os.path.join(args.workdir, tree + '.first1000')
    with open(few, 'wb') as f:
        f.write(b''.join(os.fsencode(n) + b'\0' for n in relative[:1000]))
    for jobs in ('1', '0'):
        for label, path in (('1,000 names', few), ('%d names' % count, names_file)):
            kib = max_resident_kib([gravik, '-j', jobs, '--files0-from=-'], path, args.workdir)
            print('  -j %s, %-14s %7.1f MiB' % (jobs, label, kib / 1024))


if __name__ == '__main__':
    main()
