// The program: the window, started on the files named on the command line.

#include "app/QuillanMain.h"
#include "platform/Paths.h"

#include <clocale>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    TQuillanApplication app(argc, argv);
    // Times and numbers in the log follow the user's locale.
    std::setlocale(LC_ALL, "");
    // The arguments as the system gave them (bytes); the toolkit has taken out its own options.
    // Relative paths are made full, since the project file names the outputs by these paths.
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        files.push_back(ExpandFileName(argv[i]));
    return RunQuillan(files);
}
