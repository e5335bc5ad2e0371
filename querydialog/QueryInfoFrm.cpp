/*
 * Builds and runs a modal input dialog from a text descriptor. Each ';'-separated field names a
 * kind letter, a caption and settings for that kind, and is paired with a TValueRef that supplies
 * the initial value and receives the result. Build lays out labels, edits, memos, check boxes,
 * combo boxes, path edits with a browse button and wrapped text rows in dialog units. It tags
 * every control with its kind letter and records the design geometry that FitToWindow stretches
 * from when the window grows. Execute reopens the dialog until every editable field converts,
 * after OKButtonClick has checked date, time and integer edits, and the event filter drops typed
 * characters an edit does not allow. One reused file dialog serves every browse button, with a
 * proxy model that narrows it to executables while a programs filter is chosen.
 */
#include "querydialog/QueryInfoFrm.h"

#include "platform/Exceptions.h"
#include "querydialog/DateTimeText.h"
#include "querydialog/DialogUnits.h"
#include "querydialog/OuterSize.h"
#include "util/DelUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTextCursor>
#include <QValidator>

#include <memory>

namespace {

// Texts of the dialog, fixed for the life of the program.
const char* const OkCaption = "O&k";
const char* const CancelCaption = "&Cancel";
const char* const DefaultBrowseTitle = "Select a file";
const char* const DefaultBrowseFilter = "All files (*.*)|*.*";
const char* const DefaultExtension = "";
// The kind letters a descriptor field may start with; 'F' is among them but Build refuses it with
// its own message.
const char* const FieldKinds = "SsMIDT&BLlFtP";
// Put behind a folder so that the file dialog can be used to pick the folder.
const char* const FolderPlaceholder = "$$$$$$$$.$$$";
// The delimiter added before the placeholder.
constexpr char FolderDelimiter = '/';

// Names of the parts of the toolkit's own file dialog that folder mode hides.
const char* const FileDialogNameParts[] = {"fileNameLabel", "fileNameEdit", "fileTypeLabel", "fileTypeCombo"};

// Dynamic property names: the kind letter of a field control, and the TSpecialEdit that a browse
// button or the file dialog works on.
const char* const TagProperty = "Tag";
const char* const TagObjectProperty = "TagObject";

// Both conversions use the local 8-bit encoding, so descriptor texts and TValueRef strings are
// taken to be in that encoding.
QString ToQ(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

std::string FromQ(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// The kind letter is stored as its character code and TagKind casts it back, so ReadBack and
// OKButtonClick switch on the same letters the descriptor used.
void SetTag(QObject* object, int tag) {
    object->setProperty(TagProperty, tag);
}

char TagKind(const QObject* object) {
    return static_cast<char>(object->property(TagProperty).toInt());
}

// Links a browse button, or the file dialog during a browse, to the TSpecialEdit whose text it
// reads and sets.
void SetTagObject(QObject* object, QObject* target) {
    object->setProperty(TagObjectProperty, QVariant::fromValue(target));
}

QObject* TagObject(const QObject* object) {
    return object->property(TagObjectProperty).value<QObject*>();
}

// What a change may keep of its inserted characters so that the text stays within `limit`.
// A text that was already longer stays as it is but cannot grow. False when nothing is cut.
bool LimitInsertion(const QString& before, const QString& after, int limit, QString& result, int& cursor) {
    // Nothing is cut without a positive limit, when the new text fits, or when the change did not
    // lengthen the text, as with a deletion or a same-length replacement.
    if (limit <= 0 || after.size() <= limit || after.size() <= before.size())
        return false;
    const qsizetype shorter = std::min(before.size(), after.size());
    // The common prefix is counted up to the first difference: for before "abc" and after "abXYZc"
    // it is 2.
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    // The common suffix is bounded so it never overlaps the prefix within the shorter text; here
    // it is 1 ("c").
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // What lies between prefix and suffix counts as inserted: 6 - 2 - 1 = 3 ("XYZ"), leaving 3
    // kept characters.
    const qsizetype inserted = after.size() - prefix - suffix;
    const qsizetype kept = after.size() - inserted;
    // With a limit of 4 only 4 - 3 = 1 inserted character fits; a text already at or over the
    // limit allows none, so it cannot grow.
    const qsizetype allowed = std::max<qsizetype>(0, limit - kept);
    if (inserted <= allowed)
        return false;
    // Keeps the first allowed inserted characters and drops the rest: "abX" + "c" gives "abXc",
    // with the cursor at 3, just after the kept "X".
    result = after.left(prefix + allowed) + after.right(suffix);
    cursor = int(prefix + allowed);
    return true;
}

// The typing limit of a TSpecialEdit: a change that makes the text longer than the limit keeps
// only as many of its new characters as fit.
class TLimitValidator : public QValidator {
public:
    // The edit is the validator's QObject parent, so the edit outlives it.
    explicit TLimitValidator(TSpecialEdit* edit) : QValidator(edit), FEdit(edit) {}
    State validate(QString& input, int& pos) const override {
        QString cut;
        int cursor = 0;
        // A validator runs before the change is applied, so the edit's previous text is still the
        // text before this change.
        if (LimitInsertion(FEdit->PreviousText(), input, FEdit->LimitText(), cut, cursor)) {
            input = cut;
            pos = cursor;
        }
        // Never rejects: an over-long change is trimmed rather than refused, so a paste keeps what
        // fits.
        return Acceptable;
    }

private:
    TSpecialEdit* FEdit;
};

// The same limit for a memo, applied after the change by removing what does not fit.
class TMemoLimit : public QObject {
public:
    // Parented to the memo and destroyed with it; FLast starts from the memo's current text, so
    // the first change is measured against it.
    TMemoLimit(QPlainTextEdit* memo, int limit) : QObject(memo), FMemo(memo), FLimit(limit) {
        FLast = memo->toPlainText();
        connect(memo, &QPlainTextEdit::textChanged, this, &TMemoLimit::TextChanged);
    }

private:
    void TextChanged() {
        // Removing text below fires textChanged again; FBusy makes that nested call return instead
        // of comparing with a stale FLast.
        if (FBusy)
            return;
        const QString now = FMemo->toPlainText();
        QString cut;
        int cursorPos = 0;
        if (LimitInsertion(FLast, now, FLimit, cut, cursorPos)) {
            FBusy = true;
            QTextCursor cursor(FMemo->document());
            cursor.setPosition(cursorPos);
            // Selects the dropped inserted characters, which begin right after the kept ones and
            // number now.size() - cut.size(), and deletes them.
            cursor.setPosition(cursorPos + int(now.size() - cut.size()), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            // The caret ends where the kept part of the insertion ends.
            FMemo->setTextCursor(cursor);
            FBusy = false;
        }
        // Recorded after every change, trimmed or not, so the next change is compared with what
        // the memo really shows.
        FLast = FMemo->toPlainText();
    }

    QPlainTextEdit* FMemo;
    int FLimit;
    QString FLast;
    bool FBusy = false;
};

// Shows "*" for every character of a password edit.
class TPasswordStyle : public QProxyStyle {
public:
    // Only the password character differs from the base style; Build creates one instance and
    // gives it to every password edit.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A check box whose caption starts at its left edge, like the labels of the other rows, and
// whose box stands at its right edge. A click anywhere on it toggles it.
class TLeftTextCheckBox : public QCheckBox {
public:
    TLeftTextCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

protected:
    // Draws the indicator and the caption separately, so the caption can take the left part of the
    // widget and the box the right, rather than the style's usual box-then-caption order.
    void paintEvent(QPaintEvent* /*event*/) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const int boxWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
        const int boxHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
        const int spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);

        QStyleOptionButton boxOption = option;
        // The box sits flush with the right edge and is centered vertically.
        boxOption.rect = QRect(width() - boxWidth, (height() - boxHeight) / 2, boxWidth, boxHeight);
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, boxOption);

        QStyleOptionButton textOption = option;
        // The caption gets the width left after the box and the label spacing, never less than
        // zero.
        textOption.rect = QRect(0, 0, std::max(0, width() - boxWidth - spacing), height());
        painter.drawControl(QStyle::CE_CheckBoxLabel, textOption);

        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            // The focus frame hugs the caption text, mnemonic included, grown by one pixel on each
            // side and clipped to the widget.
            focus.rect =
                option.fontMetrics
                    .boundingRect(textOption.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text())
                    .adjusted(-1, -1, 1, 1)
                    .intersected(rect());
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
    // The whole rectangle, caption included, counts as the button, so a click anywhere on it
    // toggles it.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A modal critical box titled with the application's display name; it returns only after the user
// closes it.
void ShowErrorBox(QWidget* parent, const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), ToQ(message), QMessageBox::Ok,
                    parent);
    box.exec();
}

// The TValueRef type a kind needs: 'S', 'M', 'P', 'L' and 'l' fall to Text, while 'D', 'T' and '&'
// share DateTime.
TValueRef::TType VariableType(char kind) {
    switch (kind) {
    case 's':
        return TValueRef::TType::ShortText;
    case 'I':
        return TValueRef::TType::Integer;
    case 'D':
    case 'T':
    case '&':
        return TValueRef::TType::DateTime;
    case 'B':
        return TValueRef::TType::Boolean;
    default:
        return TValueRef::TType::Text;
    }
}

// True for a pattern that names the programs of Windows ("*.exe" in any case).
bool IsProgramPattern(const std::string& pattern) {
    // Lowering first makes the match case-blind; only the single pattern "*.exe" qualifies.
    QString text = ToQ(pattern).toLower();
    return text == QLatin1String("*.exe");
}

// The Windows filter form "description|pattern|..." as the toolkit's name filters. Windows
// matches names without regard to case and "*.*" matches every name; the patterns say the same
// here. Elsewhere a program has no extension of its own: "*.exe" stands for every executable
// file, and its filters are listed in `programFilters`.
QStringList ToNameFilters(const std::string& filter, QStringList* programFilters = nullptr) {
    QStringList result;
    // NextToken positions start at 1; each round reads a description and then its patterns.
    int pos = 1;
    while (pos <= int(filter.size())) {
        const std::string description = NextToken(filter, pos, "|");
        const std::string patterns = NextToken(filter, pos, "|");
        // A pair without patterns yields no filter.
        if (patterns.empty())
            continue;
        QStringList converted;
        bool programs = false;
        int patternPos = 1;
        while (patternPos <= int(patterns.size())) {
            const std::string pattern = NextToken(patterns, patternPos, ";");
            if (pattern.empty())
                continue;
            // Every name matches, as it does on Windows.
            if (pattern == "*.*") {
                converted << QStringLiteral("*");
                continue;
            }
#ifndef _WIN32
            // Only off Windows: "*.exe" becomes a match-all, and the flag lets the executable
            // proxy narrow the list to executables.
            if (IsProgramPattern(pattern)) {
                converted << QStringLiteral("*");
                programs = true;
                continue;
            }
#endif
            QString anyCase;
            for (const QChar c : ToQ(pattern)) {
                // Each letter with distinct cases becomes a bracket class, so "*.txt" turns into
                // "*.[tT][xX][tT]"; digits and punctuation stay as they are.
                if (c.isLetter() && c.toLower() != c.toUpper())
                    anyCase += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
                else
                    anyCase += c;
            }
            converted << anyCase;
        }
        if (!converted.isEmpty()) {
            // Entries read "description (patterns)": "Text|*.txt" gives "Text (*.[tT][xX][tT])",
            // and the default filter gives "All files (*.*) (*)".
            result << ToQ(description) + QStringLiteral(" (") + converted.join(QLatin1Char(' ')) + QLatin1Char(')');
            // The whole entry is recorded so ProgramFilterChosen can recognise it later.
            if (programs && programFilters)
                *programFilters << result.back();
        }
    }
    return result;
}

// The text the user sees in an input control.
QString ControlText(const QWidget* control) {
    // Check boxes and other controls give an empty string.
    if (auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(control))
        return memo->toPlainText();
    if (auto* combo = qobject_cast<const QComboBox*>(control))
        return combo->currentText();
    return QString();
}

} // namespace

// Shows only folders and executable files in the browse dialog while a programs filter is chosen.
class TExecutableFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetActive(bool active) {
        // Re-filters only on a real change, since invalidateFilter makes the proxy evaluate every
        // row again.
        if (active == FActive)
            return;
        FActive = active;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        // When inactive, or over a model that is not a file system model, every row passes.
        if (!FActive)
            return true;
        const auto* model = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!model)
            return true;
        const QFileInfo info = model->fileInfo(model->index(row, 0, parent));
        // Folders stay so the user can still move between them.
        return info.isDir() || info.isExecutable();
    }

private:
    bool FActive = false;
};

void TShortString::Assign(const std::string& text) {
    // Limits the byte count to MaxLength without leaving part of a UTF-8 character at the end.
    std::size_t length = std::min(text.size(), MaxLength);
    if (length < text.size()) {
        // Back off over the continuation bytes of a UTF-8 character that would be cut.
        std::size_t start = length;
        // Steps back from the first dropped byte over continuation bytes (10xxxxxx) to the lead
        // byte of the character being cut. Were MaxLength 3 and the text "ab" followed by a
        // two-byte character, the byte at index 3 is a continuation, start falls to 2, and only
        // "ab" is kept.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // When the first dropped byte starts a character, start equals length and nothing is
        // backed off.
        if (start < length || (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            length = start;
    }
    FText = text.substr(0, length);
}

bool TValueRef::Flag() const {
    // FByteFlag decides how the target is read: as one byte where any nonzero value is true, or as
    // a bool.
    if (FByteFlag)
        return *static_cast<std::uint8_t*>(FPtr) != 0;
    return *static_cast<bool*>(FPtr);
}

void TValueRef::SetFlag(bool value) const {
    // A byte target receives only 1 or 0 from here.
    if (FByteFlag)
        *static_cast<std::uint8_t*>(FPtr) = value ? 1 : 0;
    else
        *static_cast<bool*>(FPtr) = value;
}

TSpecialEdit::TSpecialEdit(QWidget* parent) : QLineEdit(parent) {
    // FLastText follows each text change, so when the next change is validated it still holds the
    // text before that change.
    connect(this, &QLineEdit::textChanged, this, [this] { FLastText = text(); });
}

void TSpecialEdit::SetLimitText(int limit) {
    FLimitText = limit;
    // Resets the baseline to the current text, so the limit is measured from the text set before
    // the call.
    FLastText = text();
    // The validator is installed once and only for a positive limit; an edit that already has a
    // validator keeps it.
    if (limit > 0 && !validator())
        setValidator(new TLimitValidator(this));
}

// Edits and memos stay focusable and selectable but become read-only; any other control is
// disabled instead. Null is ignored.
void SetControlEditable(QWidget* control, bool editable) {
    if (!control)
        return;
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setReadOnly(!editable);
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
        memo->setReadOnly(!editable);
    else
        control->setEnabled(editable);
    if (!editable) {
        // A non-editable control gets a silver background in every color group and fills it
        // itself, so its state shows whether or not the window is active.
        const QColor silver(192, 192, 192);
        QPalette palette = control->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Base, silver);
            palette.setColor(group, QPalette::Window, silver);
            palette.setColor(group, QPalette::Button, silver);
        }
        control->setPalette(palette);
        control->setAutoFillBackground(true);
    }
}

// Mirrors SetControlEditable: read-only state for edits and memos, enabled state for everything
// else; null counts as not editable.
bool IsControlEditable(const QWidget* control) {
    if (!control)
        return false;
    if (auto* edit = qobject_cast<const QLineEdit*>(control))
        return !edit->isReadOnly();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(control))
        return !memo->isReadOnly();
    return control->isEnabled();
}

std::function<void()>& QueryInfoBeep() {
    // One replaceable beep for the whole program; EditKeyPress calls it for each refused
    // character, and assigning to the returned reference changes what every later refusal does.
    static std::function<void()> beep = [] { QApplication::beep(); };
    return beep;
}

TQueryInfoForm::TQueryInfoForm(const std::string& caption, int labelChars, int editChars, const std::string& descriptor,
                               const std::vector<TValueRef>& values) {
    // Build may throw with the window already holding controls; deleting the window also deletes
    // every control parented to it before the exception goes on to the caller.
    try {
        Build(caption, labelChars, editChars, descriptor, values);
    } catch (...) {
        delete FForm;
        FForm = nullptr;
        throw;
    }
}

TQueryInfoForm::~TQueryInfoForm() {
    // The window goes first: its controls still use the password style owned by this object.
    delete FForm;
}

// Lays the fields out top to bottom, y being the top of the next row, then widens the label
// column, places the buttons under the last row and sets the window size.
void TQueryInfoForm::Build(const std::string& caption, int labelChars, int editChars, const std::string& descriptor,
                           const std::vector<TValueRef>& values) {
    // The window may be enlarged; its fields then take the room across, its buttons keep to the
    // bottom right corner.
    FForm = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                     Qt::WindowCloseButtonHint);
    FForm->setWindowTitle(ToQ(caption));
    FForm->setSizeGripEnabled(false);
    // Form resizes reach FitToWindow through eventFilter, which acts only once the design geometry
    // has been recorded at the end of Build.
    FForm->installEventFilter(this);
    // Positions and sizes in dialog units of the window's font.
    const TDialogUnits units(FForm->font());

    // The toolkit's own dialog is needed: FileDlgShow hides its name and type widgets by object
    // name, and the proxy model filters its list.
    FFileDlg = new QFileDialog(FForm);
    FFileDlg->setObjectName(QStringLiteral("FileDlg"));
    FFileDlg->setOption(QFileDialog::DontUseNativeDialog);
    // Its Show event reaches eventFilter, which runs FileDlgShow.
    FFileDlg->installEventFilter(this);
    FExecutableFilter = new TExecutableFilter(FFileDlg);
    FFileDlg->setProxyModel(FExecutableFilter);
    // Re-evaluates the executable filter whenever the user picks a filter in the dialog.
    connect(FFileDlg, &QFileDialog::filterSelected, this,
            [this] { FExecutableFilter->SetActive(ProgramFilterChosen()); });

    const QFontMetrics metrics(FForm->font());
    FCharWidth = metrics.horizontalAdvance(QStringLiteral("0"));
    // Field widths are a character count times the width of "0"; a row is the text height plus 8
    // vertical dialog units.
    FLineHeight = metrics.size(Qt::TextSingleLine, QStringLiteral("Wg")).height() + units.Y(8);

    FOKButton = new QPushButton(ToQ(OkCaption), FForm);
    FOKButton->setObjectName(QStringLiteral("OKButton"));
    // OK is the default, so Enter in a field submits through OKButtonClick.
    FOKButton->setDefault(true);
    connect(FOKButton, &QPushButton::clicked, this, [this] { OKButtonClick(FOKButton); });
    FCancelButton = new QPushButton(ToQ(CancelCaption), FForm);
    FCancelButton->setObjectName(QStringLiteral("CancelButton"));
    // A push button that has the focus takes Enter itself (OK stays the default otherwise), so
    // Enter on a focused Cancel cancels.
    FOKButton->setAutoDefault(true);
    FCancelButton->setAutoDefault(true);
    // Cancel rejects the form directly, so Execute returns false without reading any field.
    connect(FCancelButton, &QPushButton::clicked, FForm, &QDialog::reject);

    FLabelWidth = labelChars * FCharWidth;
    FEditWidth = editChars * FCharWidth;
    // The form width is the two columns plus 24 horizontal dialog units of margins.
    FFormWidth = FLabelWidth + FEditWidth + units.X(24);

    const int left = units.X(8);
    int y = units.Y(8);
    // descriptorPos walks the descriptor's ';' segments, one per value.
    int descriptorPos = 1;
    FFieldCount = 0;
    // No more than MaxFields fields are built; QueryInfo refuses longer lists before construction.
    const int count = int(std::min<std::size_t>(values.size(), MaxFields));
    for (int n = 0; n < count; ++n) {
        const std::string field = NextSegment(descriptor, descriptorPos, ";");
        int pos = 1;
        const std::string head = NextToken(field, pos, ",");
        // The kind is the first character of the field's first ',' token; an empty head gives
        // '\0', which fails the check below.
        const char kind = CharAtOr(head, 1, "");
        if (kind == '\0' || std::string(FieldKinds).find(kind) == std::string::npos)
            throw EComponentError(kind ? std::string("Invalid data type ") + kind : std::string("Invalid data type "));
        // The second character is the option; only 'P' (password, for edit kinds) and 'D'
        // (read-only) are acted on below.
        const char option = CharAtOr(head, 2, std::string("\0DP", 3));
        const QString fieldCaption = ToQ(NextQuotedToken(field, pos, ","));
        // 'F' passes the kind check but is refused here, after its caption has been read, with the
        // field index in the message.
        if (kind == 'F')
            throw EComponentError(std::string("Invalid data type F at field #") + std::to_string(n));
        const TValueRef& value = values[size_t(n)];
        // Each value must have the type its kind needs; a 't' row is plain text and takes no
        // value.
        if (kind != 't' && value.Type() != VariableType(kind))
            throw EComponentError("Invalid value reference at field #" + std::to_string(n));

        const QString index = QString::number(n);
        QLabel* label = nullptr;
        // Check boxes carry their own caption and 't' rows are captions alone, so neither gets a
        // separate label.
        if (kind != 'B' && kind != 't') {
            label = new QLabel(fieldCaption, FForm);
            label->setObjectName(QStringLiteral("ValuesLab") + index);
            label->setWordWrap(false);
            label->setGeometry(left, y, FLabelWidth, label->sizeHint().height());
        }
        const int fieldLeft = left + FLabelWidth;
        // Fields start 3 vertical dialog units above the label row so the label text lines up with
        // the text inside the field.
        const int fieldTop = y - units.Y(3);

        switch (kind) {
        case 'S':
        case 's':
        case 'I':
        case 'D':
        case 'T':
        case '&':
        // Every single-line kind, the path edit included, is a TSpecialEdit whose typed keys
        // eventFilter checks against its allowed characters.
        case 'P': {
            auto* edit = new TSpecialEdit(FForm);
            edit->setObjectName(QStringLiteral("ValuesEdit") + index);
            edit->installEventFilter(this);
            edit->setGeometry(fieldLeft, fieldTop, FEditWidth, FLineHeight);
            // FFields is indexed by field number, so Execute can pair each control with values[n].
            FFields[size_t(n)] = edit;
            int limit = 0;
            switch (kind) {
            case 'S':
            case 's':
                // 'S' and 's' read a length limit (applied when positive) and then a quoted set of
                // allowed characters (empty allows all).
                limit = NextTokenInt(field, pos, ",");
                edit->FAllowedChars = NextQuotedToken(field, pos, ",");
                // 'S' edits the full text, 's' the text of the short string.
                edit->setText(ToQ(kind == 'S' ? value.Text() : value.ShortText().Text()));
                break;
            case 'I':
                // Minimum then maximum; both zero means ReadBack makes no range check.
                edit->FMinValue = NextTokenInt(field, pos, ",");
                edit->FMaxValue = NextTokenInt(field, pos, ",");
                edit->setText(QString::number(value.Integer()));
                edit->FAllowedChars = "0123456789";
                // Digits only, at most 11 characters; the allowed set applies to typed keys, not
                // to the text set here.
                limit = 11;
                break;
            case 'D':
                // Dates and times are shown with the DateTimeText formatters and parsed back by
                // their counterparts in ReadBack and OKButtonClick.
                edit->setText(ToQ(DateToText(value.DateTime())));
                break;
            case 'T':
                edit->setText(ToQ(TimeToText(value.DateTime())));
                break;
            case '&':
                edit->setText(ToQ(DateTimeToText(value.DateTime())));
                break;
            case 'P': {
                edit->setText(ToQ(value.Text()));
                // The edit is shortened by the button's width, so edit and button together stay
                // FEditWidth wide.
                auto* button = new QPushButton(QStringLiteral("..."), FForm);
                button->setObjectName(QStringLiteral("FileButton") + index);
                button->setAutoDefault(true);
                const int buttonWidth = metrics.horizontalAdvance(QStringLiteral("...")) + units.X(10);
                edit->resize(FEditWidth - buttonWidth, edit->height());
                button->setGeometry(edit->x() + edit->width(), edit->y(), buttonWidth, edit->height());
                connect(button, &QPushButton::clicked, this, [this, button] { FileButtonClick(button); });
                // FileButtonClick finds the edit through this link.
                SetTagObject(button, edit);
                const std::string filter = NextQuotedToken(field, pos, ",");
                const std::string title = NextQuotedToken(field, pos, ",");
                edit->FBrowseFilter = DefaultBrowseFilter;
                // A filter starting with '.' turns the edit into a folder picker; any other
                // non-empty filter replaces the default.
                if (!filter.empty()) {
                    edit->FBrowseFilter = filter;
                    edit->FFolderMode = filter[0] == '.';
                }
                edit->FBrowseTitle = title.empty() ? std::string(DefaultBrowseTitle) : title;
                // A positive last number makes a chosen folder end without its delimiter.
                edit->FNoTrailingBackslash = NextTokenInt(field, pos, ",") > 0;
                break;
            }
            }
            if (option == 'P') {
                // One style instance, owned by this object, serves every password edit.
                if (!FPasswordStyle) {
                    FPasswordStyle = new TPasswordStyle;
                    FPasswordStyle->setParent(this);
                }
                edit->setStyle(FPasswordStyle);
                edit->setEchoMode(QLineEdit::Password);
            }
            // Only 'S' and 's' with a positive limit, and 'I' with 11, get a typing limit.
            if (limit > 0)
                edit->SetLimitText(limit);
            break;
        }
        case 'M': {
            auto* memo = new QPlainTextEdit(FForm);
            memo->setObjectName(QStringLiteral("ValuesMemo") + index);
            // A memo reads a line count (at least one) and a maximum length; zero or less leaves
            // the length unlimited.
            const int lines = IntMax(NextTokenInt(field, pos, ","), 1);
            const int maxLength = NextTokenInt(field, pos, ",");
            memo->setGeometry(fieldLeft, fieldTop, FEditWidth, lines * FLineHeight);
            memo->setLineWrapMode(QPlainTextEdit::NoWrap);
            memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Tab moves focus to the next control instead of inserting a tab.
            memo->setTabChangesFocus(true);
            memo->setPlainText(ToQ(value.Text()));
            if (maxLength > 0)
                new TMemoLimit(memo, maxLength);
            FFields[size_t(n)] = memo;
            break;
        }
        case 'B': {
            auto* box = new TLeftTextCheckBox(fieldCaption, FForm);
            box->setObjectName(QStringLiteral("ValuesLab") + index);
            // The check box starts 6 dialog units in and spans the label column plus 15, so its
            // right-edge box ends about 13 dialog units into the field column.
            box->setGeometry(units.X(6), fieldTop, FLabelWidth + units.X(15), FLineHeight);
            box->setChecked(value.Flag());
            FFields[size_t(n)] = box;
            break;
        }
        case 'L':
        case 'l': {
            auto* combo = new QComboBox(FForm);
            combo->setObjectName(QStringLiteral("ValuesEdit") + index);
            const std::string& current = value.Text();
            int selectIndex = 0;
            // Every remaining quoted token is an item; "shown|value" shows the part before the
            // first '|' and keeps the rest as the item's value.
            while (int(field.size()) > pos) {
                const std::string item = NextQuotedToken(field, pos, ",");
                std::string shown = item;
                std::string itemValue = item;
                TItemValueRef ref = 0;
                const std::size_t bar = item.find('|');
                if (bar != std::string::npos) {
                    shown = item.substr(0, bar);
                    itemValue = item.substr(bar + 1);
                    // The value's bytes go to FValueBuffer, and the item data holds their 1-based
                    // start and length; items without '|' keep ref 0 and read back as their shown
                    // text. For items "Red|R" then "Green|G" the refs hold (1,1) and (2,1) over
                    // the buffer "RG".
                    ref = MakeItemValueRef(std::uint32_t(FValueBuffer.size() + 1), std::uint32_t(itemValue.size()));
                    FValueBuffer += itemValue;
                }
                combo->addItem(ToQ(shown), QVariant::fromValue<qulonglong>(ref));
                // The item whose value equals the current text is selected; with several matches
                // the last wins, with none the first item is selected.
                if (itemValue == current)
                    selectIndex = combo->count() - 1;
            }
            if (kind == 'L') {
                combo->setEditable(false);
                // An empty list leaves no selection.
                combo->setCurrentIndex(combo->count() > 0 ? selectIndex : -1);
            } else {
                combo->setEditable(true);
                // Typed text is never added to the list.
                combo->setInsertPolicy(QComboBox::NoInsert);
                // What the user types is the value as it stands: no completion from the items.
                combo->setCompleter(nullptr);
                // 'l' shows the current value as typed text even when no item matches it.
                combo->setEditText(ToQ(current));
            }
            // A combo box may need more height than a line edit row.
            const int height = std::max(FLineHeight, combo->sizeHint().height());
            combo->setGeometry(fieldLeft, fieldTop, FEditWidth, height);
            FFields[size_t(n)] = combo;
            break;
        }
        case 't': {
            auto* text = new QLabel(FForm);
            text->setObjectName(QStringLiteral("ValuesLab") + index);
            text->setWordWrap(true);
            // A 't' row wraps across both columns and takes the height its text needs at that
            // width; y advances here because this case stores no control.
            const int width = FLabelWidth + FEditWidth;
            text->setText(fieldCaption);
            text->setGeometry(left, y, width, text->heightForWidth(width));
            y += text->height() + units.Y(8);
            break;
        }
        }

        QWidget* control = FFields[size_t(n)];
        if (control) {
            // The buddy lets the label's '&' mnemonic focus the field.
            if (label)
                label->setBuddy(control);
            // ReadBack skips controls that are not editable, so a read-only field's value is never
            // written back.
            if (option == 'D')
                SetControlEditable(control, false);
            // The kind letter tells ReadBack and OKButtonClick how to treat the control.
            SetTag(control, kind);
            y += control->height() + units.Y(2);
        }
        // Counts up to the last field built, 't' rows included.
        FFieldCount = n + 1;
    }

    // Widened before the buttons are placed, so they align with the final right edge.
    WidenLabelColumn(units);

    // The buttons: 75 x 25 at the design font, or as large as their captions need.
    const auto captionWidth = [&metrics](const QPushButton* button) {
        // Mnemonic '&' marks take no width.
        return metrics.horizontalAdvance(button->text().remove(QLatin1Char('&')));
    };
    // The wider of 75 dialog units and the widest caption plus 16, the taller of 25 dialog units
    // and the text height plus 8.
    const QSize buttonSize(
        std::max(units.X(75), std::max(captionWidth(FOKButton), captionWidth(FCancelButton)) + units.X(16)),
        std::max(units.Y(25), metrics.height() + units.Y(8)));
    // The form is at least wide enough for both buttons, the 5-unit gap between them, the 15-unit
    // right margin and the left margin.
    FFormWidth = std::max(FFormWidth, 2 * buttonSize.width() + units.X(5) + units.X(15) + left);
    const int buttonTop = y + units.Y(10);
    // Cancel sits 15 dialog units from the right edge, OK 5 units to its left.
    FCancelButton->setGeometry(FFormWidth - units.X(15) - buttonSize.width(), buttonTop, buttonSize.width(),
                               buttonSize.height());
    FOKButton->setGeometry(FCancelButton->x() - units.X(5) - buttonSize.width(), buttonTop, buttonSize.width(),
                           buttonSize.height());
    // buttonTop is y plus 10 dialog units, so 32 units remain below the buttons within the outer
    // size.
    const QSize outer(FFormWidth, y + FOKButton->height() + units.Y(42));
    // Never smaller than what the controls need; the rest of the outer size is the frame's.
    FForm->setMinimumSize(FFormWidth - units.X(8), buttonTop + buttonSize.height() + units.Y(8));
    // FitToWindow adds growth to these recorded sizes; recording them only now keeps earlier
    // resizes from reaching it, as eventFilter waits for FDesignGeometry.
    FDesignSize = outer;
    // Only direct children are recorded; the file dialog is left out because it is a window of its
    // own.
    for (QWidget* child : FForm->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child != FFileDlg)
            FDesignGeometry.push_back({child, child->geometry()});
    // The resize this causes reaches FitToWindow; SetOuterSize later takes the frame off once it
    // is known.
    SetOuterSize(FForm, outer, false);

    // Initial focus goes to the first editable field.
    for (int n = 0; n < FFieldCount; ++n) {
        if (IsControlEditable(FFields[size_t(n)])) {
            FFields[size_t(n)]->setFocus();
            break;
        }
    }
}

// Reopens the dialog until every editable field converts; Cancel or closing the window returns
// false at once.
bool TQueryInfoForm::Execute(const std::vector<TValueRef>& values) {
    for (;;) {
        if (FForm->exec() != QDialog::Accepted)
            return false;
        try {
            // Fields read before a failing one have already been written to their values when the
            // error shows.
            for (int i = 0; i < FFieldCount && i < int(values.size()); ++i) {
                QWidget* control = FFields[size_t(i)];
                if (!IsControlEditable(control))
                    continue;
                // Focus moves to each field before it is read, so after an error the field at
                // fault has the focus when the dialog reopens.
                control->setFocus();
                ReadBack(control, values[size_t(i)]);
            }
            return true;
        } catch (const Exception& e) {
            ShowErrorBox(FForm, e.Message());
        }
    }
}

// Writes one control's content into its value according to the kind tag; 't' and unknown tags
// write nothing.
void TQueryInfoForm::ReadBack(QWidget* control, const TValueRef& value) {
    const char kind = TagKind(control);
    switch (kind) {
    case 'S':
    case 'P':
    case 'M':
    case 'l':
        // For 'l' this is whatever is typed or selected, never a stored item value.
        value.Text() = FromQ(ControlText(control));
        break;
    case 's':
        // Assign cuts the text to the short string's byte limit.
        value.ShortText().Assign(FromQ(ControlText(control)));
        break;
    case 'I': {
        auto* edit = static_cast<TSpecialEdit*>(control);
        const int number = TextToInt(FromQ(edit->text()));
        // Checked only when minimum or maximum is nonzero; with 1 and 10, a typed 12 raises the
        // error and the dialog reopens.
        if ((edit->FMinValue != 0 || edit->FMaxValue != 0) && !InRange(number, edit->FMinValue, edit->FMaxValue))
            throw EConvertError("Value must be between " + std::to_string(edit->FMinValue) + " and " +
                                std::to_string(edit->FMaxValue) + ".");
        value.Integer() = number;
        break;
    }
    case 'D':
        value.DateTime() = TextToDate(FromQ(ControlText(control)));
        break;
    case 'T':
        value.DateTime() = TextToTime(FromQ(ControlText(control)));
        break;
    case '&':
        value.DateTime() = TextToDateTime(FromQ(ControlText(control)));
        break;
    case 'B':
        value.SetFlag(static_cast<QCheckBox*>(control)->isChecked());
        break;
    case 'L': {
        auto* combo = static_cast<QComboBox*>(control);
        std::string text = FromQ(combo->currentText());
        const int index = combo->currentIndex();
        // The stored value is used only for a selected item whose ref is nonzero and starts inside
        // FValueBuffer; selecting "Green" with (2,1) over "RG" gives "G". Otherwise the shown text
        // is the value.
        if (index >= 0 && index < combo->count()) {
            const TItemValueRef ref = combo->itemData(index).toULongLong();
            const std::uint32_t start = ItemValueStart(ref);
            if (ref != 0 && start >= 1 && start <= FValueBuffer.size())
                text = FValueBuffer.substr(start - 1, ItemValueLength(ref));
        }
        value.Text() = text;
        break;
    }
    default:
        break;
    }
}

// Checks that every editable TSpecialEdit's text converts for its kind before accepting; the
// results are discarded, as Execute converts again and also checks integer ranges.
void TQueryInfoForm::OKButtonClick(QObject* /*sender*/) {
    try {
        for (QObject* child : FForm->children()) {
            auto* edit = qobject_cast<TSpecialEdit*>(child);
            if (!edit || !IsControlEditable(edit))
                continue;
            // Focus is set first so a failing edit holds the focus under the error box.
            edit->setFocus();
            const std::string text = FromQ(edit->text());
            switch (TagKind(edit)) {
            case '&':
                TextToDateTime(text);
                break;
            case 'D':
                TextToDate(text);
                break;
            case 'I':
                TextToInt(text);
                break;
            case 'T':
                TextToTime(text);
                break;
            default:
                break;
            }
        }
    } catch (const Exception& e) {
        // The form stays open after the error.
        ShowErrorBox(FForm, e.Message());
        return;
    }
    FForm->accept();
}

// Control characters pass; any other byte missing from a non-empty FAllowedChars is refused with a
// beep and cleared to '\0', which eventFilter takes as the sign to drop the key.
void TQueryInfoForm::EditKeyPress(QObject* sender, char& key) {
    if (static_cast<unsigned char>(key) < 32)
        return;
    auto* edit = qobject_cast<TSpecialEdit*>(sender);
    if (edit && !edit->FAllowedChars.empty() && edit->FAllowedChars.find(key) == std::string::npos) {
        QueryInfoBeep()();
        key = '\0';
    }
}

// The dialog is configured in full on each browse because one instance serves every path edit.
void TQueryInfoForm::FileButtonClick(QObject* sender) {
    auto* edit = qobject_cast<TSpecialEdit*>(sender ? TagObject(sender) : nullptr);
    if (!edit)
        return;
    FFileDlg->setWindowTitle(ToQ(edit->FBrowseTitle));
    // Program entries are rebuilt along with the filters, so ProgramFilterChosen matches only this
    // edit's list.
    FProgramFilters.clear();
    FFileDlg->setNameFilters(ToNameFilters(edit->FBrowseFilter, &FProgramFilters));
    FFileDlg->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    FFileDlg->setAcceptMode(QFileDialog::AcceptOpen);
    FFileDlg->setFileMode(QFileDialog::ExistingFile);
    FFileDlg->setDefaultSuffix(ToQ(DefaultExtension));
    // Sets the executable proxy for the filter selected now, before the user picks another.
    FExecutableFilter->SetActive(ProgramFilterChosen());
    // A filter chosen in the dialog's own list, however it was chosen.
    if (auto* types = FFileDlg->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        connect(types, &QComboBox::currentIndexChanged, this, &TQueryInfoForm::ProgramFilterChanged,
                Qt::UniqueConnection);
    // FileDlgShow reads this link to learn whether the browse is in folder mode.
    SetTagObject(FFileDlg, edit);

    std::string name = FromQ(edit->text());
    // The placeholder name after the folder lets the file dialog accept a folder, and AnyFile
    // allows a name that does not exist. With FNoTrailingBackslash and the text "/data/in", the
    // name becomes "/data/in/" followed by the placeholder.
    if (edit->FFolderMode) {
        if (edit->FNoTrailingBackslash && (name.empty() || name.back() != FolderDelimiter))
            name += FolderDelimiter;
        name += FolderPlaceholder;
        FFileDlg->setFileMode(QFileDialog::AnyFile);
    }
    FFileDlg->setProperty("FileName", ToQ(name));
    if (name.empty()) {
        // The dialog is reused: an empty name must not leave the previous browse's name.
        if (auto* nameBox = FFileDlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            nameBox->clear();
    } else {
        FFileDlg->selectFile(ToQ(name));
    }
    // Rejecting leaves the edit's text as it was.
    if (FFileDlg->exec() != QDialog::Accepted)
        return;

    // Only the first selected file is used; value(0) gives an empty string when there is none.
    const std::string chosen = FromQ(FFileDlg->selectedFiles().value(0));
    if (edit->FFolderMode) {
        const std::size_t slash = chosen.rfind(FolderDelimiter);
        // Keeps everything up to and including the last '/', dropping the placeholder or any
        // chosen name: "/data/in/" plus the placeholder gives "/data/in/", trimmed to "/data/in"
        // with FNoTrailingBackslash. Without any '/' the result is empty.
        std::string path = slash == std::string::npos ? std::string() : chosen.substr(0, slash + 1);
        // The root stays "/": without its delimiter it would name no folder at all.
        if (edit->FNoTrailingBackslash && path.size() > 1 && path.back() == FolderDelimiter)
            path.pop_back();
        edit->setText(ToQ(path));
    } else {
        edit->setText(ToQ(chosen));
    }
}

// Runs on every Show of the file dialog through eventFilter, after FileButtonClick has linked the
// edit.
void TQueryInfoForm::FileDlgShow(QObject* /*sender*/) {
    auto* edit = qobject_cast<TSpecialEdit*>(TagObject(FFileDlg));
    const bool folderMode = edit && edit->FFolderMode;
    // The dialog is reused, so a file browse shows again what a folder browse hid.
    for (const char* name : FileDialogNameParts) {
        if (auto* part = FFileDlg->findChild<QWidget*>(QLatin1String(name)))
            part->setVisible(!folderMode);
    }
    // Button captions are set on each show to match the form's own OK and Cancel.
    FFileDlg->setLabelText(QFileDialog::Accept, ToQ(OkCaption));
    FFileDlg->setLabelText(QFileDialog::Reject, ToQ(CancelCaption));
}

// Connected to the dialog's type combo box in FileButtonClick.
void TQueryInfoForm::ProgramFilterChanged() {
    FExecutableFilter->SetActive(ProgramFilterChosen());
}

// True when the selected filter is one recorded as a programs filter, for example "Programs (*)"
// when reported only as "Programs".
bool TQueryInfoForm::ProgramFilterChosen() const {
    // The dialog names a filter by its description alone while it hides the patterns.
    const QString chosen = FFileDlg->selectedNameFilter();
    for (const QString& filter : FProgramFilters)
        if (filter == chosen || filter.startsWith(chosen + QStringLiteral(" (")))
            return true;
    return false;
}

// Grows the label column to the widest caption that does not wrap and moves everything in the
// field column right by the same amount.
void TQueryInfoForm::WidenLabelColumn(const TDialogUnits& units) {
    int needed = FLabelWidth;
    for (QObject* child : FForm->children()) {
        // A check box spans the label column plus 15 dialog units, so that part is taken off
        // before comparing it with a label.
        if (auto* box = qobject_cast<QCheckBox*>(child))
            needed = std::max(needed, box->sizeHint().width() - units.X(15));
        else if (auto* label = qobject_cast<QLabel*>(child); label && !label->wordWrap())
            needed = std::max(needed, label->sizeHint().width());
    }
    // With FLabelWidth 80 and a caption needing 100 px, delta is 20: labels and check boxes grow
    // 20 px, fields and browse buttons move 20 px right, the form grows 20 px.
    const int delta = needed - FLabelWidth;
    if (delta <= 0)
        return;
    const int fieldLeft = units.X(8) + FLabelWidth;
    for (QObject* child : FForm->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // The buttons are placed after this call, and the file dialog is a window of its own.
        if (!widget || widget == FFileDlg || widget == FOKButton || widget == FCancelButton)
            continue;
        // Wrapped 't' rows are labels too and widen with the column.
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QCheckBox*>(widget))
            widget->resize(widget->width() + delta, widget->height());
        else if (widget->x() >= fieldLeft)
            widget->move(widget->x() + delta, widget->y());
    }
    FFormWidth += delta;
}

// Lays the controls out again from their recorded design geometry, so repeated resizes never add
// up.
void TQueryInfoForm::FitToWindow() {
    // Only growth beyond the design size counts; a window smaller than it, as after the frame is
    // taken off, leaves dx and dy at 0 and the design layout unchanged.
    const int dx = std::max(0, FForm->width() - FDesignSize.width());
    const int dy = std::max(0, FForm->height() - FDesignSize.height());
    for (const auto& [widget, rect] : FDesignGeometry) {
        // Buttons keep to the bottom right corner.
        if (widget == FOKButton || widget == FCancelButton) {
            widget->move(rect.x() + dx, rect.y() + dy);
        } else if (widget->objectName().startsWith(QLatin1String("FileButton"))) {
            widget->move(rect.x() + dx, rect.y());
        } else {
            auto* label = qobject_cast<QLabel*>(widget);
            // Fields are everything except check boxes and non-wrapping captions, so edits, memos,
            // combo boxes and wrapped 't' rows widen; captions and check boxes keep their design
            // geometry.
            const bool field = !qobject_cast<QCheckBox*>(widget) && (!label || label->wordWrap());
            if (field)
                widget->setGeometry(rect.x(), rect.y(), rect.width() + dx, rect.height());
        }
    }
}

// One filter serves the form, the file dialog and every TSpecialEdit; it stops no event other than
// a refused typed key.
bool TQueryInfoForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FForm && event->type() == QEvent::Resize && !FDesignGeometry.empty()) {
        FitToWindow();
    } else if (watched == FFileDlg && event->type() == QEvent::Show) {
        FileDlgShow(FFileDlg);
    } else if (event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const QString text = keyEvent->text();
        // Only typed characters are filtered; shortcuts and control keys pass.
        const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                           !(keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (typed && qobject_cast<TSpecialEdit*>(watched)) {
            // Each byte of the typed text in the local 8-bit encoding is checked, so a character
            // of several bytes is refused if any of them is missing from the allowed set.
            for (const char byte : text.toLocal8Bit()) {
                char key = byte;
                EditKeyPress(watched, key);
                // Returning true swallows the whole key event, so the character never reaches the
                // edit.
                if (key == '\0')
                    return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// Checks that the descriptor has one ';' segment per value and no more than MaxFields, then builds
// the form and runs it.
bool QueryInfo(const std::string& caption, int labelChars, int editChars, const std::string& descriptor,
               const std::vector<TValueRef>& values) {
    const int count = int(values.size());
    if (CountSegments(descriptor, ";") != count)
        throw EComponentError("Number of captions and values do not match");
    if (count > TQueryInfoForm::MaxFields)
        throw EComponentError("Maximum number of fields cannot exceed " + std::to_string(TQueryInfoForm::MaxFields));
    // The unique_ptr destroys the form, and with it the window, on every exit, exceptions from
    // Build or Execute included.
    const auto form = std::make_unique<TQueryInfoForm>(caption, labelChars, editChars, descriptor, values);
    return form->Execute(values);
}
