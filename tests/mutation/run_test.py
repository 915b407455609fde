#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of run.py's own logic, without building anything: how it reads the
list, reads ctest's output, judges a mutant from the tests that failed
(flaky tests among them) and counts the verdicts."""

import contextlib
import importlib.util
import io
import re
import sys
import tempfile
import threading
import unittest
import unittest.mock
from pathlib import Path

# Nothing is written into the source tree.
sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
spec = importlib.util.spec_from_file_location('mutation_run', HERE / 'run.py')
run = importlib.util.module_from_spec(spec)
spec.loader.exec_module(run)


def list_file(directory, text):
    path = Path(directory) / 'list.txt'
    path.write_text(text)
    return path


class ParsingTest(unittest.TestCase):
    def test_blocks_continuations_and_comments(self):
        with tempfile.TemporaryDirectory() as d:
            mutants = run.parse_list(list_file(d, (
                '# a comment\n'
                'id: a.one\nfile: x.cpp\nkind: deletion\nfind: f();\nreplace:\n'
                '\n'
                'id: a.two\nfile: x.cpp\nkind: constant\nfind: int a = 1;\nfind+: int b;\n'
                'replace: int a = 2;\nreplace+: int b;\nthreads: yes\nbuilds: test,portable\n')))
        self.assertEqual([m.id for m in mutants], ['a.one', 'a.two'])
        self.assertEqual(mutants[0].replace, '')
        self.assertEqual(mutants[1].find, 'int a = 1;\nint b;')
        self.assertEqual(mutants[1].replace, 'int a = 2;\nint b;')
        self.assertTrue(mutants[1].threaded())
        self.assertEqual(mutants[1].builds, 'test,portable')
        self.assertEqual(mutants[1].where, 'list.txt:8')

    def test_malformed_lists_are_refused(self):
        cases = {
            'not a key line': 'id: a\nnonsense\n',
            'unknown key': 'id: a\ncolour: red\n',
            'key given twice': 'id: a\nid: b\n',
            'continuation of no find': 'id: a\nkind+: x\n',
            'threads not yes or no': 'id: a\nthreads: maybe\n',
        }
        for what, text in cases.items():
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                with self.assertRaises(run.ListError):
                    run.parse_list(list_file(d, text))

    def test_a_mutant_must_apply_once(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            (root / 'x.cpp').write_text('a < b;\na < b;\nc();\n')
            mutants = [
                run.Mutant(id='twice', file='x.cpp', kind='relational', find='a < b;',
                           replace='a <= b;', where='l:1'),
                run.Mutant(id='absent', file='x.cpp', kind='deletion', find='d();',
                           replace='', where='l:2'),
                run.Mutant(id='same', file='x.cpp', kind='deletion', find='c();',
                           replace='c();', where='l:3'),
                run.Mutant(id='kind', file='x.cpp', kind='colour', find='c();', replace='',
                           where='l:4'),
                run.Mutant(id='good', file='x.cpp', kind='deletion', find='c();', replace='',
                           where='l:5'),
            ]
            problems = run.check_mutants(mutants, root)
        self.assertEqual(len(problems), 4, problems)
        for id in ('twice', 'absent', 'same', 'kind'):
            self.assertTrue(any(f': {id}: ' in p for p in problems), (id, problems))

    def test_mutants_are_chosen_by_file_folder_id_or_list(self):
        mutants = [run.Mutant(id='walk.one', file='sources/tree_walk.cpp', where='sources.txt:3'),
                   run.Mutant(id='walk.two', file='sources/tree_walk.cpp', where='outside.txt:9'),
                   run.Mutant(id='queue.one', file='parallel/job_queue.cpp', where='parallel.txt:5')]
        cases = [
            ((), (), (), ['walk.one', 'walk.two', 'queue.one']),
            (('sources/tree_walk.cpp',), (), (), ['walk.one', 'walk.two']),
            (('parallel/',), (), (), ['queue.one']),
            (('parallel/job',), (), (), []),
            ((), ('walk.*',), (), ['walk.one', 'walk.two']),
            ((), (), ('outside',), ['walk.two']),
            ((), ('queue.*',), ('outside', 'sources'), ['walk.one', 'walk.two', 'queue.one']),
            ((), (), ('outsid',), []),
        ]
        for files, ids, lists, chosen in cases:
            with self.subTest(files=files, ids=ids, lists=lists):
                self.assertEqual([m.id for m in run.select(mutants, files, ids, lists)], chosen)


CTEST_OUTPUT = '''\
Test project /src/build/test
 1/3 Test  #1: a.one ......   Passed    0.01 sec
The following tests did not run:
\t 7 - b.skipped (Skipped)

The following tests FAILED:
\t  2 - a.two (Failed)
\t 31 - locales/quote_styles.all/C_UTF_8 (Timeout)
\t400 - c.crashed (SEGFAULT)
Errors while running CTest
'''


class CtestOutputTest(unittest.TestCase):
    def test_failed_tests_and_how_they_failed(self):
        with tempfile.TemporaryDirectory() as d:
            log = Path(d) / 'log'
            log.write_text('what an earlier run wrote\nThe following tests FAILED:\n'
                           '\t 9 - old.one (Failed)\n')
            start = log.stat().st_size
            with open(log, 'a') as out:
                out.write(CTEST_OUTPUT)
            self.assertEqual(run.failed_tests(log, start),
                             [('a.two', 'Failed'), ('locales/quote_styles.all/C_UTF_8', 'Timeout'),
                              ('c.crashed', 'SEGFAULT')])

    def test_a_pattern_matches_exactly_the_names(self):
        names = ['a.b', 'locales/quote_styles.*/C_UTF_8', 'x']
        pattern = re.compile(run.names_pattern(names))
        for name in names:
            self.assertTrue(pattern.match(name), name)
        for other in ('aXb', 'a.b.c', 'xx', 'locales/quote_styles.all/C_UTF_8'):
            self.assertFalse(pattern.match(other), other)


class FakeSlot:
    """A copy whose suite gives the failures scripted for each run, and
    whose file of the mutant is read back to tell which tree was built."""

    def __init__(self, directory, script):
        self.dir = Path(directory)
        self.script = script  # (mutated, only, excluded) -> failures
        self.runs = []
        self.built = None

    def build(self, preset, log):
        self.built = (self.dir / 'x.cpp').read_text()
        return True

    def ctest(self, preset, log, log_path, only=(), excluded=(), stop_on_failure=True):
        mutated = self.built == 'mutated'
        self.runs.append((mutated, tuple(sorted(only)), tuple(sorted(excluded))))
        return self.script(mutated, set(only), set(excluded))


def failing(*names):
    return [(name, 'Failed') for name in names]


class JudgingTest(unittest.TestCase):
    def judge(self, script, flaky=None):
        flaky = flaky or run.FlakyTests()
        with tempfile.TemporaryDirectory() as d:
            slot = FakeSlot(d, script)
            (Path(d) / 'x.cpp').write_text('mutated')
            slot.build('test', None)
            m = run.Mutant(id='m', file='x.cpp', kind='deletion', find='a', replace='')
            verdict = run.judge_mutant(m, slot, 'test', io.StringIO(), None, flaky,
                                       'original', 'mutated')
            return verdict, slot.runs, flaky.all()

    def test_verdicts_from_the_failures_alone(self):
        flaky = run.FlakyTests()
        flaky.add('known', 'failed in a baseline run')
        cases = [
            (None, 'timed out'),
            ([], 'survived'),
            ([('a', 'Not Run')], 'error'),
            ([('a', 'Timeout')], 'timed out'),
            ([('a', 'Timeout'), ('b', 'Failed')], 'recheck'),
            (failing('known'), 'flaky'),
            (failing('known', 'new'), 'recheck'),
        ]
        for failures, verdict in cases:
            with self.subTest(failures=failures):
                self.assertEqual(run.judge_failures(failures, flaky)[0], verdict)

    def test_a_test_that_passes_without_the_mutant_kills_it(self):
        verdict, runs, flaky = self.judge(
            lambda mutated, only, excluded: failing('a') if mutated else [])
        self.assertEqual(verdict[0], 'killed')
        self.assertEqual(runs, [(True, (), ()), (False, ('a',), ())])
        self.assertEqual(flaky, {})

    def test_a_test_that_fails_without_the_mutant_too_is_flaky(self):
        # "a" fails either way; once it is left out, "b" fails, and only
        # with the mutant. The suite stops at its first failure.
        def script(mutated, only, excluded):
            if only:
                return failing(*sorted(only & {'a'}))
            return failing(*(sorted({'a', 'b'} - excluded) if mutated else ['a'])[:1])
        verdict, runs, flaky = self.judge(script)
        self.assertEqual(verdict[0], 'killed')
        self.assertEqual(list(flaky), ['a'])
        self.assertEqual(runs, [(True, (), ()), (False, ('a',), ()), (True, (), ('a',)),
                                (False, ('b',), ())])

    def test_a_mutant_only_flaky_tests_fail_on_is_counted_flaky(self):
        def script(mutated, only, excluded):
            return failing(*({'a'} - excluded))
        verdict, runs, flaky = self.judge(script)
        self.assertEqual(verdict, ('flaky', 'only flaky tests failed: a'))
        self.assertEqual(runs, [(True, (), ()), (False, ('a',), ()), (True, (), ('a',))])
        self.assertIn('without the mutant m', flaky['a'])

    def test_a_test_known_flaky_is_not_run_again_without_the_mutant(self):
        known = run.FlakyTests()
        known.add('a', 'failed in a baseline run')
        verdict, runs, _ = self.judge(
            lambda mutated, only, excluded: failing(*({'a'} - excluded)), known)
        self.assertEqual(verdict[0], 'flaky')
        self.assertEqual(runs, [(True, (), ()), (True, (), ('a',))])

    def test_the_baseline_notes_tests_that_pass_when_run_again(self):
        def fails_once(names):
            seen = set()
            def script(mutated, only, excluded):
                result = [n for n in names if n not in seen and (not only or n in only)]
                seen.update(result)
                return failing(*result)
            return script
        cases = [
            (fails_once(['a']), None, ['a']),
            (lambda mutated, only, excluded: failing('a'), 'the unmutated suite fails', []),
        ]
        for script, error, noted in cases:
            with self.subTest(error=error), tempfile.TemporaryDirectory() as d:
                root = Path(d) / 'root'
                root.mkdir()
                (root / 'x.cpp').write_text('original')
                slot = FakeSlot(Path(d) / 'copy', script)
                flaky = run.FlakyTests()
                with unittest.mock.patch.object(run, 'ROOT', root):
                    problem = run.prepare_slot(slot, {'x.cpp'}, ['test'], True, flaky)
                if error is None:
                    self.assertIsNone(problem)
                else:
                    self.assertIn(error, problem)
                self.assertEqual(sorted(flaky.all()), noted)

    def test_flaky_tests_are_shared_between_threads(self):
        flaky = run.FlakyTests()
        threads = [threading.Thread(target=lambda i=i: flaky.add(f't{i % 5}', str(i)))
                   for i in range(50)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(sorted(flaky.all()), [f't{i}' for i in range(5)])


class CountingTest(unittest.TestCase):
    def test_flaky_and_timed_out_mutants_count_as_not_killed(self):
        with tempfile.TemporaryDirectory() as d:
            root = Path(d)
            (root / 'x.cpp').write_text('a\nb\nc\nd\ne\n')
            results = {}
            for text, verdict in zip('abcde', ['killed', 'killed', 'survived', 'timed out',
                                                'flaky']):
                m = run.Mutant(id=text, file='x.cpp', kind='deletion', find=text, replace='')
                results[m] = run.Outcome(verdict)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                counts, met = run.summarise(results, [], root, {'t.x': 'failed in a baseline'})
        text = out.getvalue()
        self.assertFalse(met)
        self.assertEqual(counts, {'killed': 2, 'survived': 1, 'timed out': 1, 'flaky': 1})
        self.assertIn('flaky:      1', text)
        self.assertIn('  flaky: e x.cpp:5', text)
        self.assertIn('  t.x: failed in a baseline', text)
        self.assertIn('killed 2 of 5 non-equivalent mutants: 40.0 %', text)


if __name__ == '__main__':
    unittest.main()
