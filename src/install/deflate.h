#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantle {

// The raw-deflate and CRC-32 primitives the archive reader unpacks with.
// deflate_libdeflate.cpp and deflate_zlib.cpp are twins; CMake picks the
// first where libdeflate is found (faster checksums and whole-buffer inflate).

[[nodiscard]] std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

enum class Inflated { Whole, Short, Corrupt };
// Inflates a raw-deflate stream from `in` into `out`, expecting exactly
// `out_size` bytes: Short when the stream ends before that many, Corrupt when
// the data is damaged or would inflate to more.
[[nodiscard]] Inflated inflate_whole(const void* in, std::size_t in_size, void* out, std::size_t out_size);

// A raw-deflate stream inflated piece by piece, for entries too large for memory.
class StreamInflater {
public:
    enum class Step { More, End, Corrupt };
    StreamInflater();
    ~StreamInflater();
    StreamInflater(const StreamInflater&) = delete;
    StreamInflater& operator=(const StreamInflater&) = delete;

    [[nodiscard]] bool ready() const;
    // Hands over the next input; call only once the previous one is used up.
    void feed(const void* in, std::size_t size);
    [[nodiscard]] bool needs_input() const;
    // Inflates into `out` (room for `room` bytes); `produced` says how many came.
    [[nodiscard]] Step inflate_into(void* out, std::size_t room, std::size_t& produced);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantle
