/*
 * Turns an escaping exception into a report: ShowException captions it with the application's
 * display name, completes the message with ErrorReportText, and hands both to the installed
 * reporter or, when none is installed, to a modal critical message box. Any error raised while
 * reporting is swallowed.
 */
#include "app/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace {

TErrorReporter& CurrentReporter() {
    static TErrorReporter reporter;
    return reporter;
}

void ShowMessageBox(const std::string& caption, const std::string& message) {
    // The box goes over an open modal dialog when there is one, else over the active window; when
    // both are null, the box has no parent.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, QString::fromLocal8Bit(caption), QString::fromLocal8Bit(message),
                    QMessageBox::Ok, parent);
    box.setObjectName("ErrorReport");
    // A path or a message may hold "<" or "&": show it as it is.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

TErrorReporter SetErrorReporter(TErrorReporter reporter) {
    TErrorReporter previous = std::move(CurrentReporter());
    CurrentReporter() = std::move(reporter);
    return previous;
}

std::string ErrorReportText(const std::string& message) {
    const QString text = QString::fromLocal8Bit(message);
    // "File not found" gains a full stop, while "Failed!" and an empty message stay as they are.
    if (!text.isEmpty() && text.back().isLetterOrNumber())
        return message + ".";
    return message;
}

void ShowException(const std::exception& error) {
    const std::string caption = QApplication::applicationDisplayName().toLocal8Bit().toStdString();
    const std::string message = ErrorReportText(error.what());
    try {
        if (CurrentReporter())
            CurrentReporter()(caption, message);
        else
            ShowMessageBox(caption, message);
    } catch (...) {
        // The report itself must never take the program down.
    }
}
