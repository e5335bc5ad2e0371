#include "app/DesktopServices.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

// The help as a web site, made from the same source as the help file: in "help" beside the help
// file (the build folder), or where it is installed ("share/quillan/help" beside the program's
// "bin"). Empty when there is none.
static QString HtmlHelpFolder() {
    const std::string helpFile = HelpFilePath();
    const QString folder = helpFile.empty() ? QCoreApplication::applicationDirPath()
                                            : QFileInfo(QString::fromLocal8Bit(helpFile)).absolutePath();
    for (const QString& candidate : {folder + "/help", folder + "/../share/quillan/help"})
        if (QFileInfo(candidate + "/index.html").isFile())
            return QDir::cleanPath(candidate);
    return QString();
}

// The page of the context number `number` in the site's map (contexts.js, written with the site:
// "numbers": {"10": "Log10.html", ...}); empty when the site has no such number.
static QString HtmlHelpPage(const QString& site, int number) {
    QFile map(site + "/contexts.js");
    if (!map.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(map.readAll());
    const qsizetype numbers = text.indexOf("\"numbers\": {");
    if (numbers < 0)
        return QString();
    const QRegularExpression entry("\"" + QString::number(number) + "\": \"([A-Za-z0-9_.-]+\\.html)\"");
    const QRegularExpressionMatch match = entry.match(text, numbers);
    return match.hasMatch() ? match.captured(1) : QString();
}

void ShowHelp(int command, int data) {
    // On Linux no viewer reads the help file: the web site opens in the browser, at the topic of
    // a context number when the site has it, else at its contents.
    const QString site = HtmlHelpFolder();
    if (!site.isEmpty()) {
        QString page = command == HELP_CONTEXT ? HtmlHelpPage(site, data) : QString();
        if (page.isEmpty())
            page = "index.html";
        OpenDesktopUrl(QUrl::fromLocalFile(site + "/" + page));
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
