#pragma once

// Small helpers shared by the dialog tests.

#include "querydialog/QueryInfoFrm.h"

#include "platform/Exceptions.h"

#include <QDialog>
#include <QFontMetrics>
#include <QWidget>

#include <functional>
#include <string>

// The child of the dialog window with this object name, cast to T; null when absent.
template <typename T> T* Find(const TQueryInfoForm& form, const QString& name) {
    return form.FForm->findChild<T*>(name, Qt::FindDirectChildrenOnly);
}

inline QFontMetrics FormMetrics(const TQueryInfoForm& form) {
    return QFontMetrics(form.FForm->font());
}

// The message of the EComponentError that the call raises, or "(no error)".
inline std::string ComponentErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EComponentError& e) {
        return e.Message();
    }
    return "(no error)";
}

inline QString Q(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str());
}
