#include "querydialog/QueryInfoFrm.h"

#include "platform/Exceptions.h"

#include <QApplication>
#include <QDialog>

// Placeholder until the dialog lands: every call is refused.

bool TValueRef::Flag() const { return false; }
void TValueRef::SetFlag(bool) const {}

TSpecialEdit::TSpecialEdit(QWidget* parent) : QLineEdit(parent) {}
void TSpecialEdit::SetLimitText(int limit) { FLimitText = limit; }
void TSpecialEdit::TextEdited(const QString&) {}
void TSpecialEdit::RememberText(const QString&) {}

TQueryInfoForm::TQueryInfoForm(const std::string&, int, int, const std::string&, const std::vector<TValueRef>&) {
    throw EComponentError("Not available yet");
}
TQueryInfoForm::~TQueryInfoForm() = default;
bool TQueryInfoForm::Execute(const std::vector<TValueRef>&) { return false; }
void TQueryInfoForm::OKButtonClick(QObject*) {}
void TQueryInfoForm::EditKeyPress(QObject*, char&) {}
void TQueryInfoForm::FileButtonClick(QObject*) {}
void TQueryInfoForm::FileDlgShow(QObject*) {}
bool TQueryInfoForm::eventFilter(QObject* watched, QEvent* event) { return QObject::eventFilter(watched, event); }
void TQueryInfoForm::Build(const std::string&, int, int, const std::string&, const std::vector<TValueRef>&) {}
void TQueryInfoForm::ReadBack(int, QWidget*, const TValueRef&) {}

void SetControlEditable(QWidget*, bool) {}
bool IsControlEditable(const QWidget*) { return false; }

bool QueryInfo(const std::string&, int, int, const std::string&, const std::vector<TValueRef>&) {
    throw EComponentError("Not available yet");
}

std::function<void()>& QueryInfoBeep() {
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}
