// Integers read from JSON documents the user can edit. The JSON library converts any number to
// any integer type, and a number the type cannot hold (1e10 into 32 bits, 5e9 into an unsigned
// 32-bit field, 2.5 anywhere) converts with undefined or silently wrong results. These readers
// take a number only when it is a whole value the type can hold; anything else raises the
// library's type error, as a value of the wrong kind does.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace dravix {

template <typename T>
T jsonInteger(const nlohmann::json& j) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    using Limits = std::numeric_limits<T>;
    if (j.is_number_unsigned()) {
        const uint64_t v = j.get<uint64_t>();
        if (v <= uint64_t(Limits::max())) return T(v);
    } else if (j.is_number_integer()) {
        const int64_t v = j.get<int64_t>();
        const bool fits = std::is_signed_v<T> ? (v >= int64_t(Limits::min()) && v <= int64_t(Limits::max()))
                                              : (v >= 0 && uint64_t(v) <= uint64_t(Limits::max()));
        if (fits) return T(v);
    } else if (j.is_number_float()) {
        const double v = j.get<double>();
        // max + 1 is a power of two, exact in a double for every integer type.
        const double limit = 2.0 * double((Limits::max() >> 1) + 1);
        if (std::isfinite(v) && v == std::trunc(v) && v >= double(Limits::min()) && v < limit) return T(v);
    }
    const char* kind = std::is_signed_v<T> ? "a signed" : "an unsigned";
    throw nlohmann::json::type_error::create(
        302, "type must be a whole number that fits " + std::string(kind) + " " + std::to_string(sizeof(T) * 8) +
                 "-bit integer, but is " + (j.is_number() ? j.dump() : std::string(j.type_name())),
        &j);
}

// The keyed lookup with a default of the JSON library, for an integer field.
template <typename T>
T jsonIntegerOr(const nlohmann::json& object, const char* key, T fallback) {
    // The library's own lookup raises its error for a value that is not an object.
    if (!object.is_object()) return object.value(key, fallback);
    const auto it = object.find(key);
    return it == object.end() ? fallback : jsonInteger<T>(*it);
}

}  // namespace dravix
