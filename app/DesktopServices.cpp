#include "app/DesktopServices.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>

TBusyCursor::TBusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCursor::~TBusyCursor() {
    QApplication::restoreOverrideCursor();
}

namespace {

TUrlOpener& CurrentOpener() {
    static TUrlOpener opener;
    return opener;
}

std::string& HelpFileName() {
    static std::string name;
    return name;
}

} // namespace

TUrlOpener SetUrlOpener(TUrlOpener opener) {
    TUrlOpener previous = std::move(CurrentOpener());
    CurrentOpener() = std::move(opener);
    return previous;
}

void OpenDesktopUrl(const QUrl& url) {
    TBusyCursor busy;
    const bool opened = CurrentOpener() ? CurrentOpener()(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        // The desktop gives no error code for a failed open; say what could not be opened.
        const std::string address = url.toString().toLocal8Bit().toStdString();
        throw EWin32Error("The desktop could not open \"" + address + "\"", 0);
    }
}

void SetApplicationHelpFile(const std::string& helpFile) {
    HelpFileName() = helpFile;
}

std::string ApplicationHelpFile() {
    return HelpFileName();
}

std::string HelpFilePath() {
    const QString name = QString::fromLocal8Bit(HelpFileName());
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return HelpFileName();
    return (QCoreApplication::applicationDirPath() + "/" + name).toLocal8Bit().toStdString();
}

// The help as a web site, made from the same source as the help file: beside the program in the
// build folder, or where it is installed. Empty when there is none.
static QString HtmlHelpContents() {
    const QString folder = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {folder + "/help/index.html", folder + "/../share/quillan/help/index.html"})
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    return QString();
}

void ShowHelp(int /*command*/, int /*data*/) {
    // On Linux no viewer reads the help file: the web site's contents open in the browser.
    const QString site = HtmlHelpContents();
    if (!site.isEmpty()) {
        OpenDesktopUrl(QUrl::fromLocalFile(site));
        return;
    }
    // The desktop has no way to address a topic inside the help file: every command opens it.
    const std::string path = HelpFilePath();
    SetLastOsError(0);
    if (!FileExists(path)) {
        std::uint32_t code = GetLastOsError();
        if (code == 0)
            code = ENOENT; // a folder or an empty name: there is no help file either way
        throw EWin32Error(path + " : " + SysErrorMessage(code), code);
    }
    OpenDesktopUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(path)));
}
