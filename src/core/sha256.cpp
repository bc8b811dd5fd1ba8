/*
 * Computes SHA-256 over data that arrives in pieces, and over whole files read in chunks. The
 * bytes go through one compression function, picked once for the process, which folds 64-byte
 * blocks into the running state. Input that does not fill a block waits in the hasher's buffer,
 * while whole blocks are compressed straight from the caller's memory. Finishing writes the
 * padding into that same buffer and does not reset the state, so a hasher gives one digest and a
 * new message needs a new object.
 */
#include "core/sha256.h"

#include "core/fd.h"


#include <cerrno>
#include <cstring>
#include <memory>

namespace vantle {
namespace sha256_detail {

// Shared by both compressors: the portable one takes a word per round, the SHA-NI one loads four
// neighbours at a time, so the order matters to both.
const std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {
// `n` must stay within 1 to 31, since a shift by 32 is undefined; the callers here use 2 to 25.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters: 61 62 63
// 80 gives 0x61626380.
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
}  // namespace

// Updates `state` in place and reads exactly `count` * 64 bytes; a count of zero leaves the state
// as it was.
void compress_portable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
    std::uint32_t w[64];
    for (; count > 0; --count, blocks += 64) {
        for (int i = 0; i < 16; ++i) w[i] = load_be32(blocks + 4 * i);
        // Stretches the block's 16 words to 64, each from four earlier ones: w[16] comes from
        // w[0], w[1], w[9] and w[14]. Sums wrap modulo 2^32, as the algorithm wants.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t ch = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + s1 + ch + kRoundConstants[i] + w[i];
            const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = s0 + maj;
            // Shifts from h down to a, so each variable is read before it is overwritten; `e`
            // needs the old `d`, and `d` the old `c`.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
        state[4] += e; state[5] += f; state[6] += g; state[7] += h;
    }
}

}  // namespace sha256_detail

namespace {

// A CPU without the instructions must not reach compress_shani, so the check comes before the
// choice.
sha256_detail::CompressFn pick_compress() {
    return sha256_detail::cpu_has_shani() ? sha256_detail::compress_shani : sha256_detail::compress_portable;
}

// Chosen once; a read-only function pointer afterwards.
const sha256_detail::CompressFn g_compress = pick_compress();

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      block_{} {}

const char* Sha256::implementation() {
    return g_compress == sha256_detail::compress_shani ? "sha-ni" : "portable";
}

// Tops up a waiting partial block, compresses whole blocks in place, then keeps the rest. With 10
// bytes waiting and 200 given, 54 fill the block, 128 go as two blocks and 18 wait. Between calls
// block_length_ stays below 64.
void Sha256::update(const void* data, std::size_t size) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    byte_count_ += size;
    if (block_length_ > 0) {
        const std::size_t take = std::min<std::size_t>(size, 64 - block_length_);
        std::memcpy(block_ + block_length_, in, take);
        block_length_ += take;
        in += take;
        size -= take;
        // All input is used up here, and a block that is not full must not be compressed yet.
        if (block_length_ < 64) return;
        g_compress(state_, block_, 1);
        block_length_ = 0;
    }
    if (size >= 64) {
        const std::size_t blocks = size / 64;
        g_compress(state_, in, blocks);
        in += blocks * 64;
        size -= blocks * 64;
    }
    if (size > 0) {
        std::memcpy(block_, in, size);
        block_length_ = size;
    }
}

std::vector<std::uint8_t> Sha256::finish() {
    // The length counts message bits only; the padding below bypasses update(), so byte_count_
    // does not grow.
    const std::uint64_t bit_length = byte_count_ * 8;
    // There is room for the marker, because update() leaves at most 63 bytes waiting.
    block_[block_length_++] = 0x80;
    // The last 8 bytes of the final block hold the length. A 55-byte tail plus marker makes 56 and
    // still fits; a 56-byte tail makes 57, so this block is zero-filled and compressed, and the
    // length goes into another.
    if (block_length_ > 56) {
        std::memset(block_ + block_length_, 0, 64 - block_length_);
        g_compress(state_, block_, 1);
        block_length_ = 0;
    }
    std::memset(block_ + block_length_, 0, 56 - block_length_);
    // Big-endian: a 3-byte message has 24 bits, so block_[63] becomes 0x18 and the seven bytes
    // before it 0.
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<std::uint8_t>(bit_length >> (56 - 8 * i));
    g_compress(state_, block_, 1);
    block_length_ = 0;
    std::vector<std::uint8_t> digest(32);
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
    }
    return digest;
}

std::string hex_lower(const void* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: 0xAF becomes "af".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

// An empty file still gives 64 hex digits, the digest of no bytes, so an empty result means
// failure.
std::string sha256_file(const std::string& path, ErrorInfo& error) {
    const UniqueFd fd = open_file(path, OpenMode::Read);
    if (!fd) {
        error.set(ErrorCode::UNKNOWN, "cannot open file: " + path);
        return {};
    }
    constexpr std::size_t kChunk = 0x10000;
    auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
    Sha256 hasher;
    for (std::uint64_t offset = 0;;) {
        const std::int64_t n = read_some(fd.get(), offset, buffer.get(), kChunk);
        if (n < 0) {
            error.set(ErrorCode::UNKNOWN, "read error: " + path);
            return {};
        }
        if (n == 0) break;
        hasher.update(buffer.get(), static_cast<std::size_t>(n));
        // Advances by what was actually read, so a short read is continued from the right place;
        // only a read of 0 ends the loop.
        offset += static_cast<std::uint64_t>(n);
    }
    return hex_lower(hasher.finish());
}

}  // namespace vantle
