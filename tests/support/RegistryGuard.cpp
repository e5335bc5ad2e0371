// Run by ctest before and after the Windows tests: "snapshot FILE" keeps the program's real
// settings (HKEY_CURRENT_USER\Software\Velmora) in FILE; "check FILE" fails when they changed
// or when a test's registry key was left behind.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TestRegistry.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    const std::string file = argv[2];
    const std::string settings = portable::ExportRegistryTree("Software\\Velmora");
    if (mode == "snapshot") {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << settings;
        return 0;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream before;
    before << in.rdbuf();
    int result = 0;
    if (before.str() != settings) {
        std::printf("The settings under HKEY_CURRENT_USER\\Software\\Velmora changed:\n%s\nbefore:\n%s\n",
                    settings.c_str(), before.str().c_str());
        result = 1;
    }
    if (portable::RegistryKeyExists(portable::TestRegistryParent)) {
        std::printf("A test left HKEY_CURRENT_USER\\%s behind:\n%s\n", portable::TestRegistryParent,
                    portable::ExportRegistryTree(portable::TestRegistryParent).c_str());
        result = 1;
    }
    if (result == 0)
        std::printf("The settings are as before and no test key is left.\n");
    return result;
}
