#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace vantle::cli {

// Whether standard error is a terminal, and how many columns it has (0 when
// it is not one or does not say).
bool stderr_is_terminal();
bool stdout_is_terminal();
bool stdin_is_terminal();
std::size_t stderr_columns();
std::size_t stdout_columns();

// Reads one line from standard input; on a terminal `prompt` is shown first
// and what is typed is not echoed.
std::string read_line_without_echo(const char* prompt);

// While an install runs: the first Ctrl-C sets interrupted() (the caller
// pauses), a second one ends the process as usual.
void watch_interrupts();
void unwatch_interrupts();
bool interrupted();

// Standard streams set up for the UTF-8 the program prints.
void prepare_console();

// `text` cut to at most `columns` characters (UTF-8 sequences kept whole).
std::string fit_to_columns(const std::string& text, std::size_t columns);

}  // namespace vantle::cli
