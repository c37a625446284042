#!/usr/bin/env python3
"""The DLL check rejects each fault it exists for, and names it.

Usage: check_pe_test.py CHECKER OBJDUMP FIXTURE_DIR MACHINE
FIXTURE_DIR holds one Pelko.dll per fault (built by tests/pe/CMakeLists.txt
for MACHINE, i386 or x86-64) and a compile database whose command lacks the
stack alignment flag. The faults of the i386 calling convention have
fixtures in the i386 build only.
"""

import os
import subprocess
import sys
import unittest

CHECKER, OBJDUMP, FIXTURES, MACHINE = sys.argv[1:5]
OTHER_MACHINE = {"i386": "x86-64", "x86-64": "i386"}[MACHINE]

# fixture directory, whether it is checked as a delivered DLL, what the
# report must say (None: the DLL is sound)
CASES = [
    ("sound", False, None),
    ("missing_export", False, "missing exports: GetPreview"),
    ("extra_export", False, "unexpected exports: DecodeHelper"),
    ("foreign_import", False, "imports from USER32.dll"),
    ("no_aslr", False, "lacks DYNAMIC_BASE"),
    ("no_dep", False, "lacks NX_COMPAT"),
    ("stripped", True, None),
    ("debug_sections", True, "carries debug sections: .debug_"),
    # Only a delivered DLL must be stripped.
    ("debug_sections", False, None),
]
if MACHINE == "x86-64":
    CASES += [("no_high_entropy_aslr", False, "lacks HIGH_ENTROPY_VA")]
if MACHINE == "i386":
    CASES += [
        ("cdecl_export", False, "GetPicture: ret (no operand)"),
        ("short_argument_list", False, "GetPreview: ret $0x18"),
        ("one_ret_wrong", False, "GetPictureInfo: ret $0xc"),
        ("tail_call_to_cdecl", False, "IsSupported: ret (no operand)"),
        ("decorated_names", False, "unexpected exports: GetPicture@28, GetPictureInfo@16"),
    ]


def run_checker(*args, machine=MACHINE):
    result = subprocess.run([sys.executable, CHECKER, "--objdump", OBJDUMP, "--machine", machine,
                             *args], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class CheckPeTest(unittest.TestCase):
    def test_each_fault_is_reported(self):
        for fixture, delivered, expected in CASES:
            with self.subTest(fixture=fixture, delivered=delivered):
                code, output = run_checker(*(["--delivered"] if delivered else []),
                                           os.path.join(FIXTURES, fixture, "Pelko.dll"))
                if expected is None:
                    self.assertEqual(code, 0, output)
                else:
                    self.assertEqual(code, 1, output)
                    self.assertIn(expected, output)

    def test_a_dll_for_the_other_machine_is_reported(self):
        code, output = run_checker(os.path.join(FIXTURES, "sound", "Pelko.dll"),
                                   machine=OTHER_MACHINE)
        self.assertEqual(code, 1, output)
        self.assertIn("file format pei-" + MACHINE, output)

    @unittest.skipUnless(MACHINE == "i386", "an i386 calling convention fault")
    def test_one_ret_wrong_keeps_the_right_one_quiet(self):
        _, output = run_checker(os.path.join(FIXTURES, "one_ret_wrong", "Pelko.dll"))
        self.assertEqual(output.count("FAULT"), 1, output)

    @unittest.skipUnless(MACHINE == "i386", "the stack alignment flag is for i386")
    def test_compile_without_stack_alignment_is_reported(self):
        code, output = run_checker("--compile-commands",
                                   os.path.join(FIXTURES, "unaligned_compile_commands.json"),
                                   os.path.join(FIXTURES, "sound", "Pelko.dll"))
        self.assertEqual(code, 1, output)
        self.assertIn("a.cpp is compiled without -mincoming-stack-boundary=2", output)

    def test_unusable_inputs_are_reported_not_raised(self):
        cases = [
            (os.path.join(FIXTURES, "absent", "Pelko.dll"), "no such file"),
            (os.path.join(FIXTURES, "unaligned_compile_commands.json"), "not a product DLL name"),
            (os.path.join(FIXTURES, "not_an_image", "Pelko.dll"), "not a PE32"),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                code, output = run_checker(path)
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)
                self.assertNotIn("Traceback", output)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
