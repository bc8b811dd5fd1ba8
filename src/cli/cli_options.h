#pragma once
#include <string>
#include <vector>

#include "core/suggest.h"

namespace vantle::cli {

// The command line after global options have been taken out, wherever they stood.
struct Invocation {
    std::string command;            // empty: none given
    std::vector<std::string> args;  // the command's own words and options
    std::vector<std::string> passthrough;  // everything after "--" (launch)
    std::string data_root;
    std::string backend_url;
    std::string files_mirror;
    bool json = false;
    bool no_wait = false;  // fail instead of waiting for another process's lock
    bool quiet = false;    // no progress and no notes; results and errors only
    bool verbose = false;  // each HTTP exchange on stderr
    std::string color = "auto";  // auto (a terminal, unless NO_COLOR), always, never
    bool help = false;
    bool version = false;
    std::string usage_error;  // non-empty: exit 2 with this text
};

Invocation parse_invocation(const std::vector<std::string>& argv);

using vantle::did_you_mean;  // core/suggest.h
// The options every command takes.
const std::vector<std::string>& global_options();

}  // namespace vantle::cli
