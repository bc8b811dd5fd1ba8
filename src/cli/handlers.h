#pragma once
#include <cstdio>
#include <string>

#include "cli/arguments.h"

namespace vantle {
class AppCore;
}

namespace vantle::cli {

class Output;

// Each command's handler, by subject; command_table.cpp lists them.

// commands_auth.cpp
int cmd_login(AppCore& app, const Arguments& args, Output& out);
int cmd_auth(AppCore& app, const Arguments& args, Output& out);
int cmd_logout(AppCore& app, const Arguments& args, Output& out);
int cmd_whoami(AppCore& app, const Arguments& args, Output& out);
int cmd_devices(AppCore& app, const Arguments& args, Output& out);
// commands_engines.cpp
int cmd_versions(AppCore& app, const Arguments& args, Output& out);
int cmd_list(AppCore& app, const Arguments& args, Output& out);
int cmd_install(AppCore& app, const Arguments& args, Output& out);
int cmd_update(AppCore& app, const Arguments& args, Output& out);
int cmd_uninstall(AppCore& app, const Arguments& args, Output& out);
int cmd_launch(AppCore& app, const Arguments& args, Output& out);
// commands_plugins.cpp
int cmd_plugins(AppCore& app, const Arguments& args, Output& out);
int cmd_install_plugin(AppCore& app, const Arguments& args, Output& out);
int cmd_plugin(AppCore& app, const Arguments& args, Output& out);
// commands_cache.cpp
int cmd_cache(AppCore& app, const Arguments& args, Output& out);
// commands_moves.cpp
int cmd_move_engines(AppCore& app, const Arguments& args, Output& out);
// After the data root in config.json changed: the engines of the earlier one
// stay there, and how to bring them along.
void note_engines_left_behind(const std::string& before, const std::string& config_root, Output& out);
// commands_config.cpp
int cmd_config(AppCore& app, const Arguments& args, Output& out);
// commands_help.cpp
int cmd_complete_words(AppCore& app, const Arguments& args, Output& out);
int cmd_help(const Arguments& args);
int cmd_completion(const Arguments& args);
// Help text on `stream`, fitted to its terminal (80 columns when it is none).
void print_help(const std::string& text, std::FILE* stream);

}  // namespace vantle::cli
