// Projections and light estimation.
#include "render/dlist/records/projection.h"

#include <cmath>

namespace dravix {

namespace {
// Byte k of a console record in the word-swapped image layout.
uint8_t byteAt(const uint8_t* record, unsigned k) { return record[k ^ 3]; }
}  // namespace

// Empties the directional list and zeroes the ambient sum and count, so lights from an earlier use
// cannot leak into the next estimate.
void LightAccumulator::clear() {
    directional.clear();
    for (float& v : ambientSum) v = 0.0f;
    ambientCount = 0;
}

// With point lighting on, a record whose byte 3 is nonzero is dropped before it reaches the
// directional sums. With it off, byte 3 is ignored.
void LightAccumulator::accumulate(const uint8_t* light, bool pointLighting) {
    if (pointLighting && byteAt(light, 3) != 0) return;
    accumulateDirectional(light);
}

void LightAccumulator::accumulateDirectional(const uint8_t* light) {
    const float d[3] = {static_cast<int8_t>(byteAt(light, 8)) / 127.0f, static_cast<int8_t>(byteAt(light, 9)) / 127.0f,
                        static_cast<int8_t>(byteAt(light, 10)) / 127.0f};
    const float r = byteAt(light, 0) / 255.0f, g = byteAt(light, 1) / 255.0f, b = byteAt(light, 2) / 255.0f;
    // The squared colour length is the weight, so bright lights dominate the mean that estimate()
    // takes. Reds of 1.0 and 0.2 in one direction weigh 1 and 0.04 and average to 1.008 / 1.04,
    // about 0.97. A black light weighs 0.
    const float h = g * g + r * r + b * b;
    for (AccumulatedLight& e : directional) {
        // Exact float comparison works as a key here because equal direction bytes give equal
        // quotients.
        if (e.direction[0] == d[0] && e.direction[1] == d[1] && e.direction[2] == d[2]) {
            e.colorSum[0] += h * r;
            e.colorSum[1] += h * g;
            e.colorSum[2] += h * b;
            e.weight += h;
            return;
        }
    }
    AccumulatedLight e;
    e.direction[0] = d[0];
    e.direction[1] = d[1];
    e.direction[2] = d[2];
    e.colorSum[0] = h * r;
    e.colorSum[1] = h * g;
    e.colorSum[2] = h * b;
    e.weight = h;
    directional.push_back(e);
}

void LightAccumulator::accumulateAmbient(const uint8_t* light) {
    for (unsigned i = 0; i < 3; ++i) ambientSum[i] += byteAt(light, i) / 255.0f;
    ++ambientCount;
}

SceneLight LightAccumulator::estimate(float factor, float distance) const {
    // A zero direction would put the light at NaN; such entries are never chosen.
    const AccumulatedLight* best = nullptr;
    for (const AccumulatedLight& e : directional) {
        const bool zeroDirection = e.direction[0] == 0.0f && e.direction[1] == 0.0f && e.direction[2] == 0.0f;
        if (zeroDirection || !(e.weight > 0.0f)) continue;
        // The strict comparison keeps the earliest entry when weights tie.
        if (best == nullptr || e.weight > best->weight) best = &e;
    }
    float d[3], c[3];
    if (best != nullptr) {
        for (int i = 0; i < 3; ++i) {
            d[i] = best->direction[i];
            // Cannot divide by zero, since entries without a positive weight were skipped above.
            c[i] = best->colorSum[i] / best->weight;
        }
    } else {
        d[0] = 0.5f, d[1] = 1.0f, d[2] = 0.0f;
        c[0] = 0.8f, c[1] = 0.7f, c[2] = 0.6f;
    }
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    SceneLight s;
    for (int i = 0; i < 3; ++i) {
        // Only the position uses the normalised direction; the direction field keeps its original
        // length.
        s.position[i] = distance * d[i] / length;
        s.direction[i] = d[i];
        s.color[i] = c[i] * factor;
        s.secondColor[i] = c[i] * factor * 0.5f;
    }
    s.range = 1.0e11f;
    s.word10 = distance * 0.01f;
    s.word11 = 1.0f;
    s.word12 = 1.0f;
    s.word16 = 0;
    s.word17 = 1.0f;
    s.word18 = 0.0f;
    s.word19 = 1;
    return s;
}

// Resets the counts but leaves drawCalls and lights at their size, so their storage is reused.
// Only entries below drawCallCount and lightCount are current.
void Projection::clear() {
    type = 0;
    transformIndex = 0;
    drawCallCount = 0;
    lightCount = 0;
    scissorRect.reset();
    lightAccumulator.clear();
}

void Projection::addDrawCall(const DrawCall& call) {
    ++drawCallCount;
    // Grows only when the count passes the largest size reached so far; otherwise an old entry is
    // overwritten.
    if (drawCalls.size() < drawCallCount) drawCalls.resize(drawCallCount);
    drawCalls[drawCallCount - 1] = call;
    if (!call.scissorRect.isNull()) scissorRect.merge(call.scissorRect);
}

void Projection::addLight(const SceneLight& light) {
    ++lightCount;
    // Reserves twice the need to keep reallocations rare: a fifth light with capacity 4 reserves
    // 10.
    if (lights.capacity() < lightCount) lights.reserve(static_cast<size_t>(lightCount) * 2);
    if (lights.size() < lightCount) lights.resize(lightCount);
    lights[lightCount - 1] = light;
}

}  // namespace dravix
