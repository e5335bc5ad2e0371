// main() of the window tests: one application object for all tests, with a home and a
// temporary folder of the run's own, so that nothing reaches the real user's files.

#include "app/QuillanMain.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFont>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

int main(int argc, char** argv) {
    char pattern[] = "/tmp/quillan-app-test-XXXXXX";
    const char* runDir = mkdtemp(pattern);
    if (!runDir)
        return 2;
    const std::string home = std::string(runDir) + "/home";
    const std::string registry = std::string(runDir) + "/registry.reg";
    mkdir(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("TMPDIR", (std::string(runDir) + "/").c_str(), 1);
    setenv("QUILLAN_REGISTRY", registry.c_str(), 1);
    setenv("QUILLAN_APP_TEST_RUN", runDir, 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    TQuillanApplication app(argc, argv);
    InitApplication();
    // The windows are designed at 8 points; a test that looks at other sizes sets its own.
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);
    const int result = RUN_ALL_TESTS();
    QDir(QString::fromLocal8Bit(runDir)).removeRecursively();
    return result;
}
