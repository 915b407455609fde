#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the test suite against single-point changes to the sources.

Each mutant of tests/mutation/mutants/*.txt is applied to a copy of the
source tree, built, and run against the suite; the suite should fail. See
tests/mutation/README.md for the list format and what the results mean.
"""

import argparse
import concurrent.futures
import dataclasses
import fcntl
import fnmatch
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LIST_DIR = Path(__file__).resolve().parent / 'mutants'
KILL_TARGET = 0.95

KINDS = {
    'relational',    # a comparison turned into another
    'boundary',      # off by one: < and <=, a + 1 dropped
    'negation',      # a condition negated, or its negation dropped
    'logical',       # && and || swapped, a conjunct or disjunct dropped
    'arithmetic',    # an arithmetic or bitwise operator changed
    'constant',      # a constant, a flag or an argument changed
    'deletion',      # a statement deleted
    'early-return',  # a function returns before its work, or returns another value
    'lock',          # a lock taken around a step removed
    'memory-order',  # an atomic operation's ordering weakened
}

# Code that runs on a worker thread or hands work to one: its mutants also
# run the threaded tests under ThreadSanitizer, where a lost lock or a
# weakened ordering shows.
THREADED_FILES = {
    'driver/generate.cpp',
    'engine/hash_file.cpp',
    'parallel/file_lanes.cpp',
    'parallel/hash_window.cpp',
    'parallel/job_queue.cpp',
    'parallel/worker_plan.cpp',
    'sources/directory_reader.cpp',
    'sources/operand_source.cpp',
    'sources/tree_walk.cpp',
}

KEYS = {'id', 'file', 'kind', 'find', 'replace', 'equivalent', 'threads', 'builds'}


@dataclasses.dataclass(eq=False)
class Mutant:
    id: str = ''
    file: str = ''
    kind: str = ''
    find: str | None = None
    replace: str | None = None
    equivalent: str = ''
    threads: bool | None = None
    builds: str = ''  # presets of its own, for code whose faults show only in some builds
    where: str = ''  # list file and line, for messages

    def threaded(self):
        return self.threads if self.threads is not None else self.file in THREADED_FILES


class ListError(Exception):
    pass


def parse_list(path):
    """Blocks of `key: value` lines, separated by blank lines; `key+:` adds
    a line to a value. Values are taken verbatim after the ": "."""
    mutants = []
    current = None
    for number, raw in enumerate(path.read_text().split('\n'), 1):
        if raw.startswith('#'):
            continue
        if raw.strip() == '':
            current = None
            continue
        match = re.fullmatch(r'([a-z]+)(\+?):(?: (.*))?', raw)
        if not match or match[1] not in KEYS:
            raise ListError(f'{path.name}:{number}: not a "key: value" line: {raw!r}')
        key, more, value = match[1], match[2], match[3] or ''
        if current is None:
            current = Mutant(where=f'{path.name}:{number}')
            mutants.append(current)
        old = getattr(current, key)
        if more:
            if key not in ('find', 'replace') or old is None:
                raise ListError(f'{path.name}:{number}: "{key}+" continues no find or replace')
            setattr(current, key, old + '\n' + value)
        elif key == 'threads':
            if value not in ('yes', 'no'):
                raise ListError(f'{path.name}:{number}: threads is yes or no')
            current.threads = value == 'yes'
        elif old not in (None, ''):
            raise ListError(f'{path.name}:{number}: "{key}" given twice')
        else:
            setattr(current, key, value)
    return mutants


def load_mutants():
    mutants = []
    for path in sorted(LIST_DIR.glob('*.txt')):
        mutants += parse_list(path)
    return mutants


def check_mutants(mutants, root):
    """Every problem with the list, as messages; none when it can be run."""
    problems = []
    seen = set()
    for m in mutants:
        def problem(text):
            problems.append(f'{m.where}: {m.id or "(no id)"}: {text}')
        if not m.id or not m.file or not m.kind or m.find is None or m.replace is None:
            problem('needs id, file, kind, find and replace')
            continue
        if m.id in seen:
            problem('id used twice')
        seen.add(m.id)
        if m.kind not in KINDS:
            problem(f'unknown kind {m.kind!r}')
        if m.find == m.replace:
            problem('the replacement is the text itself')
        path = root / m.file
        if not path.is_file():
            problem(f'no file {m.file}')
            continue
        count = path.read_text().count(m.find)
        if count != 1:
            problem(f'the text occurs {count} times in {m.file}, not once: {m.find!r}')
    return problems


def line_of(m, root):
    text = (root / m.file).read_text()
    return text[:text.index(m.find)].count('\n') + 1


def select(mutants, files, ids, lists=()):
    """The mutants of any of these files or folders, ids (globs) or lists
    (mutants/NAME.txt by NAME); all of them when nothing is asked for."""
    if not files and not ids and not lists:
        return mutants
    def wanted(m):
        return (any(m.file == f or m.file.startswith(f.rstrip('/') + '/') for f in files)
                or any(fnmatch.fnmatchcase(m.id, pattern) for pattern in ids)
                or m.where.split(':')[0] in {f'{name}.txt' for name in lists})
    return [m for m in mutants if wanted(m)]


class Interrupted(Exception):
    pass


class Runner:
    """Runs commands in their own process groups, so that a timeout or an
    interruption ends every process a command started."""

    def __init__(self):
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.running = set()

    def run(self, command, cwd, log, timeout):
        """The exit status, or None when the command ran out of time."""
        with self.lock:
            if self.stopping.is_set():
                raise Interrupted()
            log.write(f'$ {" ".join(command)}\n')
            log.flush()
            process = subprocess.Popen(command, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
            self.running.add(process)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill_group(process)
            return None
        finally:
            with self.lock:
                self.running.discard(process)
            process.wait()
            if self.stopping.is_set():
                raise Interrupted()

    def stop(self):
        with self.lock:
            self.stopping.set()
            for process in self.running:
                kill_group(process)


def kill_group(process):
    """Ends the command and what it started, while it has not been waited
    for, so that its process group is still its own."""
    if process.returncode is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def source_files(root):
    listed = subprocess.run(['git', 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                            cwd=root, check=True, capture_output=True).stdout
    return {name for name in listed.decode().split('\0') if name and (root / name).is_file()}


def sync_tree(root, files, copy):
    """Makes `copy` hold the files of the tree as they are now, writing only
    those that differ, so that its builds redo only what changed. A file a
    run left mutated is put right here as well."""
    for name in files:
        source, target = root / name, copy / name
        if target.is_file() and target.read_bytes() == source.read_bytes():
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
        shutil.copymode(source, target)
    for top, dirs, names in os.walk(copy):
        if Path(top) == copy:
            dirs[:] = [d for d in dirs if d != 'build']
        for n in names:
            target = Path(top) / n
            if target.relative_to(copy).as_posix() not in files:
                target.unlink()


@dataclasses.dataclass
class Outcome:
    verdict: str          # killed, survived, timed out, flaky, did not build, error
    seconds: float = 0.0
    detail: str = ''      # the failing tests, or what went wrong


class FlakyTests:
    """The tests that fail without any mutant, under the load of a run: each
    with how that was seen. Shared by the runs of every copy."""

    def __init__(self):
        self.lock = threading.Lock()
        self.found = {}

    def add(self, name, how):
        with self.lock:
            self.found.setdefault(name, how)

    def __contains__(self, name):
        with self.lock:
            return name in self.found

    def all(self):
        with self.lock:
            return dict(self.found)


FAILED_LINE = re.compile(r'^\s*\d+ - (\S+) \((.+)\)$')


def failed_tests(log_path, start):
    with open(log_path, encoding='utf-8', errors='replace') as log:
        log.seek(start)
        text = log.read()
    failures = []
    if 'The following tests FAILED:' in text:
        for line in text.split('The following tests FAILED:', 1)[1].splitlines():
            match = FAILED_LINE.match(line)
            if match:
                failures.append((match[1], match[2]))
    return failures


class Slot:
    """One copy of the source tree with its own build trees, under
    build/mutation/slot-N, kept from run to run."""

    def __init__(self, index, options, runner):
        self.dir = ROOT / 'build' / 'mutation' / f'slot-{index}' / 'src'
        self.options = options
        self.runner = runner

    def build(self, preset, log):
        if not (self.dir / 'build' / preset / 'build.ninja').is_file():
            status = self.runner.run(['cmake', '--preset', preset], self.dir, log,
                                     self.options.build_timeout)
            if status != 0:
                return False
        status = self.runner.run(['cmake', '--build', '--preset', preset,
                                  '-j', str(self.options.build_jobs)],
                                 self.dir, log, self.options.build_timeout)
        return status == 0

    def ctest(self, preset, log, log_path, only=(), excluded=(), stop_on_failure=True):
        """The failing tests of a run of the preset's suite, as (name, how)
        pairs, [] when every test passed, or None when the suite ran out of
        time; `only` and `excluded` are test names. ValueError when ctest
        failed without naming a failed test."""
        log.flush()
        start = log_path.stat().st_size
        command = ['ctest', '--preset', preset, '-j', str(self.options.ctest_jobs),
                   '--timeout', str(self.options.timeout)]
        if stop_on_failure:
            command.append('--stop-on-failure')
        if only:
            command += ['-R', names_pattern(only)]
        if excluded:
            command += ['-E', names_pattern(excluded)]
        status = self.runner.run(command, self.dir, log, self.options.suite_timeout)
        if status is None:
            return None
        if status == 0:
            return []
        log.flush()
        failures = failed_tests(log_path, start)
        if not failures:
            raise ValueError(f'ctest exited with {status} and no failed test')
        return failures


def names_pattern(names):
    """A ctest regular expression matching exactly these test names."""
    return '^(' + '|'.join(re.escape(name) for name in sorted(names)) + ')$'


def shown(failures):
    return ', '.join(f'{name} ({how})' for name, how in failures)


def killers(failures):
    """The failing tests that count against a mutant: neither out of time
    nor left unrun."""
    return [name for name, how in failures if how not in ('Timeout', 'Not Run')]


def judge_failures(failures, flaky):
    """The verdict on a mutant from the tests that failed with it: killed,
    timed out or error, or `recheck` when the tests that failed may fail
    without it too (they are not known to be flaky yet), or `flaky` when
    every one of them is known to."""
    if failures is None:
        return 'timed out', 'the whole suite ran out of time'
    if not failures:
        return 'survived', ''
    if all(how == 'Not Run' for _, how in failures):
        return 'error', shown(failures)
    failing = killers(failures)
    if not failing:
        return 'timed out', shown(failures)
    if any(name not in flaky for name in failing):
        return 'recheck', shown(failures)
    return 'flaky', shown(failures)


def presets_for(m, options):
    presets = list(options.builds)
    for preset in m.builds.split(','):
        if preset and preset not in presets:
            presets.append(preset)
    if m.threaded() and 'tsan' not in presets:
        presets.append('tsan')
    return presets


def tests_failing_unmutated(names, m, slot, preset, log, log_path, original):
    """The tests of `names` that fail again on the unmutated tree, under the
    same load as the mutants; the copy is left unmutated."""
    log.write(f'# without the mutant, the tests that failed with it: {", ".join(names)}\n')
    (slot.dir / m.file).write_text(original)
    if not slot.build(preset, log):
        raise ValueError(f'the unmutated tree does not build ({preset})')
    again = slot.ctest(preset, log, log_path, only=names, stop_on_failure=False)
    return set(names) if again is None else set(killers(again))


def judge_mutant(m, slot, preset, log, log_path, flaky, original, mutated):
    """The verdict on the mutant from the preset's suite. A test that failed
    with it but fails without it too is flaky, not a kill: the suite is run
    again without the flaky tests, and a mutant that only they fail on is
    counted flaky. The copy is left mutated unless the mutant was killed."""
    excluded = set()
    while True:
        failures = slot.ctest(preset, log, log_path, excluded=excluded)
        verdict, detail = judge_failures(failures, flaky)
        if verdict == 'survived' and excluded:
            return 'flaky', 'only flaky tests failed: ' + ', '.join(sorted(excluded))
        if verdict == 'recheck':
            unknown = [name for name in killers(failures) if name not in flaky]
            again = tests_failing_unmutated(unknown, m, slot, preset, log, log_path, original)
            for name in again:
                flaky.add(name, f'failed without the mutant {m.id} too, on a rerun')
            if any(name not in again for name in unknown):
                return 'killed', detail
            (slot.dir / m.file).write_text(mutated)
            if not slot.build(preset, log):
                raise ValueError(f'{preset} does not build with the mutant any more')
            verdict = 'flaky'
        if verdict != 'flaky':
            return verdict, detail
        excluded |= set(killers(failures))


def run_mutant(m, slot, options, flaky):
    started = time.monotonic()
    log_path = ROOT / 'build' / 'mutation' / 'logs' / f'{m.id}.log'
    path = slot.dir / m.file
    original = path.read_text()
    if original.count(m.find) != 1:
        return Outcome('error', 0, f'the text does not occur once in the copy of {m.file}')
    mutated = original.replace(m.find, m.replace)
    log_path.write_text('')
    with open(log_path, 'a', encoding='utf-8') as log:
        log.write(f'{m.id}: {m.file} ({m.kind})\n--- {m.find}\n+++ {m.replace}\n')
        try:
            path.write_text(mutated)
            not_killed = {'timed out': [], 'flaky': []}
            for preset in presets_for(m, options):
                if not slot.build(preset, log):
                    return Outcome('did not build', time.monotonic() - started, preset)
                try:
                    verdict, detail = judge_mutant(m, slot, preset, log, log_path, flaky,
                                                   original, mutated)
                except ValueError as e:
                    verdict, detail = 'error', str(e)
                if verdict == 'killed' or verdict == 'error':
                    return Outcome(verdict, time.monotonic() - started, f'{preset}: {detail}')
                if verdict in not_killed:
                    not_killed[verdict].append(f'{preset}: {detail}')
            for verdict in ('flaky', 'timed out'):
                if not_killed[verdict]:
                    return Outcome(verdict, time.monotonic() - started,
                                   '; '.join(not_killed['flaky'] + not_killed['timed out']))
            return Outcome('survived', time.monotonic() - started)
        finally:
            path.write_text(original)


def prepare_slot(slot, files, presets, baseline, flaky):
    """Copies and builds the tree; with `baseline`, runs the unmutated suite
    there too, as the other copies do at the same time: the load the
    mutants run under. A test that fails there and passes when run again
    is flaky; one that fails again means the unmutated suite fails."""
    slot.dir.mkdir(parents=True, exist_ok=True)
    sync_tree(ROOT, files, slot.dir)
    log_path = slot.dir.parent / 'baseline.log'
    log_path.write_text('')
    with open(log_path, 'a', encoding='utf-8') as log:
        for preset in presets:
            if not slot.build(preset, log):
                return f'the unmutated tree does not build ({preset}); see {log_path}'
            if not baseline:
                continue
            try:
                failures = slot.ctest(preset, log, log_path, stop_on_failure=False)
                if failures is None:
                    return f'the unmutated suite ran out of time ({preset}); see {log_path}'
                names = [name for name, _ in failures]
                again = (slot.ctest(preset, log, log_path, only=names, stop_on_failure=False)
                         if names else [])
            except ValueError as e:
                return f'the unmutated suite fails ({preset}: {e}); see {log_path}'
            if again is None or again:
                return (f'the unmutated suite fails ({preset}: {shown(again or failures)}); '
                        f'see {log_path}')
            for name, how in failures:
                flaky.add(name, f'failed in a baseline run ({preset}: {how}), '
                                'passed when run again')
    return None


def summarise(results, equivalent, root, flaky_tests):
    counts = {}
    for m, outcome in results.items():
        if not m.equivalent:
            counts[outcome.verdict] = counts.get(outcome.verdict, 0) + 1
    killed = counts.get('killed', 0)
    survived = counts.get('survived', 0)
    timed_out = counts.get('timed out', 0)
    flaky = counts.get('flaky', 0)
    run_equivalent = [m for m in equivalent if m in results]
    print()
    print(f'killed:     {killed}')
    print(f'survived:   {survived}')
    print(f'timed out:  {timed_out}')
    print(f'flaky:      {flaky}')
    print(f'equivalent: {len(equivalent)} '
          + ('(run too)' if run_equivalent else '(not run)'))
    for verdict in ('did not build', 'error'):
        if counts.get(verdict):
            print(f'{verdict}: {counts[verdict]}')
    for m, outcome in results.items():
        if m.equivalent or outcome.verdict == 'killed':
            continue
        print(f'  {outcome.verdict}: {m.id} {m.file}:{line_of(m, root)} ({m.kind}): '
              f'{m.find.strip()!r} -> {m.replace.strip()!r}'
              + (f' [{outcome.detail}]' if outcome.detail else ''))
    for m in equivalent:
        outcome = results.get(m)
        seen = f' (run: {outcome.verdict})' if outcome else ''
        print(f'  equivalent: {m.id} {m.file}:{line_of(m, root)}: {m.equivalent}{seen}')
    if flaky_tests:
        print(f'tests that failed without a mutant ({len(flaky_tests)}), '
              'whose failures killed nothing:')
        for name, how in sorted(flaky_tests.items()):
            print(f'  {name}: {how}')
    disproved = [m for m in run_equivalent if results[m].verdict == 'killed']
    if disproved:
        counts['error'] = counts.get('error', 0) + len(disproved)
        print(f'{len(disproved)} mutants marked equivalent were killed: their reasons no longer hold')
    judged = killed + survived + timed_out + flaky
    if judged == 0:
        print('no mutant ran')
        return counts, True
    rate = killed / judged
    met = rate >= KILL_TARGET
    print(f'killed {killed} of {judged} non-equivalent mutants: {100 * rate:.1f} % '
          f'(target {100 * KILL_TARGET:.0f} %: {"met" if met else "missed"})')
    return counts, met


def write_results(results):
    path = ROOT / 'build' / 'mutation' / 'results.tsv'
    with open(path, 'w', encoding='utf-8') as out:
        out.write('id\tfile\tkind\tverdict\tseconds\tdetail\n')
        for m, outcome in results.items():
            out.write(f'{m.id}\t{m.file}\t{m.kind}\t{outcome.verdict}\t{outcome.seconds:.1f}\t'
                      f'{outcome.detail}\n')
    print(f'results: {path.relative_to(ROOT)}; logs: build/mutation/logs/')


def parse_arguments():
    cpus = len(os.sched_getaffinity(0))
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--check', action='store_true',
                        help='only check that every text occurs once, and list the mutants')
    parser.add_argument('--file', action='append', default=[], metavar='PATH',
                        help='mutants of this source file or folder (repeatable)')
    parser.add_argument('--id', action='append', default=[], metavar='PATTERN',
                        help='mutants whose id matches this glob (repeatable)')
    parser.add_argument('--list', action='append', default=[], metavar='NAME',
                        help='mutants of the list mutants/NAME.txt (repeatable)')
    parser.add_argument('-j', '--jobs', type=int, default=3,
                        help='mutants run at once, each in its own copy (default 3)')
    parser.add_argument('--ctest-jobs', type=int, default=4,
                        help='tests each suite runs at once (default 4)')
    parser.add_argument('--builds', default='test',
                        help='presets whose suites every mutant runs, in order (default: test); '
                             'mutants of threaded code add tsan')
    parser.add_argument('--timeout', type=int, default=60,
                        help='seconds one test may take before it counts as timed out (default 60)')
    parser.add_argument('--with-equivalent', action='store_true',
                        help='run the mutants marked equivalent too, to see that they survive')
    parser.add_argument('--no-baseline', action='store_true',
                        help='skip running the unmutated suite in each copy first')
    parser.add_argument('--nice', type=int, default=10, help='niceness of the runs (default 10)')
    options = parser.parse_args()
    options.builds = [b for b in options.builds.split(',') if b]
    options.build_jobs = max(2, cpus // max(1, options.jobs))
    options.build_timeout = 1800
    options.suite_timeout = max(600, 10 * options.timeout)
    return options


def run_all(todo, options, presets, flaky):
    runner = Runner()
    slot_count = max(1, min(options.jobs, len(todo)))
    slots = [Slot(i, options, runner) for i in range(slot_count)]
    free = queue.Queue()
    results = {}

    def stop(signum, frame):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)

    (ROOT / 'build' / 'mutation' / 'logs').mkdir(parents=True, exist_ok=True)
    files = source_files(ROOT)
    with concurrent.futures.ThreadPoolExecutor(slot_count) as pool:
        try:
            print(f'preparing {slot_count} copies of the tree ({", ".join(presets)})', flush=True)
            prepared = [pool.submit(prepare_slot, slot, files, presets,
                                    not options.no_baseline, flaky)
                        for slot in slots]
            for future in prepared:
                if (failure := future.result()) is not None:
                    print(f'error: {failure}', file=sys.stderr)
                    return None
            for slot in slots:
                free.put(slot)

            def one(m):
                slot = free.get()
                try:
                    return run_mutant(m, slot, options, flaky)
                finally:
                    free.put(slot)

            futures = {pool.submit(one, m): m for m in todo}
            for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
                m = futures[future]
                outcome = future.result()
                results[m] = outcome
                print(f'[{done}/{len(todo)}] {outcome.verdict:<13} {m.id} '
                      f'({outcome.seconds:.0f} s)', flush=True)
        except (KeyboardInterrupt, Interrupted):
            print('interrupted: stopping the runs and restoring the copies', file=sys.stderr)
            runner.stop()
            pool.shutdown(wait=True, cancel_futures=True)
            raise KeyboardInterrupt()
    return {m: results[m] for m in todo}


def main():
    options = parse_arguments()
    try:
        mutants = load_mutants()
    except ListError as e:
        print(f'error: {e}', file=sys.stderr)
        return 2
    problems = check_mutants(mutants, ROOT)
    for p in problems:
        print(f'error: {p}', file=sys.stderr)
    if problems:
        return 2
    chosen = select(mutants, options.file, options.id, options.list)
    if not chosen:
        print('error: no mutant matches the selection', file=sys.stderr)
        return 2
    equivalent = [m for m in chosen if m.equivalent]
    todo = [m for m in chosen if options.with_equivalent or not m.equivalent]
    if options.check:
        for m in chosen:
            flags = (' threads' if m.threaded() else '') + (f' builds {m.builds}' if m.builds else '')
            print(f'{m.id}\t{m.file}:{line_of(m, ROOT)}\t{m.kind}{flags}'
                  + ('\tequivalent' if m.equivalent else ''))
        print(f'{len(chosen)} mutants, {len(equivalent)} of them equivalent: the list applies')
        return 0

    (ROOT / 'build' / 'mutation').mkdir(parents=True, exist_ok=True)
    lock = open(ROOT / 'build' / 'mutation' / 'lock', 'w')
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print('error: another run is using build/mutation', file=sys.stderr)
        return 2
    os.nice(options.nice)
    presets = []
    for m in todo:
        presets += [p for p in presets_for(m, options) if p not in presets]
    started = time.monotonic()
    flaky = FlakyTests()
    try:
        results = run_all(todo, options, presets, flaky)
    except KeyboardInterrupt:
        return 130
    if results is None:
        return 2
    write_results(results)
    counts, met = summarise(results, equivalent, ROOT, flaky.all())
    minutes = (time.monotonic() - started) / 60
    print(f'{len(todo)} mutants run in {minutes:.1f} min, {options.jobs} at a time')
    if counts.get('did not build') or counts.get('error'):
        return 2
    return 0 if met else 1


if __name__ == '__main__':
    sys.exit(main())
