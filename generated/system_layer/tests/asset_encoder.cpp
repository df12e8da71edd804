/*
 * Builds packed test data by running each decoding pass backwards, along with the bytes some
 * passes are expected to output. pack() feeds the data through the byte encoders from last letter
 * to first, then wraps the result in a header naming the letters in decoding order. The two sample
 * coders stand apart from that chain: one simulates its decoder to choose codes, the other writes
 * a bit stream through BitWriter. Finished assets can be joined by rom_archive(), laid into a
 * Cartridge image and handed to the runtime, so lay() calls belong before set_rom_view(). Apart
 * from the cartridge image, no state outlives a call.
 */
#include "generated/system_layer/tests/asset_encoder.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_map>

#include "runtime/rdram.h"

namespace asset_encoder {

namespace {

void put_u32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
// Takes a 32-bit value for the callers' convenience but writes just its low 16 bits, high byte
// first.
void put_u16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Gives the number of bits needed to hold v: 0 for 0, 3 for 5, 4 for 8.
int bit_length(uint32_t v) {
    int n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

// used_ counts the bits taken in the last byte, and 0 means the next bit opens a new one. Bits of
// value above `bits` are ignored, and a width of 0 writes nothing, which encode_sample_stream
// relies on for zero-width corrections. The unfilled tail of the last byte stays zero.
void BitWriter::put(uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
        if (used_ == 0) bytes_.push_back(0);
        if ((value >> b) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
        used_ = (used_ + 1) & 7;
    }
}

Bytes encode_delta(const Bytes& data) {
    Bytes out(data.size());
    // The difference is previous minus current, so decoding subtracts as well: 10, 12 becomes 10,
    // 254, and 10 - 254 wraps back to 12 in a byte.
    for (size_t k = 0; k < data.size(); ++k) out[k] = k == 0 ? data[0] : static_cast<uint8_t>(data[k - 1] - data[k]);
    return out;
}

Bytes encode_delta2(const Bytes& data) {
    Bytes out(data.size());
    // Bytes at even and odd positions form two separate difference chains, so the first two bytes
    // are both stored plainly.
    for (size_t k = 0; k < data.size(); ++k) out[k] = k < 2 ? data[k] : static_cast<uint8_t>(data[k - 2] - data[k]);
    return out;
}

Bytes encode_runs(const Bytes& data) {
    Bytes out;
    size_t k = 0;
    Bytes literals;
    const auto flush = [&] {
        // A count stops at 0x7FFF because the top bit of the header word marks a fill; longer
        // stretches are split.
        for (size_t at = 0; at < literals.size(); at += 0x7FFF) {
            const size_t n = std::min<size_t>(0x7FFF, literals.size() - at);
            put_u16(out, static_cast<uint32_t>(n));
            out.insert(out.end(), literals.begin() + at, literals.begin() + at + n);
        }
        literals.clear();
    };
    while (k < data.size()) {
        size_t run = 1;
        while (k + run < data.size() && data[k + run] == data[k] && run < 0x7FFF) ++run;
        // A fill takes three bytes, so a run of 3 gains nothing and stays literal. For example 5 5
        // 5 5 7 becomes 80 04 05, then 00 01 07.
        if (run >= 4) {
            // Pending literals come earlier in the data, so they must go out before the fill.
            flush();
            put_u16(out, 0x8000u | static_cast<uint32_t>(run));
            out.push_back(data[k]);
            k += run;
        } else {
            literals.push_back(data[k++]);
        }
    }
    flush();
    return out;
}

Bytes encode_window(const Bytes& data) {
    std::array<uint8_t, 4096> window{};
    // The starting window is laid out as rising bytes, falling bytes, four copies of each value
    // (512 to 1535), then rising bytes again up to the end.
    for (int k = 0; k < 256; ++k) window[k] = static_cast<uint8_t>(k);
    for (int k = 0; k < 256; ++k) window[256 + k] = static_cast<uint8_t>(255 - k);
    for (int v = 0; v < 256; ++v) {
        for (int j = 0; j < 4; ++j) window[512 + 4 * v + j] = static_cast<uint8_t>(v);
    }
    for (int k = 1536; k < 4096; ++k) window[k] = static_cast<uint8_t>(k & 0xFF);
    uint32_t write = 0;
    std::unordered_map<uint32_t, uint32_t> last;  // three bytes -> window position they were written at
    Bytes out;
    Bytes literals;
    const auto flush = [&] {
        for (size_t at = 0; at < literals.size(); at += 16) {
            const size_t n = std::min<size_t>(16, literals.size() - at);
            // Literal headers are 0x00 to 0x0F. Their zero high nibble tells them from matches,
            // whose high nibble is at least 1.
            out.push_back(static_cast<uint8_t>(n - 1));
            out.insert(out.end(), literals.begin() + at, literals.begin() + at + n);
        }
        literals.clear();
    };
    // How many of the next bytes a copy from `read` reproduces (the copy may read what it writes).
    const auto match_length = [&](size_t i, uint32_t read) {
        size_t n = 0;
        while (n < 17 && i + n < data.size()) {
            const uint32_t pos = (read + static_cast<uint32_t>(n)) & 0xFFF;
            // `back` is how far pos lies past the write position. If it is below n, this same copy
            // has already written that place, so the byte comes from the data and not from the
            // older window contents.
            const uint32_t back = (pos - write) & 0xFFF;
            const uint8_t b = back < n ? data[i + back] : window[pos];
            if (b != data[i + n]) break;
            ++n;
        }
        return n;
    };
    const auto emit = [&](uint8_t b) {
        window[write] = b;
        write = (write + 1) & 0xFFF;
    };
    size_t i = 0;
    while (i < data.size()) {
        size_t best = 0;
        uint32_t best_read = 0;
        if (i + 3 <= data.size()) {
            const uint32_t key = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
            const auto it = last.find(key);
            if (it != last.end()) {
                // The map keeps only the latest position for three bytes, and that place may have
                // been overwritten since the window wrapped. The match is therefore measured
                // against the real contents and can come out shorter than 3.
                best = match_length(i, it->second);
                best_read = it->second;
            }
        }
        const auto remember = [&](size_t at) {
            // Must run before emit() for the same byte, while `write` is still the position that
            // byte will take.
            if (at + 3 <= data.size()) last[data[at] | (data[at + 1] << 8) | (data[at + 2] << 16)] = write;
        };
        if (best >= 3) {
            flush();
            // Lengths 3 to 17 become high nibbles 1 to 15, followed by a 12-bit window position. A
            // match of 5 at 0x123 gives 31 23. Five 7s in a row encode as 00 07 20 00: one
            // literal, then a copy of 4 from position 0 that reads its own output.
            out.push_back(static_cast<uint8_t>(((best - 2) << 4) | (best_read >> 8)));
            out.push_back(static_cast<uint8_t>(best_read));
            for (size_t k = 0; k < best; ++k) {
                // Positions inside a match are recorded too, so later matches can start in the
                // middle of it.
                remember(i);
                emit(data[i++]);
            }
        } else {
            literals.push_back(data[i]);
            remember(i);
            emit(data[i++]);
        }
    }
    flush();
    return out;
}

Bytes encode_halfword_blocks(const Bytes& data, size_t block, const std::vector<size_t>& stored) {
    if (block % 2 != 0) throw std::invalid_argument("J blocks are whole halfwords");
    Bytes out;
    size_t number = 0;
    for (size_t at = 0; at < data.size(); at += block, ++number) {
        const size_t u = std::min(block, data.size() - at);
        // Only the last block can have an odd size, since `block` is even; it can't be split into
        // halfwords and is stored.
        const bool keep = std::find(stored.begin(), stored.end(), number) != stored.end() || u % 2 != 0;
        Bytes packed;
        if (keep) {
            packed.assign(data.begin() + at, data.begin() + at + u);
        } else {
            std::vector<uint16_t> h(u / 2);
            for (size_t k = 0; k < h.size(); ++k) h[k] = static_cast<uint16_t>(data[at + 2 * k] << 8 | data[at + 2 * k + 1]);
            std::vector<uint16_t> literals;
            const auto flush = [&] {
                for (size_t s = 0; s < literals.size(); s += 128) {
                    const size_t n = std::min<size_t>(128, literals.size() - s);
                    packed.push_back(static_cast<uint8_t>(n - 1));
                    for (size_t j = 0; j < n; ++j) put_u16(packed, literals[s + j]);
                }
                literals.clear();
            };
            size_t o = 0;
            while (o < h.size()) {
                // The longest copy from up to 8 halfwords back (overlapping copies repeat a pattern).
                size_t best = 0, best_ref = 0;
                for (size_t back = 1; back <= std::min<size_t>(8, o); ++back) {
                    size_t n = 0;
                    while (n < 128 && o + n < h.size() && h[o - back + n] == h[o + n]) ++n;
                    // Only a strictly longer copy replaces the best one, so ties go to the nearest
                    // source.
                    if (n > best) {
                        best = n;
                        best_ref = o - back;
                    }
                }
                if (best >= 3) {
                    flush();
                    // The top bit marks a copy, and the low seven bits hold its length minus 1.
                    // The source is an absolute halfword index within the block, not a distance.
                    // The halfwords 1 2 1 2 1 2 1 2 become 01 0001 0002, then 85 0000: two
                    // literals and a copy of 6 from index 0.
                    packed.push_back(static_cast<uint8_t>(0x80 | (best - 1)));
                    put_u16(packed, static_cast<uint32_t>(best_ref));
                    o += best;
                } else {
                    literals.push_back(h[o++]);
                }
            }
            flush();
        }
        put_u32(out, 0x4A424C4B);  // four unused bytes
        put_u32(out, static_cast<uint32_t>(u));
        // This length also serves as the stored mark: equal to the data size means stored. A
        // packed block may be longer than its data, as 128 literal halfwords take 257 bytes, and
        // it still reads as packed because the sizes differ.
        put_u32(out, static_cast<uint32_t>(keep ? u : packed.size()));
        if (!keep && packed.size() == u) {
            throw std::invalid_argument("a packed block as long as its data would read as stored");
        }
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

// Codes 8 to 15 repeat the adjustments of 0 to 7 because bit 3 is only the sign. Small magnitudes
// lower the step index by one, large ones raise it by 2 to 8.
const int32_t kAdpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
const int32_t kAdpcmStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

namespace {
struct AdpcmState {
    int32_t predicted = 0;
    int32_t index = 0;
};
// One decoder step, as the pass computes it.
int32_t adpcm_step(AdpcmState& s, int nibble) {
    // The step is read before the index moves, so a code's index adjustment first affects the next
    // sample.
    const int32_t step = kAdpcmStepTable[s.index];
    s.index = std::clamp(s.index + kAdpcmIndexTable[nibble], 0, 88);
    const int d = nibble & 7;
    // The terms are summed before the shift, so rounding happens once. From state 0, 0, code 7
    // gives (28 + 14 + 7) >> 2 = 12, where shifting each term would give 11.
    const int32_t diff = ((d & 4 ? 4 * step : 0) + (d & 2 ? 2 * step : 0) + (d & 1 ? step : 0)) >> 2;
    s.predicted = std::clamp(nibble & 8 ? s.predicted - diff : s.predicted + diff, -32768, 32767);
    return s.predicted;
}
}  // namespace

AdpcmResult encode_adpcm(const std::vector<int16_t>& samples) {
    AdpcmResult r;
    AdpcmState state;
    // The decoder starts each 500-byte chunk at the high nibble, so an odd count is padded.
    std::vector<int16_t> padded = samples;
    // The padding repeats the last sample, so `decoded` is then one longer than the input.
    if (padded.size() % 2 != 0) padded.push_back(padded.empty() ? 0 : padded.back());
    for (size_t k = 0; k < padded.size(); ++k) {
        int best = 0;
        int64_t best_error = INT64_MAX;
        for (int nibble = 0; nibble < 16; ++nibble) {
            // Each code is tried on a copy; the real state advances only with the winner, which
            // keeps it in step with the decoder and stops errors from piling up unseen.
            AdpcmState trial = state;
            const int64_t error = std::abs(static_cast<int64_t>(adpcm_step(trial, nibble)) - padded[k]);
            // On a tie the lowest code wins, so silence from the zero state is coded as 0 and not
            // 8.
            if (error < best_error) {
                best_error = error;
                best = nibble;
            }
        }
        r.decoded.push_back(static_cast<int16_t>(adpcm_step(state, best)));
        if (k % 2 == 0) {
            r.codes.push_back(static_cast<uint8_t>(best << 4));
        } else {
            r.codes.back() |= static_cast<uint8_t>(best);
        }
    }
    return r;
}

Bytes adpcm_output_bytes(const std::vector<int16_t>& decoded) {
    Bytes out;
    for (int16_t s : decoded) {
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return out;
}

Bytes encode_sample_stream(const std::vector<int16_t>& samples, bool wide, bool is_signed, int segment,
                           uint8_t magic) {
    BitWriter w;
    w.put(magic, 8);
    // The sample count has 24 bits. The header is 34 bits long, so what follows does not start on
    // a byte boundary.
    w.put(static_cast<uint32_t>(samples.size()), 24);
    w.put(wide ? 1 : 0, 1);
    w.put(is_signed ? 1 : 0, 1);
    const int literal_width = wide ? 16 : 8;
    const int correction_width = wide ? 4 : 3;
    const int largest_correction = (1 << correction_width) - 1;
    std::array<int16_t, 192> area{};  // history (64) then the block (128), as the decoder keeps it
    // Zero matches no real distance (1 to 64), so the first copy has to spell its distance out.
    uint32_t previous = 0;
    for (size_t position = 0; position < samples.size(); position += 128) {
        // The area still holds the previous block here; its last 64 samples become the history
        // before the new block is coded.
        std::copy(area.begin() + 128, area.end(), area.begin());
        std::array<int16_t, 128> block{};
        // A short last block is filled with zeros and coded at full length; the count in the
        // header tells how many samples are real.
        for (size_t k = 0; k < 128 && position + k < samples.size(); ++k) block[k] = samples[position + k];
        w.put(static_cast<uint32_t>(segment - 4), 6);
        int length = segment;
        for (int k = 0; k < 128; k += length) {
            // The last segment is cut to fit the block: length 48 gives 48, 48 and 32.
            if (k + length > 128) length = 128 - k;
            // The cheapest corrected copy, if any.
            int best_bits = length * literal_width;
            int best_distance = 0, best_c = 0, best_bias = 0;
            for (int d = 1; d <= 64; ++d) {
                int32_t low = INT32_MAX, high = INT32_MIN;
                for (int i = 0; i < length; ++i) {
                    // A reference before the block's start falls in the history. One inside the
                    // block may lie in the current segment, as long as it comes before the sample
                    // being coded.
                    const int16_t ref = k + i - d >= 0 ? block[k + i - d] : area[64 + k + i - d];
                    const int32_t diff = static_cast<int16_t>(block[k + i] - ref);
                    low = std::min(low, diff);
                    high = std::max(high, diff);
                }
                // Keeps the bias, -low, from going negative when all differences are positive.
                if (low > 0) low = 0;
                // The width must hold both the bias and the largest biased difference. Differences
                // from -2 to 5 give bias 2 and range 7, so 3 bits.
                const int c = std::max(bit_length(static_cast<uint32_t>(-low)), bit_length(static_cast<uint32_t>(high - low)));
                if (c > largest_correction) continue;
                // Counts the reuse flag, distance, width, bias and corrections. The
                // copy-or-literal flag is left out because both choices pay it, and so is the
                // 6-bit saving for a repeated distance. For 16 narrow samples at width 3 this is
                // 61 bits against 128 for literals.
                const int bits = 1 + 6 + correction_width + c + c * length;
                if (bits < best_bits) {
                    best_bits = bits;
                    best_distance = d;
                    best_c = c;
                    best_bias = -low;
                }
            }
            if (best_distance != 0) {
                w.put(1, 1);
                if (static_cast<uint32_t>(best_distance) == previous) {
                    w.put(1, 1);
                } else {
                    w.put(0, 1);
                    w.put(static_cast<uint32_t>(best_distance - 1), 6);
                }
                w.put(static_cast<uint32_t>(best_c), correction_width);
                w.put(static_cast<uint32_t>(best_bias), best_c);
                for (int i = 0; i < length; ++i) {
                    const int16_t ref = k + i - best_distance >= 0 ? block[k + i - best_distance]
                                                                   : area[64 + k + i - best_distance];
                    w.put(static_cast<uint32_t>(static_cast<int16_t>(block[k + i] - ref) + best_bias), best_c);
                }
                // Literal segments leave this unchanged, so a distance can be reused across them
                // and into the next block.
                previous = static_cast<uint32_t>(best_distance);
            } else {
                w.put(0, 1);
                for (int i = 0; i < length; ++i) w.put(static_cast<uint16_t>(block[k + i]), literal_width);
            }
        }
        std::copy(block.begin(), block.end(), area.begin() + 64);
    }
    return w.take();
}

Bytes sample_stream_output(const std::vector<int16_t>& samples, bool wide, bool is_signed) {
    Bytes out;
    for (int16_t s : samples) {
        if (wide) {
            // Flipping the top bit moves the midpoint, so 0 comes out as 80 00 when is_signed is
            // false. The narrow case does the same by adding 0x80.
            const uint16_t v = is_signed ? static_cast<uint16_t>(s) : static_cast<uint16_t>(s ^ 0x8000);
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        } else {
            out.push_back(is_signed ? static_cast<uint8_t>(s) : static_cast<uint8_t>(s + 0x80));
        }
    }
    return out;
}

Bytes packed_asset(const std::string& letters, const Bytes& payload) {
    Bytes out(1 + letters.size());
    // The letter count is a single byte, so a chain can have at most 255 letters. "DR" with a
    // 5-byte payload starts 02 44 52 00 00 00 05.
    out[0] = static_cast<uint8_t>(letters.size());
    for (size_t k = 0; k < letters.size(); ++k) out[1 + k] = static_cast<uint8_t>(letters[k]);
    put_u32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes pack(const std::string& letters, const Bytes& data) {
    Bytes payload = data;
    // For "RD" the decoder undoes R first and D second, so D has to be applied first here.
    for (auto it = letters.rbegin(); it != letters.rend(); ++it) {
        switch (*it) {
            case 'D': payload = encode_delta(payload); break;
            case 'F': payload = encode_delta2(payload); break;
            case 'R': payload = encode_runs(payload); break;
            case 'S': payload = encode_window(payload); break;
            case 'J': payload = encode_halfword_blocks(payload); break;
            default: break;
        }
    }
    return packed_asset(letters, payload);
}

Bytes rom_archive(const std::vector<Bytes>& entries) {
    Bytes out;
    put_u16(out, static_cast<uint32_t>(entries.size()));
    // Offsets count from the start of the archive, past the count word and the table. Entries of 3
    // and 5 bytes give 14, 17 and 22; the extra last offset marks the end, so each size is the
    // difference of two neighbours.
    uint32_t offset = 2 + 4 * static_cast<uint32_t>(entries.size() + 1);
    for (const Bytes& e : entries) {
        put_u32(out, offset);
        offset += static_cast<uint32_t>(e.size());
    }
    put_u32(out, offset);
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

Cartridge::Cartridge() : image_(8u << 20, 0) {}

void Cartridge::lay(uint32_t offset, const Bytes& bytes) {
    // The check comes before the copy, so a failed call leaves the image unchanged. Overlapping
    // calls overwrite what was laid earlier.
    if (offset + bytes.size() > image_.size()) throw std::out_of_range("outside the cartridge");
    std::copy(bytes.begin(), bytes.end(), image_.begin() + offset);
}

// The namespace is spelled out because the plain name would find this member. The pointer leads
// into image_ itself, so it is valid only while this Cartridge lives; lay() writes in place and
// does not move the buffer.
void Cartridge::set_rom_view() const { vantorelium::set_rom_view({image_.data(), image_.size()}); }

Bytes literal_runs(const Bytes& events) {
    Bytes out;
    for (size_t at = 0; at < events.size(); at += 16) {
        const size_t n = std::min<size_t>(16, events.size() - at);
        // The header holds the length minus 1, as for literals in encode_window. Twenty events
        // become 0F with 16 bytes, then 03 with 4.
        out.push_back(static_cast<uint8_t>(n - 1));
        out.insert(out.end(), events.begin() + static_cast<long>(at), events.begin() + static_cast<long>(at + n));
    }
    return out;
}

}  // namespace asset_encoder
