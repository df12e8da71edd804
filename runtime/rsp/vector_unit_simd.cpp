// 128-bit forms of the vector-unit routines. This file is built with SSSE3 and SSE4.1 enabled, so
// none of it may run before the CPU check (rsp_vector_simd_available) has passed.
#include <smmintrin.h>
#include <tmmintrin.h>

#include "runtime/rsp/vector_unit_types.h"

// Nothing with vague linkage (inline functions, templates of other headers) may be emitted from
// this file: the linker could pick such a copy, built for SSE4.1, for callers on any CPU. So it
// sees only the plain types and keeps the forms in an unnamed namespace.

namespace rsp_simd {
namespace {
#include "runtime/rsp/vector_unit_simd_forms.h"
}  // namespace

#define RSP_SIMD_DEFINE(name, impl)                                                               \
    void name(VectorUnitState& st, RspVector& vd, const RspVector& vs, const RspVector& vt) { \
        impl(st, vd, vs, vt);                                                                 \
    }

RSP_SIMD_FORMS(RSP_SIMD_DEFINE)

#undef RSP_SIMD_DEFINE

}  // namespace rsp_simd
