#include "querydialog/OuterSize.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

void ApplySize(QWidget* window, QSize size, bool fixed) {
    if (fixed)
        window->setFixedSize(size);
    else
        window->resize(size);
}

// Watches the window until its frame is known and then takes the frame off the size once.
class TOuterSizeKeeper : public QObject {
public:
    TOuterSizeKeeper(QWidget* window, QSize outer, bool fixed)
        : QObject(window), FWindow(window), FOuter(outer), FFixed(fixed) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWindow) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                // The frame geometry is settled only after the event has been handled.
                QTimer::singleShot(0, this, [this] { Adjust(); });
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Adjust() {
        if (!FWindow || !FWindow->isVisible())
            return;
        const QSize frame = FWindow->frameGeometry().size() - FWindow->geometry().size();
        if (frame.width() <= 0 && frame.height() <= 0)
            return; // no frame (yet)
        FWindow->removeEventFilter(this);
        if (FWindow->size() == FOuter)
            ApplySize(FWindow, FOuter - frame, FFixed);
        deleteLater();
    }

    QPointer<QWidget> FWindow;
    QSize FOuter;
    bool FFixed;
};

} // namespace

void SetOuterSize(QWidget* window, QSize outer, bool fixed) {
    ApplySize(window, outer, fixed);
    new TOuterSizeKeeper(window, outer, fixed);
}
