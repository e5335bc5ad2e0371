// The dialog tests need a QApplication; every folder the toolkit or the dialog might write to
// is a private temporary one, removed at the end.

#include <QApplication>
#include <QDir>
#include <QFont>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* systemTemp = std::getenv("TMPDIR");
    std::string base = std::string(systemTemp && *systemTemp ? systemTemp : "/tmp") + "/quillan-querydialog-XXXXXX";
    if (!mkdtemp(base.data()))
        return 2;
    for (const char* sub : {"home", "tmp", "config"})
        QDir().mkpath(QString::fromStdString(base + "/" + sub));
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("QUILLAN_REGISTRY", (base + "/registry.reg").c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nalliuq"));
    // The dialog is designed at 8 points: its pixel positions are those of that size.
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);
    const int result = RUN_ALL_TESTS();
    QDir(QString::fromStdString(base)).removeRecursively();
    return result;
}
