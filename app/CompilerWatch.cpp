#include "app/CompilerWatch.h"

#include "engine/ConversionJob.h"
#include "platform/Process.h"

#include <QSocketNotifier>
#include <QTimer>

namespace {

// How often the end of the program is looked for: its pipes may stay open after it ended
// (a program it started holds them), so the end is not taken from them.
constexpr int EndPollMs = 50;

} // namespace

TCompilerWatch::TCompilerWatch(std::unique_ptr<TChildProcess> process, TLogSink log, QObject* parent)
    : QObject(parent), FProcess(std::move(process)), FLog(std::move(log)) {
    FOutput = new QSocketNotifier(FProcess->OutputHandle(), QSocketNotifier::Read, this);
    FError = new QSocketNotifier(FProcess->ErrorHandle(), QSocketNotifier::Read, this);
    connect(FOutput, &QSocketNotifier::activated, this, &TCompilerWatch::ReadOutput);
    connect(FError, &QSocketNotifier::activated, this, &TCompilerWatch::ReadOutput);
    FTimer = new QTimer(this);
    FTimer->setInterval(EndPollMs);
    connect(FTimer, &QTimer::timeout, this, &TCompilerWatch::CheckEnd);
    FTimer->start();
}

TCompilerWatch::~TCompilerWatch() {
    // The notifiers go before the handles they watch are closed.
    delete FOutput;
    delete FError;
}

void TCompilerWatch::ReadOutput() {
    FProcess->ReadAvailable([this](const std::string& line, bool isError) { FLog(line, isError); });
    DropClosedNotifiers();
}

void TCompilerWatch::CheckEnd() {
    // The handles that Poll closes are closed before the event loop watches them again, and
    // their notifiers go at once.
    const bool ended = FProcess->Poll([this](const std::string& line, bool isError) { FLog(line, isError); });
    DropClosedNotifiers();
    if (!ended)
        return;
    FTimer->stop();
    const TProcessExit& exit = FProcess->ExitStatus();
    FLog(CompilerFinishedMessage(exit, FProcess->Elapsed()), exit.Failed());
    emit finished();
    deleteLater();
}

void TCompilerWatch::DropClosedNotifiers() {
    // A notifier may be the sender of the signal being handled: it is switched off now and
    // deleted later.
    const auto drop = [](QSocketNotifier*& notifier, int handle) {
        if (notifier && handle < 0) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
    };
    drop(FOutput, FProcess->OutputHandle());
    drop(FError, FProcess->ErrorHandle());
}
