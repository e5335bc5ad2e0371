// The program: the window, started on the files named on the command line.

#include "app/QuillanMain.h"

#include <clocale>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    TQuillanApplication app(argc, argv);
    // Times and numbers in the log follow the user's locale.
    std::setlocale(LC_ALL, "");
    // The arguments as the system gave them (bytes); the toolkit has taken out its own options.
    std::vector<std::string> files(argv + 1, argv + argc);
    return RunQuillan(files);
}
