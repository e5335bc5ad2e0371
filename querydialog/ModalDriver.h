#pragma once

// A test hook for modal windows: scripted steps that act on each modal window as it appears
// (message boxes, the generated dialog, its file dialog), so that a test drives a modal run
// without sleeping. Each step is called once, on the next visible modal window that differs
// from the one the previous step was given, and must close it or open another one.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

class TModalDriver : public QObject {
public:
    using TStep = std::function<void(QWidget* modal)>;

    // Modal windows still waiting after this long with no step run are rejected as unexpected.
    static constexpr int IdleLimitMs = 20000;

    explicit TModalDriver(QObject* parent = nullptr);

    TModalDriver& Then(TStep step);
    int PendingSteps() const { return int(FSteps.size()); }
    // Windows met when no step was left (or when a step left its window open too long); each
    // was closed as if cancelled. Described as "title: text".
    const QStringList& Unexpected() const { return FUnexpected; }
    // Also tells `handler` of each such window as it is met, so that a test can fail at once.
    void OnUnexpected(std::function<void(const QString& description)> handler) { FOnUnexpected = std::move(handler); }

    // "title: text" of a message box, the title alone for another window.
    static QString Describe(QWidget* modal);
    // Closes a modal window as Cancel, Escape or the close box would.
    static void Reject(QWidget* modal);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Poll();
    void ReportUnexpected(const QString& description);

    QTimer FTimer;
    QElapsedTimer FIdle;
    std::deque<TStep> FSteps;
    QPointer<QWidget> FCurrent;
    QStringList FUnexpected;
    std::function<void(const QString&)> FOnUnexpected;
};
