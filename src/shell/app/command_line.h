#pragma once

#include <string>
#include <vector>

#include "shell/app/settings.h"

// The program's own options. Everything else on the command line is a launch argument
// (a sign-in link) for the window, or for the instance already running.
namespace pelvar {

enum class CommandLineRequest { run, print_version, print_help };

// Decided by the first argument (the program's name left out): "--version" or "--help",
// anything else runs the program.
CommandLineRequest command_line_request(const std::vector<std::string>& args);

// "Pelvar 0.3.1" and a line break.
std::string version_text(const Settings& settings);

// A short usage in Portuguese, naming the first link scheme of the settings.
std::string help_text(const Settings& settings);

}  // namespace pelvar
