#pragma once

// Follows a help compiler that the window started: its output lines go to the log as they come,
// and when it ends a line says how it ended and how long it ran. The window stays free.

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;
class TChildProcess;

class TCompilerWatch : public QObject {
    Q_OBJECT
public:
    // Takes one log message and whether it reports an error.
    using TLogSink = std::function<void(const std::string& message, bool isError)>;

    // Watches the started `process`; deletes itself once the end has been logged.
    TCompilerWatch(std::unique_ptr<TChildProcess> process, TLogSink log, QObject* parent);
    ~TCompilerWatch() override;

signals:
    void finished();

private:
    void ReadOutput();
    void CheckEnd();
    void DropClosedNotifiers();

    std::unique_ptr<TChildProcess> FProcess;
    TLogSink FLog;
    QSocketNotifier* FOutput = nullptr;
    QSocketNotifier* FError = nullptr;
    QTimer* FTimer = nullptr;
};
