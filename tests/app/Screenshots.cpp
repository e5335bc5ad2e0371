// Makes the pictures of the documentation: the main window after a conversion, the About box
// and the Configure dialog at the 8-point design size, and the About box at 15 points.
// Usage: quillan_app_screenshots OUTPUT_FOLDER
// Run it offscreen (QT_QPA_PLATFORM=offscreen) or under a virtual X server.

#include "app/QuillanMain.h"

#include "engine/ConversionJob.h"
#include "platform/Registry.h"
#include "settings/WinTools.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QFile>
#include <QFont>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Grabs the next modal dialog into `file` once it is up, then closes it.
void GrabNextModal(const QString& file) {
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, file] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        // Let the dialog paint once before it is grabbed.
        QTimer::singleShot(200, modal, [modal, file] {
            if (!modal->grab().save(file))
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            modal->close();
        });
    });
    timer->start();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString output = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString docs = work.path() + "/Documents";
    QDir().mkpath(docs);
    QDir().mkpath(work.path() + "/tmp");
    setenv("QUILLAN_REGISTRY", (work.path() + "/registry.reg").toLocal8Bit().constData(), 1);
    setenv("TMPDIR", (work.path() + "/tmp/").toLocal8Bit().constData(), 1);
    setenv("HOME", work.path().toLocal8Bit().constData(), 1);

    TQuillanApplication app(argc, argv);
    InitApplication();
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);

    const QString source = docs + "/UserGuide.rtf";
    QFile::copy(QUILLAN_TEST_DATA "/app/one-topic.rtf", source);
    RegWriteString(HKEY_CURRENT_USER, QuillanSettingsKey, "HCW", "/bin/true");
    RegWriteInteger(HKEY_CURRENT_USER, QuillanSettingsKey, "RUN", 1);

    TFrmMain window({source.toLocal8Bit().toStdString()});
    window.show();
    // The compiler's end in the log too (a few seconds at most).
    QElapsedTimer waited;
    waited.start();
    while (!window.MemoLog->toPlainText().contains("Compiler finished") && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    if (!window.grab().save(output + "/main-window.png"))
        return 1;

    GrabNextModal(output + "/about-box.png");
    window.Mnu_About->trigger();
    GrabNextModal(output + "/configure-dialog.png");
    window.Mnu_Configure->trigger();

    // A large desktop font.
    font.setPointSize(15);
    QApplication::setFont(font);
    GrabNextModal(output + "/about-box-15pt.png");
    window.Mnu_About->trigger();
    return 0;
}
