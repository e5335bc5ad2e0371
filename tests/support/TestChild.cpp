// A child program for the process tests on Windows, where no shell scripts run. Each argument
// is one step, done in order:
//   out:TEXT  err:TEXT   TEXT to standard output or error ("\n" and "\r" in TEXT are line ends)
//   wait:PATH            waits until PATH exists
//   touch:PATH           makes PATH, an empty file
//   exit:N               ends with exit status N
// Output is written unbuffered and without text-mode line ends.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) {
            out += text[i + 1] == 'n' ? '\n' : '\r';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::size_t colon = step.find(':');
        const std::string what = step.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        if (what == "out" || what == "err") {
            const std::string text = Unescaped(value);
            // Writes into a pipe nobody reads any more fail; the program goes on.
            ::_write(what == "out" ? 1 : 2, text.data(), static_cast<unsigned>(text.size()));
        } else if (what == "wait") {
            while (::GetFileAttributesA(value.c_str()) == INVALID_FILE_ATTRIBUTES)
                ::Sleep(10);
        } else if (what == "touch") {
            if (FILE* file = std::fopen(value.c_str(), "wb"))
                std::fclose(file);
        } else if (what == "exit") {
            return std::atoi(value.c_str());
        }
    }
    return 0;
}
