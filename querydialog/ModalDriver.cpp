/*
 * A 2 ms timer polls for the active modal widget. Each newly visible one is remembered in FCurrent
 * and watched for being hidden. It is then given the next step from FSteps, or reported and
 * rejected when no step is left. A window that stays current longer than IdleLimitMs is reported
 * and rejected too. Steps run from a zero-delay single shot.
 */
#include "querydialog/ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>

TModalDriver::TModalDriver(QObject* parent) : QObject(parent) {
    FTimer.setInterval(2);
    connect(&FTimer, &QTimer::timeout, this, &TModalDriver::Poll);
    FTimer.start();
    FIdle.start();
}

TModalDriver& TModalDriver::Then(TStep step) {
    FSteps.push_back(std::move(step));
    return *this;
}

QString TModalDriver::Describe(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        return box->windowTitle() + QStringLiteral(": ") + box->text();
    return modal->windowTitle();
}

void TModalDriver::Reject(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

bool TModalDriver::eventFilter(QObject* watched, QEvent* event) {
    // A window hidden and shown again between two polls is a new showing all the same.
    if (watched == FCurrent && event->type() == QEvent::Hide) {
        FCurrent->removeEventFilter(this);
        FCurrent = nullptr;
    }
    return QObject::eventFilter(watched, event);
}

void TModalDriver::ReportUnexpected(const QString& description) {
    FUnexpected << description;
    if (FOnUnexpected)
        FOnUnexpected(description);
}

void TModalDriver::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (modal == FCurrent) {
        // FIdle restarts whenever a new window is met, so this measures how long the same window
        // has stayed the active modal one.
        if (FIdle.elapsed() > IdleLimitMs) {
            ReportUnexpected(QStringLiteral("left open: ") + Describe(modal));
            FIdle.restart();
            Reject(modal);
        }
        return;
    }
    if (FCurrent)
        FCurrent->removeEventFilter(this);
    FCurrent = modal;
    FCurrent->installEventFilter(this);
    FIdle.restart();
    if (FSteps.empty()) {
        ReportUnexpected(Describe(modal));
        Reject(modal);
        return;
    }
    // The step leaves the queue before it runs, so each step is used once even if its window
    // closes before the step is called.
    TStep step = std::move(FSteps.front());
    FSteps.pop_front();
    // Run outside this timer's slot, so that a step may open a nested modal window.
    QPointer<QWidget> target = modal;
    // target is a QPointer: when the window is destroyed before the step's turn, the step is
    // skipped and lost.
    QTimer::singleShot(0, this, [step, target] {
        if (target)
            step(target);
    });
}
