#pragma once

// Starting another program from a command line, without a shell.

#include <string>
#include <vector>

// Splits a command line as the platform's usual rules do: blanks separate, double quotes group,
// and "" inside quotes stands for one quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts the program of the split command line and returns at once; it is not waited for
// (a reaper collects it so that no zombie stays). On failure the last OS error holds the reason.
bool StartProcess(const std::string& commandLine);
