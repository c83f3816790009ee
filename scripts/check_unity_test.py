#!/usr/bin/python3
"""Tests of check_unity.py: planted sources with and without a using-directive at file scope."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_unity  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_unity.py')


class OffencesTest(unittest.TestCase):
    def test_file_scope_directives_are_found(self):
        cases = [
            ('at the top', 'using namespace a;\nint x;\n', [1]),
            ('after a named namespace closes', 'namespace a {\nint x;\n}\nusing namespace a;\n', [4]),
            ('in an unnamed namespace', 'namespace {\nusing namespace a;\n}\n', [2]),
            ('in an inline namespace', 'inline namespace v1 {\nusing namespace a;\n}\n', [2]),
            ('in an extern "C" block', 'extern "C" {\nusing namespace a;\n}\n', [2]),
            ('after an alias and braces in strings', 'namespace fs = b;\nconst char *s = "{";\nusing namespace a;\n',
             [3]),
            ('indented', 'int x;\n  using namespace a;\n', [2]),
        ]
        for name, text, lines in cases:
            with self.subTest(name):
                self.assertEqual(check_unity.offences(text), lines)

    def test_contained_directives_pass(self):
        cases = [
            ('in a named namespace', 'namespace file_test {\nusing namespace a;\nnamespace {\n}\n}\n'),
            ('in a nested named namespace', 'namespace a::b {\nusing namespace c;\n}\n'),
            ('in a function', 'void f() {\n  using namespace a;\n}\n'),
            ('in comments and strings', '// using namespace a;\n/* using namespace b; */\nconst char *s = '
             '"using namespace c;";\n'),
            ('a using-declaration', 'using a::b;\nusing T = int;\n'),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.assertEqual(check_unity.offences(text), [])


class BuildFolderTest(unittest.TestCase):
    """The check on a build folder reads the batch files the build names, and only those."""

    def test_planted_offence_in_a_batched_source_fails_the_check(self):
        with tempfile.TemporaryDirectory() as root:
            src = os.path.join(root, 'src')
            unity = os.path.join(root, 'build', 'lib', 'unity')
            os.makedirs(src)
            os.makedirs(unity)
            files = {'Clean.cpp': 'namespace clean {\nusing namespace a;\n}\n',
                     'Planted.cpp': '#include "a.h"\n\nusing namespace a;\n',
                     'Alone.cpp': 'using namespace a;\n'}
            for name, text in files.items():
                with open(os.path.join(src, name), 'w') as f:
                    f.write(text)
            with open(os.path.join(unity, 'lib_0.cpp'), 'w') as f:
                f.write('#include "../../../src/Clean.cpp"\n#include "../../../src/Planted.cpp"\n')
            # A batch left over from an earlier configure that the build no longer compiles.
            with open(os.path.join(unity, 'lib_1.cpp'), 'w') as f:
                f.write('#include "../../../src/Alone.cpp"\n')
            with open(os.path.join(root, 'build', 'build.ninja'), 'w') as f:
                f.write('build lib/CMakeFiles/lib.dir/unity/lib_0.cpp.o: CXX_COMPILER lib/unity/lib_0.cpp\n')
            run = subprocess.run([sys.executable, SCRIPT, os.path.join(root, 'build')], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            self.assertEqual(run.stdout.splitlines()[0].split(': ')[0], os.path.join(src, 'Planted.cpp') + ':3')
            self.assertEqual(len(run.stdout.splitlines()), 1, run.stdout)

            with open(os.path.join(src, 'Planted.cpp'), 'w') as f:
                f.write('#include "a.h"\n\nnamespace planted {\nusing namespace a;\n}\n')
            run = subprocess.run([sys.executable, SCRIPT, os.path.join(root, 'build')], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == '__main__':
    unittest.main()
