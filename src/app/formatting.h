#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sizes.h"
#include "install/download_state.h"

namespace vantle {

// `text` without the spaces, tabs and line ends around it (typed or pasted input).
std::string trim_blanks(std::string_view text);
// A stored UTC time ("2026-12-16T11:49:27Z") in this machine's time zone,
// as people read it: "16 Dec 2026, 12:49". Other text is returned as it is.
std::string format_local_time(const std::string& utc);
// "—", "42s", "2m 5s", "2h".
std::string format_eta(double seconds);
// How a running transfer goes: "1.5 MiB/s · ETA 42s", or "waiting for the
// server" while nothing arrives (a slow first byte, a stall before the retry).
std::string format_speed_and_eta(double bytes_per_second, double eta_seconds);

// What an update made from an earlier version here costs: "31.2 GiB, about
// 1.4 GiB to download (the rest from 1.1.0 on this machine)". Empty when the
// download is not made so.
std::string reuse_summary(const DownloadProgress& progress);
// Said once when bytes taken from the earlier version were not the
// archive's and were downloaded after all. Empty when none were.
std::string refetch_notice(const DownloadProgress& progress);

// Said once of a download the server sends only whole.
inline constexpr const char* kOneStreamNotice =
    "The server does not send parts of this file, so it downloads over one connection and starts over if stopped.";

}  // namespace vantle
