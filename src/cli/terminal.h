#pragma once
#include <cstddef>
#include <string>

namespace vantle::cli {

// Whether standard error is a terminal, and how many columns it has (0 when
// it is not one or does not say).
bool stderr_is_terminal();
bool stdout_is_terminal();
std::size_t stderr_columns();

// `text` cut to at most `columns` characters (UTF-8 sequences kept whole).
std::string fit_to_columns(const std::string& text, std::size_t columns);

}  // namespace vantle::cli
