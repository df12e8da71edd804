#!/usr/bin/env python3
"""Builds the renderer's embedded shaders: HLSL -> SPIR-V (glslang), legalisation and optimisation
(spirv-opt, debug names kept), project patches, validation (spirv-val) and a reflection check
(spirv-cross --reflect) of every role against its table entry; then writes the modules as C++
arrays with the role table. Any failure stops the build with the role and the tool's message."""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shader_roles  # noqa: E402
import spirv_patch  # noqa: E402

# spirv-opt's performance passes without those that drop struct members or debug names, so push
# blocks keep their declared size and resources their names.
OPT_PASSES = [
    "--eliminate-dead-branches", "--merge-return", "--inline-entry-points-exhaustive",
    "--eliminate-dead-functions", "--private-to-local", "--eliminate-local-single-block",
    "--eliminate-local-single-store", "--scalar-replacement=100", "--convert-local-access-chains",
    "--ssa-rewrite", "--ccp", "--loop-unroll", "--eliminate-dead-code-aggressive", "--redundancy-elimination",
    "--combine-access-chains", "--simplify-instructions", "--vector-dce", "--eliminate-dead-inserts",
    "--if-conversion", "--copy-propagate-arrays", "--reduce-load-size", "--eliminate-dead-code-aggressive",
    "--merge-blocks", "--cfg-cleanup", "--compact-ids",
]

TYPE_SIZES = {"float": 4, "int": 4, "uint": 4, "vec2": 8, "ivec2": 8, "uvec2": 8, "vec3": 12, "ivec3": 12,
              "uvec3": 12, "vec4": 16, "ivec4": 16, "uvec4": 16, "mat4": 64}
STAGE_FLAGS = {"vert": "RenderShaderStageFlag::VERTEX", "frag": "RenderShaderStageFlag::PIXEL",
               "comp": "RenderShaderStageFlag::COMPUTE"}


class BuildError(Exception):
    pass


class Tools:
    def __init__(self, args):
        self.glslang, self.opt, self.val, self.cross = args.glslang, args.spirv_opt, args.spirv_val, args.spirv_cross
        self.formats = spirv_patch.image_format_values(args.grammar)

    def run(self, role, what, command):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            message = (result.stdout + result.stderr).strip()
            raise BuildError("%s: %s failed:\n%s" % (role["name"], what, message))
        return result.stdout


def compile_role(tools, role, source_dir, work_dir):
    """Compiles one role and returns its final SPIR-V bytes."""
    raw = os.path.join(work_dir, role["name"] + ".raw.spv")
    opt = os.path.join(work_dir, role["name"] + ".opt.spv")
    final = os.path.join(work_dir, role["name"] + ".spv")
    command = [tools.glslang, "-D", "-V", "--target-env", "vulkan1.0", "-S", role["stage"], "-e", role["entry"],
               "--quiet", "-o", raw]
    if role["stage"] == "vert":
        command.append("--invert-y")
    command += ["-D" + d for d in role["defines"]]
    command.append(os.path.join(source_dir, role["source"]))
    output = tools.run(role, "glslang", command)
    if "WARNING" in output or "ERROR" in output:
        raise BuildError("%s: glslang reported:\n%s" % (role["name"], output.strip()))
    tools.run(role, "spirv-opt", [tools.opt, "--target-env=vulkan1.0", "--legalize-hlsl"] + OPT_PASSES + [raw, "-o", opt])
    with open(opt, "rb") as f:
        words = spirv_patch.load_words(f.read())
    try:
        words = spirv_patch.move_location1_to_index1(words)
        words = spirv_patch.set_image_formats(words, role["formats"], tools.formats)
    except spirv_patch.PatchError as e:
        raise BuildError("%s: patch failed: %s" % (role["name"], e))
    with open(final, "wb") as f:
        f.write(words.tobytes())
    tools.run(role, "spirv-val", [tools.val, "--target-env", "vulkan1.0", final])
    check_reflection(tools, role, final)
    with open(final, "rb") as f:
        return f.read()


def resource_kind(category, entry):
    t = entry.get("type", "")
    if category == "ubos":
        return "CB"
    if category == "ssbos":
        return "SB" if entry.get("readonly") else "RWSB"
    if category == "separate_images":
        if "Buffer" in t:
            return "FB"
        if "MS" in t:
            return "TMS"
        return "T1D" if "1D" in t else "T"
    if category == "images":
        return "RWFB" if "Buffer" in t else "RWT"
    if category == "separate_samplers":
        return "S"
    return category


def push_block_size(reflection):
    blocks = reflection.get("push_constants", [])
    if not blocks:
        return 0
    size = 0
    for member in reflection["types"][blocks[0]["type"]]["members"]:
        if member["type"] not in TYPE_SIZES:
            raise BuildError("push member %s has a type of unknown size %s" % (member["name"], member["type"]))
        count = 1
        for n in member.get("array", []):
            count *= n
        size = max(size, member["offset"] + TYPE_SIZES[member["type"]] * count)
    return size


def check_reflection(tools, role, path):
    reflection = json.loads(tools.run(role, "spirv-cross --reflect", [tools.cross, path, "--reflect"]))
    found = set()
    for category in ("ubos", "ssbos", "separate_images", "images", "separate_samplers", "acceleration_structures"):
        for entry in reflection.get(category, []):
            found.add((entry.get("set", 0), entry["binding"], resource_kind(category, entry), entry["name"]))
    expected = set(tuple(r) for r in role["resources"])
    actual = {(s, b, k) for s, b, k, _ in found}
    problems = []
    for s, b, k in sorted(expected - actual):
        got = [kind for (fs, fb, kind, _) in found if (fs, fb) == (s, b)]
        problems.append("set %d binding %d: expected %s, found %s" % (s, b, k, got[0] if got else "nothing"))
    for s, b, k, name in sorted(found):
        if (s, b) not in {(es, eb) for es, eb, _ in expected}:
            problems.append("set %d binding %d: unexpected %s %s" % (s, b, k, name))
    push = push_block_size(reflection)
    if push != role["push"]:
        problems.append("push constants: expected %d bytes, found %d" % (role["push"], push))
    entries = reflection.get("entryPoints", [])
    if len(entries) != 1 or entries[0]["name"] != role["entry"] or entries[0]["mode"] != role["stage"]:
        problems.append("entry point: expected %s (%s), found %s" % (role["entry"], role["stage"],
                        [(e["name"], e["mode"]) for e in entries]))
    elif role["group"] is not None and tuple(entries[0].get("workgroup_size", [])) != tuple(role["group"]):
        problems.append("thread group: expected %s, found %s" % (role["group"], entries[0].get("workgroup_size")))
    if problems:
        raise BuildError("%s: reflection check failed:\n  %s" % (role["name"], "\n  ".join(problems)))


def write_outputs(roles, modules, cpp_path, header_path):
    with open(header_path + ".tmp", "w") as h:
        h.write("// Generated by render/shaders/toolchain/build_shaders.py; do not edit.\n#pragma once\n\n"
                "#include <cstdint>\n\nnamespace glimra {\n\nenum class ShaderRole : uint32_t {\n")
        for r in roles:
            h.write("    %s,\n" % r["name"])
        h.write("};\n\nconstexpr uint32_t kShaderRoleCount = %d;\n\n}  // namespace glimra\n" % len(roles))
    os.replace(header_path + ".tmp", header_path)
    with open(cpp_path + ".tmp", "w") as c:
        c.write("// Generated by render/shaders/toolchain/build_shaders.py; do not edit.\n"
                "#include \"render/shaders/shader_blobs.h\"\n\nnamespace glimra {\nnamespace {\n\n")
        for r in roles:
            data = modules[r["name"]]
            words = [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]
            c.write("const uint32_t kSpirv%s[%d] = {\n" % (r["name"], len(words)))
            for i in range(0, len(words), 8):
                c.write("    " + ", ".join("0x%08x" % w for w in words[i:i + 8]) + ",\n")
            c.write("};\n\n")
        c.write("}  // namespace\n\n// No DXIL compiler exists in this build: every DXIL form is empty.\n"
                "const ShaderBlob kShaderBlobs[kShaderRoleCount] = {\n")
        for r in roles:
            group = r["group"] or (0, 0, 0)
            c.write("    {%s, \"%s\", {%d, %d, %d}, kSpirv%s, sizeof(kSpirv%s), nullptr, 0},\n"
                    % (STAGE_FLAGS[r["stage"]], r["entry"], group[0], group[1], group[2], r["name"], r["name"]))
        c.write("};\n\n}  // namespace glimra\n")
    os.replace(cpp_path + ".tmp", cpp_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for tool in ("glslang", "spirv-opt", "spirv-val", "spirv-cross", "grammar", "source-dir", "work-dir"):
        parser.add_argument("--" + tool, required=True)
    parser.add_argument("--cpp")
    parser.add_argument("--header")
    args = parser.parse_args()
    tools = Tools(args)
    os.makedirs(args.work_dir, exist_ok=True)
    modules = {}
    try:
        for r in shader_roles.ROLES:
            modules[r["name"]] = compile_role(tools, r, args.source_dir, args.work_dir)
    except BuildError as e:
        print("shader build: %s" % e, file=sys.stderr)
        return 1
    if args.cpp and args.header:
        write_outputs(shader_roles.ROLES, modules, args.cpp, args.header)
    # The modules the project's specialiser has to accept, for the parse check that follows.
    with open(os.path.join(args.work_dir, "specializable.txt"), "w") as f:
        for r in shader_roles.ROLES:
            if r["specializable"]:
                f.write(os.path.join(args.work_dir, r["name"] + ".spv") + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
