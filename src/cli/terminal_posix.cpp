/*
 * Answers questions about the terminal, reads hidden input and turns the first Ctrl-C into a flag,
 * all through POSIX calls. SIGINT reaches a handler that only sets g_interrupted, which
 * interrupted() reads back in normal code. A call to watch_interrupts() has to come before
 * unwatch_interrupts(), since the first saves the handler that the second puts back.
 */
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "cli/terminal.h"

namespace vantle::cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;  // set by SIGINT while an install runs
struct sigaction g_previous{};

void on_interrupt(int) { g_interrupted = 1; }

}  // namespace

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) != 0; }
bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) != 0; }
bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

std::size_t stderr_columns() {
    winsize size{};
    if (!stderr_is_terminal() || ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::size_t stdout_columns() {
    winsize size{};
    if (!stdout_is_terminal() || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::string read_line_without_echo(const char* prompt) {
    const bool terminal = stdin_is_terminal();
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            // Only echo is cleared; the other modes stay as they were, so a line can still be
            // edited before Enter.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    std::string line;
    if (!std::getline(std::cin, line)) line.clear();
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // Enter was not echoed either, so the cursor would otherwise stay on the prompt's line.
        std::fprintf(stderr, "\n");
    }
    return line;
}

void watch_interrupts() {
    // Cleared before the handler is in place, so a Ctrl-C right after installation is not wiped.
    g_interrupted = 0;
    // The handler goes back to the default after the first signal.
    struct sigaction action{};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_previous);
}

void unwatch_interrupts() { sigaction(SIGINT, &g_previous, nullptr); }

bool interrupted() { return g_interrupted != 0; }

void prepare_console() {}

}  // namespace vantle::cli
