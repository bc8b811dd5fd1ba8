#pragma once
#include "core/error.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantle {

// Incremental SHA-256 (FIPS 180-4). Uses the CPU's SHA instructions when it
// has them and a portable implementation otherwise.
class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    // Pads, compresses the last block and returns the 32-byte digest.
    std::vector<std::uint8_t> finish();

    // Which compression function this process uses: "sha-ni" or "portable".
    static const char* implementation();

private:
    std::uint32_t state_[8];
    std::uint64_t byte_count_ = 0;
    std::uint8_t block_[64];
    std::uint64_t block_length_ = 0;
};

std::string hex_lower(const void* data, std::size_t size);
inline std::string hex_lower(const std::vector<std::uint8_t>& bytes) { return hex_lower(bytes.data(), bytes.size()); }

// Lower-case hex digest of a file's bytes, streamed through a fixed buffer;
// empty with `error` set when the file cannot be opened or read.
std::string sha256_file(const std::string& path, ErrorInfo& error);

namespace sha256_detail {
using CompressFn = void (*)(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
void compress_portable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
void compress_shani(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
bool cpu_has_shani();
extern const std::uint32_t kRoundConstants[64];
}  // namespace sha256_detail

}  // namespace vantle
