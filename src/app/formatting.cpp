/*
 * Turns stored times, byte counts and transfer progress into the short texts people read. Input
 * that cannot be shown sensibly comes back unchanged, empty or as a placeholder.
 */
#include "app/formatting.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vantle {

std::string trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string format_local_time(const std::string& utc) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char zone = 0, rest = 0;
    // Exactly seven fields must match: an eighth means text follows the Z. Second 60 passes, for a
    // leap second.
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%c", &y, &mo, &d, &h, &mi, &s, &zone, &rest) != 7 ||
        zone != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return utc;
    // Days since 1970-01-01 of the civil date (proleptic Gregorian).
    const int era_year = mo <= 2 ? y - 1 : y;
    // Division truncates toward zero, so negative years are shifted by 399 to round down: -1 gives
    // era -1, not 0.
    const int era = (era_year >= 0 ? era_year : era_year - 399) / 400;
    const int year_of_era = era_year - era * 400;
    // Counted from 1 March, which puts the leap day last in the year: 16 December has month 9,
    // (153 * 9 + 2) / 5 = 275, plus 15 gives day 290.
    const int day_of_year = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // A 400-year era has 146097 days; 719468 is the day count from 0000-03-01 to 1970-01-01.
    const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
    const auto when = static_cast<std::time_t>(days * 86400 + h * 3600 + mi * 60 + s);
    // The window's thread is the only caller, so the shared result is safe here.
    const std::tm* local = std::localtime(&when);
    char text[64];
    if (!local || std::strftime(text, sizeof text, "%d %b %Y, %H:%M", local) == 0) return utc;
    return text[0] == '0' ? std::string(text + 1) : std::string(text);
}

std::string format_eta(double seconds) {
    if (seconds < 0) return "\xE2\x80\x94";
    const auto whole = static_cast<long long>(seconds);
    if (seconds < 60) return std::to_string(whole) + "s";
    if (seconds < 3600) return std::to_string(whole / 60) + "m " + std::to_string(whole % 60) + "s";
    // Whole hours only, rounded down: 7199 seconds give "1h".
    return std::to_string(whole / 3600) + "h";
}

std::string format_speed_and_eta(double bytes_per_second, double eta_seconds) {
    if (bytes_per_second <= 0) return "waiting for the server";
    return format_size(static_cast<std::int64_t>(bytes_per_second)) + "/s \xC2\xB7 ETA " + format_eta(eta_seconds);
}

std::string reuse_summary(const DownloadProgress& p) {
    // A fetch of zero bytes still gets a summary; a negative count does not.
    if (p.reused_from.empty() || p.fetch_bytes < 0 || p.total_bytes <= 0) return {};
    return format_size(p.total_bytes) + ", about " + format_size(p.fetch_bytes) + " to download (the rest from " +
           p.reused_from + " on this machine)";
}

std::string refetch_notice(const DownloadProgress& p) {
    if (p.refetched_bytes <= 0) return {};
    return format_size(p.refetched_bytes) + " taken from " + p.reused_from +
           " did not make the archive its hash names; it was downloaded from the file host instead.";
}

}  // namespace vantle
