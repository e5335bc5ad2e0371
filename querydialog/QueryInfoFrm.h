#pragma once

// The generated input dialog: a modal window built at run time from a field descriptor, filled
// from the caller's variables, checked, and written back into them when the user confirms.
//
// Descriptor: fields separated by ";" (a ";" inside quotes does not separate). Each field is
// "<kind>[<option>],'<caption>'[,<parameters>...]" with the kind one of "SsMIDT&BLlFtP" and the
// option "D" (display only) or "P" (password). Texts are quoted with "'" or '"'.

#include <QLineEdit>
#include <QObject>
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QDialog;
class QFileDialog;
class TDialogUnits;
class TExecutableFilter;
class QPushButton;
class QWidget;
class QEvent;
class QStyle;

// A text of at most 255 characters (bytes); a longer text is cut when assigned.
class TShortString {
public:
    static constexpr std::size_t MaxLength = 255;

    TShortString() = default;
    TShortString(const std::string& text) { Assign(text); }
    TShortString(const char* text) { Assign(text); }

    // Keeps the first 255 bytes of `text`, without cutting a multi-byte character in two.
    void Assign(const std::string& text);
    const std::string& Text() const { return FText; }
    std::size_t Length() const { return FText.size(); }
    bool operator==(const TShortString& other) const { return FText == other.FText; }

private:
    std::string FText;
};

// A reference to one of the caller's variables, typed so that the dialog can check it against
// the kind of its field. It does not own the variable.
class TValueRef {
public:
    enum class TType { None, Text, ShortText, Integer, DateTime, Boolean };

    TValueRef() = default;
    TValueRef(std::nullptr_t) {}
    TValueRef(std::string* text) : FType(TType::Text), FPtr(text) {}
    TValueRef(TShortString* text) : FType(TType::ShortText), FPtr(text) {}
    TValueRef(std::int32_t* value) : FType(TType::Integer), FPtr(value) {}
    // Days since 30 December 1899, the fraction being the time of day.
    TValueRef(double* dateTime) : FType(TType::DateTime), FPtr(dateTime) {}
    TValueRef(bool* flag) : FType(TType::Boolean), FPtr(flag) {}
    // A Boolean byte: 0 is false, anything else true; written as 0 or 1.
    TValueRef(std::uint8_t* flag) : FType(TType::Boolean), FPtr(flag), FByteFlag(true) {}

    // The type of the referenced variable; None for an empty or null reference.
    TType Type() const { return FPtr ? FType : TType::None; }

    // Accessors of the variable; each is valid only when Type() is the matching type.
    std::string& Text() const { return *static_cast<std::string*>(FPtr); }
    TShortString& ShortText() const { return *static_cast<TShortString*>(FPtr); }
    std::int32_t& Integer() const { return *static_cast<std::int32_t*>(FPtr); }
    double& DateTime() const { return *static_cast<double*>(FPtr); }
    bool Flag() const;
    void SetFlag(bool value) const;

private:
    TType FType = TType::None;
    void* FPtr = nullptr;
    bool FByteFlag = false;
};

// The toolkit's single-line edit with the settings the dialog's handlers use. The edit itself
// behaves as a plain edit; the only addition is the typing limit (SetLimitText).
class TSpecialEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TSpecialEdit(QWidget* parent = nullptr);

    // From now on a change can make the text at most `limit` characters long (0: no limit); of
    // what is typed or pasted only as much as fits goes in. Unlike QLineEdit::setMaxLength, a
    // longer text already in the edit is never cut: it can only get shorter. Set the text first.
    void SetLimitText(int limit);
    int LimitText() const { return FLimitText; }

    std::string FAllowedChars; // characters that may be typed; empty means any
    std::int32_t FMinValue = 0;
    std::int32_t FMaxValue = 0;
    std::string FBrowseTitle;
    std::string FBrowseFilter; // "description|pattern|description|pattern..."
    bool FFolderMode = false;
    bool FNoTrailingBackslash = false; // a folder value is stored without its trailing delimiter

    // The text before the change that is being made (the edit's limit needs it).
    const QString& PreviousText() const { return FLastText; }

private:
    int FLimitText = 0;
    QString FLastText;
};

// Builds the dialog window from the descriptor and owns it. Construction never writes the
// caller's variables; it raises EComponentError for a bad kind letter or a reference whose type
// does not fit its field.
class TQueryInfoForm : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxFields = 64;

    TQueryInfoForm(const std::string& caption, int labelChars, int editChars, const std::string& descriptor,
                   const std::vector<TValueRef>& values);
    ~TQueryInfoForm() override;

    // Shows the window modally until the user cancels (false) or confirms values that all
    // convert (true, every editable field written to its variable).
    bool Execute(const std::vector<TValueRef>& values);

    void OKButtonClick(QObject* sender);
    // Discards a typed character (sets `key` to 0, with a beep) that the edit does not allow.
    void EditKeyPress(QObject* sender, char& key);
    void FileButtonClick(QObject* sender);
    void FileDlgShow(QObject* sender);

    // The built window and its parts; set by construction, read by the handlers and by tests.
    QDialog* FForm = nullptr;
    QPushButton* FOKButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    std::int32_t FFormWidth = 0;
    std::int32_t FCharWidth = 0;
    std::int32_t FLineHeight = 0;
    std::int32_t FLabelWidth = 0;
    std::int32_t FEditWidth = 0;
    std::int32_t FFieldCount = 0;
    std::array<QWidget*, MaxFields> FFields{}; // null for a text-only field
    std::string FValueBuffer;                  // the values of all list items, back to back
    QFileDialog* FFileDlg = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build(const std::string& caption, int labelChars, int editChars, const std::string& descriptor,
               const std::vector<TValueRef>& values);
    // Stores the control's value in the variable; raises EConvertError when it does not convert.
    void ReadBack(QWidget* control, const TValueRef& value);

    // Widens the label column to the widest caption, moving the fields to its right.
    void WidenLabelColumn(const TDialogUnits& units);
    // Places the controls for the window's size: fields take the width beyond the designed size,
    // the buttons keep to the bottom right corner.
    void FitToWindow();
    // True while the browse dialog shows a filter that stands for every executable file.
    bool ProgramFilterChosen() const;
    void ProgramFilterChanged();

    QStyle* FPasswordStyle = nullptr;               // shared by the password edits, deleted after FForm
    TExecutableFilter* FExecutableFilter = nullptr; // owned by FFileDlg
    QStringList FProgramFilters;                    // the browse filters that stand for every executable file
    QSize FDesignSize;
    std::vector<std::pair<QWidget*, QRect>> FDesignGeometry;
};

// The number attached to a list item: where its value starts in FValueBuffer (1-based) and how
// long it is; 0 for an item whose value is its shown text. Each half is 32 bits wide.
using TItemValueRef = std::uint64_t;
inline TItemValueRef MakeItemValueRef(std::uint32_t start, std::uint32_t length) {
    return TItemValueRef(start) | (TItemValueRef(length) << 32);
}
inline std::uint32_t ItemValueStart(TItemValueRef ref) {
    return std::uint32_t(ref & 0xFFFFFFFFu);
}
inline std::uint32_t ItemValueLength(TItemValueRef ref) {
    return std::uint32_t(ref >> 32);
}

// Edits and memos become read-only, other controls disabled; a control made not editable turns
// silver (192, 192, 192) for good.
void SetControlEditable(QWidget* control, bool editable);
// False for null; an edit or memo counts when not read-only, any other control when enabled.
bool IsControlEditable(const QWidget* control);

// Asks the user for the values of `values` through a dialog built from `descriptor`; `labelChars`
// and `editChars` are the widths of the two columns in widths of "0". Returns true when the user
// confirmed (every editable field written), false when cancelled. Raises EComponentError when
// the descriptor's field count differs from the number of references, there are more than 64,
// or a field is malformed.
bool QueryInfo(const std::string& caption, int labelChars, int editChars, const std::string& descriptor,
               const std::vector<TValueRef>& values);

// The sound of a refused key; QApplication::beep unless a test replaces it.
std::function<void()>& QueryInfoBeep();
