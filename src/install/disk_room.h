#pragma once
#include <cstdint>

namespace vantle {

// The free space asked for before a step writes `bytes` (a download, an
// unpacking, a move): the bytes themselves and a small margin for the file
// system's own records — 1 MiB and one part in 64. The same rule everywhere,
// so a step is never refused for room the others would not ask for.
constexpr std::uint64_t room_for(std::uint64_t bytes) { return bytes + (1ull << 20) + bytes / 64; }

}  // namespace vantle
