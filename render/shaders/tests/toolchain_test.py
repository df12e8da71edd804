#!/usr/bin/env python3
"""Tests of the shader build steps that the normal build never exercises: a reflection mismatch
and a compile error stop the build with the role, binding and message; the dual-source post-pass
yields a valid module with the second output at Location 0, Index 1."""
import array
import copy
import os
import subprocess
import sys
import tempfile
import unittest

TOOLCHAIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "toolchain")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
HLSL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hlsl")
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, TOOLCHAIN)
import build_shaders  # noqa: E402
import shader_roles  # noqa: E402
import spirv_patch  # noqa: E402

ARGS = None


class Args:
    def __init__(self, tools):
        self.glslang, self.spirv_opt, self.spirv_val, self.spirv_cross, self.grammar = tools


def find_role(name):
    return copy.deepcopy(next(r for r in shader_roles.ROLES if r["name"] == name))


class ToolchainTest(unittest.TestCase):
    def setUp(self):
        self.tools = build_shaders.Tools(ARGS)
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def test_every_role_table_entry_names_a_distinct_role(self):
        names = [r["name"] for r in shader_roles.ROLES]
        self.assertEqual(len(names), len(set(names)))
        self.assertEqual(sum(1 for r in shader_roles.ROLES if r["stage"] == "comp" and
                             not r["name"].startswith("RspVertexTestZ")), 20)

    def test_reflection_mismatches_name_the_role_set_and_binding(self):
        cases = [
            ("wrong kind", lambda r: r["resources"].__setitem__(1, (0, 2, "T")), "set 0 binding 2: expected T, found RWT"),
            ("missing binding", lambda r: r["resources"].append((0, 5, "CB")), "set 0 binding 5: expected CB, found nothing"),
            ("extra binding", lambda r: r["resources"].pop(0), "set 0 binding 1: unexpected T1D TMEM"),
            ("push size", lambda r: r.__setitem__("push", 28), "push constants: expected 28 bytes, found 32"),
            ("group size", lambda r: r.__setitem__("group", (4, 4, 1)), "thread group: expected (4, 4, 1)"),
        ]
        for label, change, message in cases:
            with self.subTest(label):
                role = find_role("TextureDecode")
                change(role)
                with self.assertRaises(build_shaders.BuildError) as raised:
                    build_shaders.compile_role(self.tools, role, HLSL, self.work.name)
                self.assertIn("TextureDecode: reflection check failed", str(raised.exception))
                self.assertIn(message, str(raised.exception))

    def test_a_compile_error_names_the_role_and_the_message(self):
        role = shader_roles.role("Broken", "broken_ps.hlsl", "frag", [])
        with self.assertRaises(build_shaders.BuildError) as raised:
            build_shaders.compile_role(self.tools, role, FIXTURES, self.work.name)
        self.assertIn("Broken: glslang", str(raised.exception))
        self.assertIn("undeclaredColour", str(raised.exception))

    def test_dual_source_outputs_move_to_index_one(self):
        role = shader_roles.role("DualSource", "dual_source_ps.hlsl", "frag", [])
        data = build_shaders.compile_role(self.tools, role, FIXTURES, self.work.name)
        words = spirv_patch.load_words(data)
        decorations = {}
        for _, op, ops in spirv_patch.instructions(words):
            if op == spirv_patch.OP_DECORATE and ops[1] in (spirv_patch.DECORATION_LOCATION,
                                                            spirv_patch.DECORATION_INDEX):
                decorations.setdefault(ops[0], {})[ops[1]] = ops[2]
        self.assertEqual(sorted(d.get(spirv_patch.DECORATION_LOCATION) for d in decorations.values()), [0, 0])
        self.assertEqual(sorted(d.get(spirv_patch.DECORATION_INDEX, 0) for d in decorations.values()), [0, 1])

    def test_a_storage_image_gets_its_declared_format(self):
        data = build_shaders.compile_role(self.tools, find_role("TextureDecode"), HLSL, self.work.name)
        words = spirv_patch.load_words(data)
        formats = [ops[7] for _, op, ops in spirv_patch.instructions(words)
                   if op == spirv_patch.OP_TYPE_IMAGE and ops[6] == 2]
        self.assertEqual(formats, [self.tools.formats["Rgba8"]])


if __name__ == "__main__":
    ARGS = Args(sys.argv[1:6])
    unittest.main(argv=[sys.argv[0]] + sys.argv[6:])
