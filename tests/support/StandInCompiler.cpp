// A stand-in help compiler for the Windows tests: writes the command line it was started with,
// then each argument as the C runtime splits it, one a line, into its own path + ".record".
// The record appears whole (written beside it, then moved into place).

#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    char self[MAX_PATH * 4] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self)
        return 2;
    const std::string record = std::string(self, length) + ".record";
    const std::string part = record + ".part";
    FILE* out = std::fopen(part.c_str(), "wb");
    if (out == nullptr)
        return 2;
    std::fprintf(out, "%s\n", ::GetCommandLineA());
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    return ::MoveFileExA(part.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
}
