"""Small edits of SPIR-V modules that glslang cannot express in HLSL.

- Dual-source blending: a fragment output at Location 1 becomes Location 0 with Index 1.
- Storage-image formats: the image type of a named resource gets an explicit format.
"""
import array
import json
import os

OP_NAME, OP_ENTRY_POINT, OP_TYPE_IMAGE, OP_TYPE_POINTER, OP_VARIABLE, OP_DECORATE = 5, 15, 25, 32, 59, 71
DECORATION_LOCATION, DECORATION_INDEX = 30, 32
STORAGE_OUTPUT = 3
EXECUTION_MODEL_FRAGMENT = 4
SPIRV_MAGIC = 0x07230203


class PatchError(Exception):
    pass


def load_words(data):
    words = array.array("I")
    words.frombytes(data)
    if len(words) < 5 or words[0] != SPIRV_MAGIC:
        raise PatchError("not a SPIR-V module")
    return words


def instructions(words):
    """Yields (offset, opcode, operand words) of each instruction after the header."""
    i = 5
    while i < len(words):
        count, opcode = words[i] >> 16, words[i] & 0xFFFF
        if count == 0 or i + count > len(words):
            raise PatchError("malformed instruction at word %d" % i)
        yield i, opcode, words[i + 1:i + count]
        i += count


def decode_string(operands):
    raw = operands.tobytes()
    return raw[:raw.index(b"\0")].decode("utf-8")


def move_location1_to_index1(words):
    """Returns the module with fragment outputs at Location 1 moved to Location 0, Index 1."""
    fragment = any(op == OP_ENTRY_POINT and ops[0] == EXECUTION_MODEL_FRAGMENT for _, op, ops in instructions(words))
    if not fragment:
        return words
    outputs = {ops[1] for _, op, ops in instructions(words) if op == OP_VARIABLE and ops[2] == STORAGE_OUTPUT}
    result = array.array("I", words[:5])
    for offset, op, ops in instructions(words):
        count = words[offset] >> 16
        if op == OP_DECORATE and len(ops) >= 3 and ops[1] == DECORATION_LOCATION and ops[2] == 1 and ops[0] in outputs:
            result.extend([words[offset], ops[0], DECORATION_LOCATION, 0])
            result.extend([(4 << 16) | OP_DECORATE, ops[0], DECORATION_INDEX, 1])
        else:
            result.extend(words[offset:offset + count])
    return result


def image_format_values(grammar_path):
    with open(grammar_path) as f:
        grammar = json.load(f)
    kind = next(k for k in grammar["operand_kinds"] if k["kind"] == "ImageFormat")
    return {e["enumerant"]: e["value"] for e in kind["enumerants"]}


def set_image_formats(words, formats, format_values):
    """Gives the image types of the named variables the requested formats (a dict name -> format)."""
    if not formats:
        return words
    names, pointers, variables, images = {}, {}, {}, {}
    for offset, op, ops in instructions(words):
        if op == OP_NAME:
            names[decode_string(ops[1:])] = ops[0]
        elif op == OP_TYPE_POINTER:
            pointers[ops[0]] = ops[2]
        elif op == OP_VARIABLE:
            variables[ops[1]] = ops[0]
        elif op == OP_TYPE_IMAGE:
            images[ops[0]] = offset
    chosen = {}
    for name, fmt in formats.items():
        if name not in names or names[name] not in variables:
            raise PatchError("no resource named %s" % name)
        image = pointers.get(variables[names[name]])
        if image not in images:
            raise PatchError("resource %s is not an image" % name)
        if chosen.get(image, fmt) != fmt:
            raise PatchError("resource %s shares its image type with a resource of another format" % name)
        chosen[image] = fmt
    result = array.array("I", words)
    for image, fmt in chosen.items():
        if fmt not in format_values:
            raise PatchError("unknown image format %s" % fmt)
        result[images[image] + 8] = format_values[fmt]
    return result
