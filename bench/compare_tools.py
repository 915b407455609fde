#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times whole runs of gravik beside the other BLAKE2b-512 tools on this
machine, on one large file held in the page cache and on many small files.

Runs are interleaved (every round runs each tool once, in a rotating order)
so that drift in the machine's speed hits all tools alike; the report gives
medians, each tool's time relative to gravik, and how much faster gravik is
than the fastest of the others. Every tool's digests are checked against
gravik's first, and gravik -c is timed on a list of the small files beside
generation. The other tools: openssl dgst and rhash where installed,
Python's hashlib, and the small program of this folder (peer.c) built on
libsodium and on the reference BLAKE2 library, where the bench build made it.
"""
import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

HASHLIB_SCRIPT = r"""
import hashlib, sys
for name in sys.argv[1:]:
    h = hashlib.blake2b()
    with open(name, 'rb') as f:
        while chunk := f.read(32768):
            h.update(chunk)
    print(h.hexdigest() + '  ' + name)
"""


def bench_parser(doc, workdir):
    """The options every whole-run benchmark takes: the program, where its
    files are kept, and the rounds."""
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=doc.split('\n\n')[0])
    p.add_argument('--gravik', default=os.path.join(here, '..', 'build', 'bench', 'gravik'),
                   help='program to time (default: the bench preset build)')
    p.add_argument('--workdir', default=workdir,
                   help='where the test files are made and kept between runs')
    p.add_argument('--runs', type=int, default=7, help='rounds per workload')
    return p


def parse_args():
    p = bench_parser(__doc__, '/tmp/gravik-bench')
    p.add_argument('--large-mib', type=int, default=1024, help='size of the large file')
    p.add_argument('--small-count', type=int, default=10000, help='number of small files')
    p.add_argument('--small-kib', type=int, default=4, help='size of each small file')
    p.add_argument('--extra', action='append', default=[], metavar='NAME=COMMAND',
                   help='another tool to time; COMMAND gets the file names appended and '
                        'must print the 128-digit digest first on each line')
    p.add_argument('--cpu', type=int, metavar='N',
                   help='run everything on processor N alone')
    return p.parse_args()


def describe_machine():
    """The CPU model, its vector features and the processors this process
    may run on, for the head of every report."""
    fields, flags = {}, set()
    with open('/proc/cpuinfo') as info:
        for line in info:
            key, _, value = line.partition(':')
            key = key.strip()
            if key in ('model name', 'cpu family', 'model') and key not in fields:
                fields[key] = value.strip()
            elif key == 'flags':
                flags = set(value.split())
                break
    vector = [f for f in ('sse4_1', 'avx2', 'avx512f', 'avx512vl') if f in flags]
    return '%s, family %s model %s; %s; %d processors available (%d online)' % (
        fields.get('model name', 'unknown CPU'), fields.get('cpu family', '?'),
        fields.get('model', '?'), ' '.join(vector) or 'no vector extensions',
        len(os.sched_getaffinity(0)), os.cpu_count())


def make_file(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, 'wb') as f:
        chunk = os.urandom(1 << 20)
        left = size
        while left > 0:
            f.write(chunk[:min(left, len(chunk))])
            left -= len(chunk)


def make_fixtures(args):
    os.makedirs(args.workdir, exist_ok=True)
    large = os.path.join(args.workdir, 'large.bin')
    make_file(large, args.large_mib << 20)
    small_dir = os.path.join(args.workdir, 'small-%dx%dk' % (args.small_count, args.small_kib))
    os.makedirs(small_dir, exist_ok=True)
    names = ['f%05d' % i for i in range(args.small_count)]
    for name in names:
        make_file(os.path.join(small_dir, name), args.small_kib << 10)
    return large, small_dir, names


def peers(gravik):
    """The other BLAKE2b-512 tools installed here, as (name, command): the
    names of the files to hash are appended to each command."""
    listed = []
    if shutil.which('openssl'):
        listed.append(('openssl dgst', ['openssl', 'dgst', '-blake2b512', '-r']))
    if shutil.which('rhash'):
        listed.append(('rhash', ['rhash', '--blake2b']))
    listed.append(('python hashlib', [sys.executable, '-c', HASHLIB_SCRIPT]))
    # The peers the bench build makes beside engine_bench.
    built = os.path.join(os.path.dirname(gravik), 'bench')
    for name, program in (('libsodium', 'peer_sodium'), ('reference library', 'peer_reference')):
        path = os.path.join(built, program)
        if os.access(path, os.X_OK):
            listed.append((name, [path]))
    return listed


def tools(args):
    gravik = os.path.abspath(args.gravik)
    listed = [('gravik', [gravik])] + peers(gravik)
    for extra in args.extra:
        name, _, command = extra.partition('=')
        listed.append((name, shlex.split(command)))
    return listed


def digests(command, files, cwd):
    out = subprocess.run(command + files, cwd=cwd, check=True, capture_output=True, text=True)
    return [line.split()[0].lower() for line in out.stdout.splitlines()]


def check_agreement(listed, files, cwd):
    expected = digests(listed[0][1], files, cwd)
    for name, command in listed[1:]:
        if digests(command, files, cwd) != expected:
            sys.exit('%s disagrees with gravik on %s' % (name, cwd))


def time_run(command, cwd, stdin=None):
    """Seconds of one whole run, output to /dev/null; stdin, if given, is a
    file the run reads as its standard input."""
    with open(stdin or os.devnull, 'rb') as source:
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdin=source, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start


def interleaved_times(commands, cwd, runs):
    """Seconds of every run of each command, the order rotating every round.
    A command is (name, argv) or (name, argv, file for its standard input)."""
    times = {command[0]: [] for command in commands}

    def run(command):
        return time_run(command[1], cwd, command[2] if len(command) > 2 else None)

    for command in commands:  # warm-up: page cache, dynamic loader
        run(command)
    for r in range(runs):
        for i in range(len(commands)):
            command = commands[(r + i) % len(commands)]
            times[command[0]].append(run(command))
    return times


def interleaved(commands, cwd, runs):
    """Seconds per run of each command, the order rotating every round."""
    return {name: statistics.median(t)
            for name, t in interleaved_times(commands, cwd, runs).items()}


def report(title, medians, unit, scale, against_others=True):
    print('\n' + title)
    base = medians['gravik']
    for name, seconds in medians.items():
        print('  %-18s %9.3f s  %10.2f %s  %5.2fx gravik\'s time' %
              (name, seconds, scale(seconds), unit, seconds / base))
    others = {name: seconds for name, seconds in medians.items()
              if not name.startswith('gravik')}
    if against_others and others:
        fastest = min(others, key=others.get)
        print('  gravik is %.2fx as fast as the fastest other tool, %s' %
              (others[fastest] / base, fastest))


def main():
    args = parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})
    print(describe_machine())
    print('tools: ' + ', '.join(name for name, _ in tools(args)))
    large, small_dir, names = make_fixtures(args)
    listed = tools(args)
    check_agreement(listed, [large], args.workdir)
    check_agreement(listed, names[:50], small_dir)

    large_bytes = os.path.getsize(large)
    medians = interleaved([(n, c + [large]) for n, c in listed], args.workdir, args.runs)
    report('%d MiB file in the page cache, median of %d runs' % (args.large_mib, args.runs),
           medians, 'GB/s', lambda s: large_bytes / s / 1e9)

    medians = interleaved([(n, c + names) for n, c in listed], small_dir, args.runs)
    report('%d files of %d KiB, median of %d runs' % (len(names), args.small_kib, args.runs),
           medians, 'us/file', lambda s: s / len(names) * 1e6)

    sums = os.path.join(args.workdir, 'small.sums')
    with open(sums, 'w') as f:
        subprocess.run(listed[0][1] + names, cwd=small_dir, check=True, stdout=f)
    gravik = listed[0][1]
    medians = interleaved([('gravik', gravik + names), ('gravik -c', gravik + ['-c', sums])],
                          small_dir, args.runs)
    report('Generation beside checking the same %d files' % len(names),
           medians, 'us/file', lambda s: s / len(names) * 1e6, against_others=False)


if __name__ == '__main__':
    try:
        main()
    except (subprocess.CalledProcessError, FileNotFoundError) as failure:
        sys.exit('compare_tools: %s' % failure)
