/*
 * Splits a command line into arguments at runs of spaces and tabs outside double quotes; each
 * quote toggles quoting and is dropped, and backslashes stay as written.
 */
#include "platform/Process.h"

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n) {
        while (i < n && isBlank(commandLine[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(commandLine[i]))) {
            char c = commandLine[i];
            if (c == '"') {
                // Inside quotes, two quotes in a row give one literal quote and quoting goes on,
                // so "a""b" yields a"b.
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
            } else {
                arg += c;
            }
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}
