#pragma once
// What the POSIX file code of this library shares: opening a file to write
// that must be a regular file where it is named.
#include <fcntl.h>

#include "core/fd.h"

namespace vantle {

// Flags for opening a file to write: no link followed, and no wait on a pipe
// or device while what opened is checked.
inline constexpr int kWriteCheckedFlags = O_NOFOLLOW | O_NONBLOCK;

// `fd`, opened with kWriteCheckedFlags, kept only when it is a regular file
// (then it blocks again as usual); not open otherwise, errno EINVAL.
UniqueFd regular_file_only(UniqueFd fd);

}  // namespace vantle
