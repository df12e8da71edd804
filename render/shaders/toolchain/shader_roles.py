"""The renderer's embedded shaders: one entry per role, with the interface each must present.

Each role: C++ name, HLSL source, stage ("vert", "frag", "comp"), preprocessor definitions, the
resources as (set, binding, kind), the push-constant block size in bytes (0: none), the thread-
group size of compute shaders, and storage-image formats that differ from the compiler's guess.

Resource kinds: CB constant buffer, SB read-only structured or byte-address buffer, RWSB its
read-write form, FB formatted buffer, RWFB its read-write form, T 2-D texture, T1D 1-D texture,
TMS multisampled texture, RWT storage texture, S sampler.
"""

ENTRY = {"vert": "VSMain", "frag": "PSMain", "comp": "CSMain"}


def role(name, source, stage, resources, push=0, group=None, defines=(), formats=None, specializable=False):
    return {
        "name": name, "source": source, "stage": stage, "entry": ENTRY[stage],
        "defines": list(defines), "resources": sorted(resources), "push": push,
        "group": group, "formats": formats or {}, "specializable": specializable,
    }


def _fb_write(compare):
    resources = [(0, 1, "FB"), (1, 0, "RWT"), (1, 1, "RWT"), (1, 2, "RWT")]
    if compare:
        resources += [(0, 2, "FB"), (0, 3, "RWSB")]
    return resources


def _rsp_process():
    return ([(0, b, "FB") for b in range(1, 13)] + [(0, b, "SB") for b in range(13, 19)] +
            [(0, b, "RWSB") for b in range(19, 22)])


def _raytracing_composite():
    return [(0, 25, "CB")] + [(0, b, "RWT") for b in list(range(46, 59)) + [60, 65, 66]]


RGBA8_OUT = {"gOutput": "Rgba8"}

# The raster shaders. Pixel shaders are built for both texture-array sizes: the full 8192 and the
# reduced array of devices without descriptor indexing.
REDUCED_TEXTURE_ARRAY_SIZE = 32
RASTER_PUSH = 32


# The vertex stage reads no framebuffer constants: the draws' mappings hold all it needs.
def _raster_vertex(with_render_params):
    resources = [(0, 2, "SB"), (0, 4, "SB"), (0, 5, "SB")]
    return resources + ([(0, 6, "SB")] if with_render_params else [])


# The reduced pixel shaders filter from texel loads and leave the samplers of the layout unused.
def _raster_pixel(with_render_params, multisampled, reduced=False):
    samplers = [] if reduced else [(0, b, "S") for b in range(7, 25)]
    resources = ([(0, 1, "CB")] + [(0, b, "SB") for b in range(2, 6)] + samplers +
                 [(1, 0, "T"), (2, 0, "T1D"), (3, 0, "CB"), (3, 2, "TMS" if multisampled else "T")])
    return resources + ([(0, 6, "SB")] if with_render_params else [])


def _raster_roles():
    roles = [role("RasterVertex", "raster_vs.hlsl", "vert", _raster_vertex(True), RASTER_PUSH)]
    for reduced in (False, True):
        size = ["TEXTURE_ARRAY_SIZE=%d" % REDUCED_TEXTURE_ARRAY_SIZE] if reduced else []
        suffix = "Reduced" if reduced else ""
        roles.append(role("RasterPixel" + suffix, "raster_ps.hlsl", "frag", _raster_pixel(True, False, reduced), RASTER_PUSH,
                          defines=size))
        roles.append(role("RasterPixelMS" + suffix, "raster_ps.hlsl", "frag", _raster_pixel(True, True, reduced), RASTER_PUSH,
                          defines=size + ["MULTISAMPLED"]))
    roles += [
        role("RasterNoiseAdd", "raster_noise_ps.hlsl", "frag", [(0, 1, "CB")], RASTER_PUSH),
        role("RasterNoiseSubtract", "raster_noise_ps.hlsl", "frag", [(0, 1, "CB")], RASTER_PUSH),
        role("RasterNoiseSubtractOnly", "raster_noise_ps.hlsl", "frag", [(0, 1, "CB")], RASTER_PUSH,
             defines=["SUBTRACT_ONLY"]),
        role("SpecializedVertexNoFlat", "raster_vs.hlsl", "vert", _raster_vertex(False), RASTER_PUSH,
             defines=["SPECIALIZED", "NO_FLAT_COLOR"], specializable=True),
        role("SpecializedVertex", "raster_vs.hlsl", "vert", _raster_vertex(False), RASTER_PUSH,
             defines=["SPECIALIZED"], specializable=True),
    ]
    for reduced in (False, True):
        size = ["TEXTURE_ARRAY_SIZE=%d" % REDUCED_TEXTURE_ARRAY_SIZE] if reduced else []
        suffix = "Reduced" if reduced else ""
        for flat, flat_name in ((False, "NoFlat"), (True, "")):
            for ms in (False, True):
                defines = ["SPECIALIZED"] + size + ([] if flat else ["NO_FLAT_COLOR"]) + (["MULTISAMPLED"] if ms else [])
                roles.append(role("SpecializedPixel%s%s%s" % (flat_name, "MS" if ms else "", suffix), "raster_ps.hlsl",
                                  "frag", _raster_pixel(False, ms, reduced), RASTER_PUSH, defines=defines,
                                  specializable=True))
    return roles

ROLES = [
    # Common set.
    role("FullScreenVertex", "fullscreen_vs.hlsl", "vert", []),
    role("BicubicScaling", "bicubic_cs.hlsl", "comp", [(0, 1, "T"), (0, 2, "RWT"), (0, 3, "S")], 16, (8, 8, 1),
         formats=RGBA8_OUT),
    role("BoxFilter", "box_filter_cs.hlsl", "comp", [(0, 1, "T"), (0, 2, "RWT")], 24, (8, 8, 1), formats=RGBA8_OUT),
    role("Compose", "compose_ps.hlsl", "frag", [(0, 0, "S")] + [(0, b, "T") for b in range(2, 8)]),
    role("Idle", "idle_cs.hlsl", "comp", [], 0, (1, 1, 1)),
    role("FbChangesCountReset", "fb_changes_reset_cs.hlsl", "comp", [(0, 0, "RWSB")], 0, (1, 1, 1)),
    role("FbWriteCompare", "fb_write_cs.hlsl", "comp", _fb_write(True), 36, (8, 8, 1), defines=["COMPARE"],
         formats={"gOutputChangeColor": "Rgba8"}),
    role("FbWriteAll", "fb_write_cs.hlsl", "comp", _fb_write(False), 36, (8, 8, 1),
         formats={"gOutputChangeColor": "Rgba8"}),
    role("FbReinterpret", "fb_reinterpret_cs.hlsl", "comp", [(0, 1, "T"), (0, 2, "T1D"), (0, 3, "RWT")], 52,
         (8, 8, 1), formats=RGBA8_OUT),
    role("FbReadColor", "fb_read_cs.hlsl", "comp", [(0, 1, "RWFB"), (1, 0, "T")], 36, (32, 8, 1)),
    role("FbReadDepth", "fb_read_cs.hlsl", "comp", [(0, 1, "RWFB"), (1, 0, "T")], 36, (32, 8, 1), defines=["DEPTH"]),
    role("FbReadDepthMultisampled", "fb_read_cs.hlsl", "comp", [(0, 1, "RWFB"), (1, 0, "TMS")], 36, (32, 8, 1),
         defines=["DEPTH", "MULTISAMPLED"]),
    role("TextureFilter", "texture_filter_cs.hlsl", "comp", [(0, 1, "T"), (0, 2, "RWT"), (0, 3, "S")], 16,
         (8, 8, 1), formats=RGBA8_OUT),
    role("HistogramAverage", "histogram_average_cs.hlsl", "comp", [(0, 1, "SB"), (0, 2, "RWT")], 20, (8, 8, 1)),
    role("HistogramClear", "histogram_clear_cs.hlsl", "comp", [(0, 0, "RWSB")], 0, (8, 8, 1)),
    role("HistogramSet", "histogram_set_cs.hlsl", "comp", [(0, 1, "RWT")], 4, (1, 1, 1)),
    role("LuminanceHistogram", "luminance_histogram_cs.hlsl", "comp", [(0, 1, "T"), (0, 2, "RWSB")], 16, (8, 8, 1)),
    role("RspModify", "rsp_modify_cs.hlsl", "comp", [(0, 1, "FB"), (0, 2, "RWSB"), (0, 3, "FB"), (0, 4, "SB")], 4, (64, 1, 1)),
    role("RspProcess", "rsp_process_cs.hlsl", "comp", _rsp_process(), 16, (64, 1, 1)),
    role("RspSmoothNormal", "rsp_smooth_normal_cs.hlsl", "comp",
         [(0, 1, "SB"), (0, 2, "SB"), (0, 3, "SB"), (0, 4, "RWSB")], 8, (64, 1, 1)),
    role("RspWorld", "rsp_world_cs.hlsl", "comp",
         [(0, b, "FB") for b in range(1, 5)] + [(0, b, "SB") for b in range(5, 8)] +
         [(0, b, "RWSB") for b in range(8, 11)], 16, (64, 1, 1)),
    role("TextureCopy", "texture_copy_ps.hlsl", "frag", [(0, 1, "T")], 16),
    role("TextureDecode", "texture_decode_cs.hlsl", "comp", [(0, 1, "T1D"), (0, 2, "RWT")], 32, (8, 8, 1),
         formats={"RGBA32": "Rgba8"}),
    role("VideoInterface", "video_interface_ps.hlsl", "frag", [(0, 1, "T"), (0, 2, "S")], 20),
    role("VideoInterfacePixel", "video_interface_ps.hlsl", "frag", [(0, 1, "T"), (0, 2, "S")], 20,
         defines=["PIXEL_FILTER"]),
    # Multisampling set.
    role("FbChangesDrawColor", "fb_changes_draw_ps.hlsl", "frag", [(0, 1, "T"), (0, 3, "T")], 8),
    role("FbChangesDrawDepth", "fb_changes_draw_ps.hlsl", "frag", [(0, 2, "T"), (0, 3, "T")], 8, defines=["DEPTH"]),
    role("RenderTargetCopy", "render_target_copy_ps.hlsl", "frag", [(0, 1, "T")]),
] + [
    role("RenderTargetCopyMS%d" % n, "render_target_copy_ps.hlsl", "frag", [(0, 1, "TMS")],
         defines=["SAMPLES=%d" % n]) for n in (2, 4, 8)
] + [
    role("RenderTargetCopyDepth", "render_target_copy_ps.hlsl", "frag", [(0, 1, "T")], 4, defines=["DEPTH"]),
] + [
    role("RenderTargetCopyDepthMS%d" % n, "render_target_copy_ps.hlsl", "frag", [(0, 1, "TMS")], 4,
         defines=["DEPTH", "SAMPLES=%d" % n]) for n in (2, 4, 8)
] + [
    role("PostProcess", "post_process_ps.hlsl", "frag",
         [(0, 0, "CB"), (0, 1, "T"), (0, 2, "T"), (0, 3, "T"), (0, 4, "S")]),
    role("RaytracingComposite", "raytracing_composite_ps.hlsl", "frag", _raytracing_composite(),
         formats={"gInstanceId": "R32i"}),
    role("RspVertexTestZ", "rsp_vertex_test_z_cs.hlsl", "comp",
         [(0, 1, "SB"), (0, 2, "SB"), (0, 3, "RWSB"), (1, 2, "T")], 24, (1, 1, 1)),
    role("RspVertexTestZMultisampled", "rsp_vertex_test_z_cs.hlsl", "comp",
         [(0, 1, "SB"), (0, 2, "SB"), (0, 3, "RWSB"), (1, 2, "TMS")], 24, (1, 1, 1), defines=["MULTISAMPLED"]),
] + [
    role("TextureCopyMS%d" % n, "texture_copy_ps.hlsl", "frag", [(0, 1, "TMS")], 16, defines=["SAMPLES=%d" % n])
    for n in (2, 4, 8)
] + _raster_roles()
