// Building the dialog window from a descriptor: controls, names, layout from the window's font
// metrics, the values shown, the options, the focus, and the malformed descriptors.

#include "Support.h"

#include "querydialog/DateTimeText.h"
#include "querydialog/ModalDriver.h"

#include "platform/SystemInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The base colour that non-editable controls get, as the tests below check through the palette.
const QColor Silver(192, 192, 192);

TEST(Construction, EmptyDescriptorHasOnlyTheTwoButtons) {
    TQueryInfoForm form("Empty", 16, 50, "", {});
    // The character width is the advance of "0" in the window's font; every width below is a
    // multiple of it.
    const int charWidth = FormMetrics(form).horizontalAdvance("0");
    EXPECT_EQ(form.FCharWidth, charWidth);
    EXPECT_EQ(form.FLineHeight, FormMetrics(form).height() + 8);
    EXPECT_EQ(form.FFieldCount, 0);
    // Label width 16 and edit width 50 characters, plus 24 pixels of margins: 66 character widths
    // plus 24.
    EXPECT_EQ(form.FForm->width(), 66 * charWidth + 24);
    // With no rows: 8 pixels above where the rows would start, the 25-pixel button row, and 42
    // below it.
    EXPECT_EQ(form.FForm->height(), 8 + 25 + 42);
    EXPECT_EQ(form.FForm->windowTitle(), "Empty");

    ASSERT_NE(form.FOKButton, nullptr);
    EXPECT_EQ(form.FOKButton->objectName(), "OKButton");
    EXPECT_EQ(form.FOKButton->text(), "O&k");
    EXPECT_TRUE(form.FOKButton->isDefault());
    // With no rows y stays 8, so the buttons sit at 8 + 10 = 18; OK starts 170 pixels and Cancel
    // 90 pixels from the right edge, both 75 by 25.
    EXPECT_EQ(form.FOKButton->geometry(), QRect(form.FFormWidth - 170, 18, 75, 25));
    EXPECT_EQ(form.FCancelButton->objectName(), "CancelButton");
    EXPECT_EQ(form.FCancelButton->text(), "&Cancel");
    EXPECT_EQ(form.FCancelButton->geometry(), QRect(form.FFormWidth - 90, 18, 75, 25));
    EXPECT_EQ(form.FFileDlg->objectName(), "FileDlg");

    QStringList widgets;
    // Only the direct children are listed, so the controls inside the file dialog are not counted.
    for (QWidget* w : form.FForm->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        widgets << w->objectName();
    EXPECT_EQ(widgets, QStringList({"FileDlg", "OKButton", "CancelButton"}));
}

TEST(Construction, RowsFollowTheFontMetrics) {
    std::string name = "n", path = "/p", notes = "a\nb";
    std::int32_t count = 3;
    bool flag = true;
    std::string wrapped = "x";
    TQueryInfoForm form("Layout", 12, 30,
                        "S,'&Name';I,'Count',1,10;M,'Notes',3;B,'Flag';P,'Path';t,'A longer note that wraps';"
                        "L,'List','a','b'",
                        {&name, &count, &notes, &flag, &path, nullptr, &wrapped});
    const QFontMetrics fm = FormMetrics(form);
    const int cw = fm.horizontalAdvance("0");
    const int lh = fm.height() + 8;
    const int lw = 12 * cw, ew = 30 * cw;
    EXPECT_EQ(form.FLabelWidth, lw);
    EXPECT_EQ(form.FEditWidth, ew);
    EXPECT_EQ(form.FFormWidth, lw + ew + 24);
    EXPECT_EQ(form.FFieldCount, 7);

    int y = 8;
    auto* label0 = Find<QLabel>(form, "ValuesLab0");
    auto* edit0 = Find<TSpecialEdit>(form, "ValuesEdit0");
    ASSERT_TRUE(label0 && edit0);
    // Labels start at x 8; an edit sits 3 pixels above its label at x 8 plus the label width, and
    // each single-line row advances by the line height plus 2.
    EXPECT_EQ(label0->geometry().topLeft(), QPoint(8, y));
    EXPECT_EQ(label0->width(), lw);
    EXPECT_EQ(label0->buddy(), edit0);
    EXPECT_EQ(edit0->geometry(), QRect(8 + lw, y - 3, ew, lh));
    y += lh + 2;

    auto* edit1 = Find<TSpecialEdit>(form, "ValuesEdit1");
    ASSERT_TRUE(edit1);
    EXPECT_EQ(Find<QLabel>(form, "ValuesLab1")->y(), y);
    EXPECT_EQ(edit1->geometry(), QRect(8 + lw, y - 3, ew, lh));
    y += lh + 2;

    auto* memo = Find<QPlainTextEdit>(form, "ValuesMemo2");
    ASSERT_TRUE(memo);
    // A memo with 3 lines is 3 line heights tall, and the next row starts 3 line heights plus 2
    // below.
    EXPECT_EQ(memo->geometry(), QRect(8 + lw, y - 3, ew, 3 * lh));
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(memo->toPlainText(), "a\nb");
    y += 3 * lh + 2;

    auto* box = Find<QCheckBox>(form, "ValuesLab3");
    ASSERT_TRUE(box);
    // A B field has no label: the check box itself, named ValuesLab3, starts at x 6 and is 15
    // pixels wider than a label.
    EXPECT_EQ(box->geometry(), QRect(6, y - 3, lw + 15, lh));
    EXPECT_EQ(box->text(), "Flag");
    EXPECT_TRUE(box->isChecked());
    y += lh + 2;

    auto* pathEdit = Find<TSpecialEdit>(form, "ValuesEdit4");
    auto* button = Find<QPushButton>(form, "FileButton4");
    ASSERT_TRUE(pathEdit && button);
    // The browse button is as wide as "..." plus 10, and the path edit gives up that width so the
    // two together fill the edit column.
    const int buttonWidth = fm.horizontalAdvance("...") + 10;
    EXPECT_EQ(button->text(), "...");
    EXPECT_EQ(pathEdit->geometry(), QRect(8 + lw, y - 3, ew - buttonWidth, lh));
    EXPECT_EQ(button->geometry(), QRect(8 + lw + ew - buttonWidth, y - 3, buttonWidth, lh));
    y += lh + 2;

    auto* note = Find<QLabel>(form, "ValuesLab5");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->wordWrap());
    // A note spans both columns at x 8 without the 3-pixel lift, is as tall as its wrapped text
    // needs, and the next row starts 8 pixels below it.
    EXPECT_EQ(note->geometry(), QRect(8, y, lw + ew, note->heightForWidth(lw + ew)));
    EXPECT_EQ(form.FFields[5], nullptr);
    y += note->height() + 8;

    auto* list = Find<QComboBox>(form, "ValuesEdit6");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->geometry().topLeft(), QPoint(8 + lw, y - 3));
    EXPECT_EQ(list->width(), ew);
    // A combo box may be taller than a line, so the rows after it follow its real height.
    EXPECT_GE(list->height(), lh);
    y += list->height() + 2;

    // The buttons sit 10 pixels below the last row, and the window adds their 25 and 42 more below
    // them.
    EXPECT_EQ(form.FOKButton->y(), y + 10);
    EXPECT_EQ(form.FForm->height(), y + 25 + 42);

    // Each field control carries its kind letter in its tag.
    const char kinds[] = "SIMBPtL";
    for (int n = 0; n < 7; ++n) {
        // The note has no field control, so FFields holds null there.
        if (form.FFields[size_t(n)]) {
            EXPECT_EQ(form.FFields[size_t(n)]->property("Tag").toInt(), kinds[n]) << n;
        }
    }
}

TEST(Construction, TabOrderIsButtonsThenFields) {
    std::string a, b, c;
    std::int32_t i = 0;
    TQueryInfoForm form("Tabs", 10, 20, "S,'a';I,'i';P,'p';l,'c'", {&a, &i, &b, &c});
    QStringList order;
    QWidget* w = form.FOKButton;
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != form.FOKButton && order.size() < 20);
    // An editable list's text box is its own focus stop inside the list.
    order.removeAll(QString());
    // The buttons come first, then the fields in order, a path edit before its browse button.
    EXPECT_EQ(order.mid(0, 7), QStringList({"OKButton", "CancelButton", "ValuesEdit0", "ValuesEdit1", "ValuesEdit2",
                                            "FileButton2", "ValuesEdit3"}));
}

TEST(Construction, HeadOptionLetters) {
    struct Case {
        const char* head;
        bool password;
        bool editable;
    } cases[] = {{"SP", true, true}, {"SD", false, false}, {"Sx", false, true},
                 {"S", false, true}, {"IP", true, true},   {"PD", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        std::string text = "abc";
        std::int32_t number = 123;
        const bool integer = c.head[0] == 'I';
        TQueryInfoForm form("Options", 10, 20, std::string(c.head) + ",'Field'",
                            {integer ? TValueRef(&number) : TValueRef(&text)});
        auto* edit = Find<TSpecialEdit>(form, "ValuesEdit0");
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->echoMode() == QLineEdit::Password, c.password);
        const QString shown = integer ? "123" : "abc";
        // A password field shows one '*' for each character, numbers included.
        EXPECT_EQ(edit->displayText(), c.password ? QString(shown.size(), '*') : shown);
        EXPECT_EQ(IsControlEditable(edit), c.editable);
        EXPECT_EQ(edit->isReadOnly(), !c.editable);
        // Silver goes with display-only: the base colour is silver exactly when the control is not
        // editable.
        EXPECT_EQ(edit->palette().color(QPalette::Base) == Silver, !c.editable);
    }
}

TEST(Construction, DisplayOnlyListsAndBoxesAreDisabledAndSilver) {
    std::string choice = "b";
    bool flag = false;
    std::string notes = "n";
    TQueryInfoForm form("Options", 10, 20, "LD,'List','a','b';BD,'Flag';MD,'Notes'", {&choice, &flag, &notes});
    for (QWidget* control : {form.FFields[0], form.FFields[1], form.FFields[2]}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(IsControlEditable(control));
        EXPECT_EQ(control->palette().color(QPalette::Base), Silver);
    }
    EXPECT_FALSE(form.FFields[0]->isEnabled());
    EXPECT_FALSE(form.FFields[1]->isEnabled());
    // A memo is made read-only, not disabled, so its text can still be scrolled and copied.
    EXPECT_TRUE(form.FFields[2]->isEnabled());
}

TEST(Construction, ControlEditableHelpers) {
    QWidget parent;
    QLineEdit edit(&parent);
    QCheckBox box(&parent);
    // A null control counts as not editable.
    EXPECT_FALSE(IsControlEditable(nullptr));
    edit.setEnabled(false);
    EXPECT_TRUE(IsControlEditable(&edit)); // an edit counts by its read-only state only
    SetControlEditable(&edit, false);
    EXPECT_FALSE(IsControlEditable(&edit));
    SetControlEditable(&edit, true);
    EXPECT_TRUE(IsControlEditable(&edit));
    EXPECT_EQ(edit.palette().color(QPalette::Base), Silver); // the colour never changes back
    // A check box has no read-only state; the helpers work on it too, and the result round-trips.
    SetControlEditable(&box, false);
    EXPECT_FALSE(IsControlEditable(&box));
    SetControlEditable(&box, true);
    EXPECT_TRUE(IsControlEditable(&box));
}

TEST(Construction, UnquotedCaptionTakesTheNextQuotedText) {
    std::string text;
    // "Name" has no quotes, so it is passed over and the quoted 'abc' becomes the caption; the 20
    // then counts as no parameter.
    TQueryInfoForm form("Caption", 10, 20, "S,Name,20,'abc'", {&text});
    EXPECT_EQ(Find<QLabel>(form, "ValuesLab0")->text(), "abc");
    auto* edit = Find<TSpecialEdit>(form, "ValuesEdit0");
    // With no parameters left, there is no length limit (0) and no restriction on the characters.
    EXPECT_EQ(edit->LimitText(), 0);
    EXPECT_EQ(edit->FAllowedChars, "");
}

TEST(Construction, QuotedCaptionsAndItemsMayHoldDelimiters) {
    std::string a, b;
    // Double quotes let a caption hold a single quote, ';' and ','; inside single quotes a doubled
    // quote stands for one; 'a,b|1' shows "a,b" with the value 1.
    TQueryInfoForm form("Quotes", 10, 20, R"(S,"It's; a, test";L,'Say ''hi''','x;y','a,b|1')", {&a, &b});
    EXPECT_EQ(Find<QLabel>(form, "ValuesLab0")->text(), "It's; a, test");
    EXPECT_EQ(Find<QLabel>(form, "ValuesLab1")->text(), "Say 'hi'");
    auto* list = Find<QComboBox>(form, "ValuesEdit1");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "x;y");
    EXPECT_EQ(list->itemText(1), "a,b");
}

TEST(Construction, TextFieldParameters) {
    std::string text = "abc";
    TShortString shortText("xyz");
    TQueryInfoForm form("Parameters", 10, 20, "S,'Limited',5,'abc';s,'Short',-1", {&text, &shortText});
    auto* edit0 = Find<TSpecialEdit>(form, "ValuesEdit0");
    auto* edit1 = Find<TSpecialEdit>(form, "ValuesEdit1");
    // The second parameter is the length limit and the third the allowed characters.
    EXPECT_EQ(edit0->LimitText(), 5);
    EXPECT_EQ(edit0->FAllowedChars, "abc");
    EXPECT_EQ(edit0->text(), "abc");
    // For the "s" field the limit -1 comes out as 0: no limit.
    EXPECT_EQ(edit1->LimitText(), 0);
    EXPECT_EQ(edit1->text(), "xyz");
}

TEST(Construction, IntegerField) {
    std::int32_t number = -42;
    TQueryInfoForm form("Integer", 10, 20, "I,'Number',0,0", {&number});
    auto* edit = Find<TSpecialEdit>(form, "ValuesEdit0");
    EXPECT_EQ(edit->text(), "-42");
    EXPECT_EQ(edit->FAllowedChars, "0123456789");
    // 11 characters fit the longest 32-bit value, "-2147483648"; the minus sign shows in the text
    // although only digits are allowed to be typed.
    EXPECT_EQ(edit->LimitText(), 11);
    EXPECT_EQ(edit->FMinValue, 0);
    EXPECT_EQ(edit->FMaxValue, 0);
}

TEST(Construction, DateFieldsShowTheLocaleFormats) {
    // The same moment is shown in three ways: date, time, and "&" for both.
    double date = EncodeDateTime(2024, 3, 15, 14, 5, 9, 0);
    double time = date;
    double both = date;
    double midnight = EncodeDateTime(2024, 3, 15, 0, 0, 0, 0);
    TQueryInfoForm form("Dates", 10, 20, "D,'d';T,'t';&,'both';&,'midnight'", {&date, &time, &both, &midnight});
    // The tests run in the C locale: month/day/year and a 24-hour clock.
    EXPECT_EQ(Find<TSpecialEdit>(form, "ValuesEdit0")->text(), "03/15/2024");
    EXPECT_EQ(Find<TSpecialEdit>(form, "ValuesEdit1")->text(), "14:05:09");
    EXPECT_EQ(Find<TSpecialEdit>(form, "ValuesEdit2")->text(), "03/15/2024 14:05:09");
    // At midnight an "&" field shows only the date.
    EXPECT_EQ(Find<TSpecialEdit>(form, "ValuesEdit3")->text(), "03/15/2024");
}

TEST(Construction, MemoHeightFollowsItsLines) {
    struct Case {
        const char* lines;
        int rows;
    } cases[] = {{"0", 1}, {"-3", 1}, {"", 1}, {"3", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        std::string notes;
        TQueryInfoForm form("Memo", 10, 20, std::string("M,'Notes',") + c.lines, {&notes});
        auto* memo = Find<QPlainTextEdit>(form, "ValuesMemo0");
        ASSERT_TRUE(memo);
        EXPECT_EQ(memo->height(), c.rows * form.FLineHeight);
        // Worked height: 8 + rows × line height + 2 for the row gap, then 25 and 42 for the
        // buttons.
        EXPECT_EQ(form.FForm->height(), 8 + c.rows * form.FLineHeight + 2 + 25 + 42);
    }
}

TEST(Construction, CheckBoxStartsFromTheBooleanByte) {
    struct Case {
        std::uint8_t byte;
        bool checked;
    } cases[] = {{0, false}, {1, true}, {7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byte));
        std::uint8_t flag = c.byte;
        TQueryInfoForm form("Box", 10, 20, "B,'Flag'", {&flag});
        auto* box = Find<QCheckBox>(form, "ValuesLab0");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->isChecked(), c.checked);
        EXPECT_EQ(form.FForm->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 0); // no label
    }
}

// The columns of `widget` (in its parent's coordinates) that hold text-dark pixels: the first
// and one past the last; {0, 0} when there are none. Box frames and backgrounds are lighter.
std::pair<int, int> InkColumns(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (QColor(image.pixel(x, y)).lightness() < 96) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    if (first < 0)
        return {0, 0};
    // The widget's x shifts the columns into its parent's coordinates; the second value is one
    // past the last inked column.
    return {widget->x() + first, widget->x() + last + 1};
}

TEST(Construction, CheckBoxCaptionStartsWhereTheLabelsStartAndTheBoxStandsRight) {
    std::string name = "n";
    bool flag = false;
    std::string path;
    // Same caption on every row, so that the glyphs' own bearings cancel out.
    TQueryInfoForm form("Box", 16, 30, "S,'Word';B,'Word';P,'Word'", {&name, &flag, &path});
    auto* label = Find<QLabel>(form, "ValuesLab0");
    auto* box = Find<QCheckBox>(form, "ValuesLab1");
    auto* pathLabel = Find<QLabel>(form, "ValuesLab2");
    ASSERT_TRUE(label && box && pathLabel);
    // The form is shown so that grab draws the controls with their real style and font.
    form.FForm->show();

    // The tight bounding rectangle measures only the glyphs' ink, matching what InkColumns finds.
    const int captionWidth = FormMetrics(form).tightBoundingRect("Word").width();
    const auto labelInk = InkColumns(label);
    const auto boxInk = InkColumns(box);
    EXPECT_EQ(InkColumns(pathLabel).first, labelInk.first);
    ASSERT_NE(labelInk.second, 0) << "no text drawn";
    // The caption's ink is the width of its text: no box drawn into what was taken for text.
    EXPECT_NEAR(boxInk.second - boxInk.first, captionWidth, 3);
    // Labels stand at 8, the check box at 6: its caption may start up to those 2 pixels earlier.
    EXPECT_NEAR(boxInk.first, labelInk.first, 8 - 6);

    // The box takes the right end of the control, after the caption.
    QStyleOptionButton option;
    option.initFrom(box);
    const int boxWidth = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, box);
    // The indicator's width, taken from the style, must stay clear at the right end, after the
    // caption's ink.
    EXPECT_LE(boxInk.second, box->geometry().right() + 1 - boxWidth);
    // A click on the caption toggles the box, as a click on the box does.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(2, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - boxWidth / 2 - 1, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
    form.FForm->hide();
}

TEST(Construction, TheShownWindowHasTheOuterSizeFrameIncluded) {
    std::string text;
    TQueryInfoForm form("Size", 16, 50, "S,'Text'", {&text});
    // One row: 8 + line height + 2, then 25 and 42 for the buttons.
    const QSize outer(form.FFormWidth, 8 + form.FLineHeight + 2 + 25 + 42);
    EXPECT_EQ(form.FForm->size(), outer); // before it is shown no frame is known
    form.FForm->show();
    // The window manager adds the frame after the window is shown, so the test waits for the frame
    // size to settle at the designed size.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.FForm->frameGeometry().size() == outer; }, 2000))
        << form.FForm->frameGeometry().width() << "x" << form.FForm->frameGeometry().height();
    // The buttons keep their places, inside the smaller inner area.
    EXPECT_EQ(form.FCancelButton->x(), form.FFormWidth - 90);
    EXPECT_LE(form.FCancelButton->geometry().right(), form.FForm->width());
    form.FForm->hide();
}

TEST(Construction, AnEnlargedWindowWidensTheFieldsAndKeepsTheButtonsInTheCorner) {
    std::string text, path;
    TQueryInfoForm form("Size", 16, 50, "S,'Text';P,'Path'", {&text, &path});
    const QSize designed = form.FForm->size();
    auto* edit = Find<QLineEdit>(form, "ValuesEdit0");
    auto* pathEdit = Find<QLineEdit>(form, "ValuesEdit1");
    auto* browse = Find<QPushButton>(form, "FileButton1");
    auto* label = Find<QLabel>(form, "ValuesLab0");
    ASSERT_TRUE(edit && pathEdit && browse && label);
    const QRect editBefore = edit->geometry(), labelBefore = label->geometry();
    const QRect okBefore = form.FOKButton->geometry(), browseBefore = browse->geometry();
    // It may be enlarged, never made smaller than its controls need.
    EXPECT_GT(form.FForm->maximumWidth(), designed.width());
    EXPECT_LE(form.FForm->minimumWidth(), designed.width());
    EXPECT_GE(form.FForm->minimumWidth(), form.FCancelButton->geometry().right() + 1);
    EXPECT_GE(form.FForm->minimumHeight(), form.FCancelButton->geometry().bottom() + 1);

    form.FForm->show();
    // Growing by 100 by 40: edits widen by 100, the browse button moves right by 100, labels stay
    // put, and the buttons follow the bottom-right corner.
    form.FForm->resize(designed + QSize(100, 40));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->geometry() == editBefore.adjusted(0, 0, 100, 0); }, 2000))
        << edit->width();
    EXPECT_EQ(browse->geometry(), browseBefore.translated(100, 0));
    EXPECT_EQ(pathEdit->geometry().right() + 1, browse->x());
    EXPECT_EQ(label->geometry(), labelBefore);
    EXPECT_EQ(form.FOKButton->geometry(), okBefore.translated(100, 40));

    form.FForm->resize(designed);
    // Shrinking back restores the designed layout, so the layout follows the size in both
    // directions.
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->geometry() == editBefore; }, 2000));
    EXPECT_EQ(form.FOKButton->geometry(), okBefore);
    form.FForm->hide();
}

TEST(Construction, FixedListSelectsTheItemWhoseValueMatches) {
    struct Case {
        const char* descriptor;
        const char* variable;
        int selected;
    } cases[] = {
        {"L,'Answer','Yes|1','No|0'", "0", 1},    {"L,'Answer','Yes|1','No|0'", "1", 0},
        {"L,'Answer','Yes|1','No|0'", "No", 0}, // the shown text is not the value
        {"L,'Answer','Yes|1','No|0'", "2", 0},  // no match: the first item
        {"L,'Answer','A|1','B|1'", "1", 1},     // the later of two equal values
        {"L,'Answer','red','green'", "green", 1}, {"L,'Answer'", "x", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.descriptor) + " / " + c.variable);
        std::string value = c.variable;
        TQueryInfoForm form("List", 10, 20, c.descriptor, {&value});
        auto* list = Find<QComboBox>(form, "ValuesEdit0");
        ASSERT_TRUE(list);
        EXPECT_FALSE(list->isEditable());
        EXPECT_EQ(list->currentIndex(), c.selected);
        EXPECT_EQ(value, c.variable); // construction never writes
    }
}

TEST(Construction, ListItemValuesGoIntoTheValueBuffer) {
    std::string value;
    // The three items' values, "1" and "0", are stored one after another as "10" in the form's
    // value buffer.
    TQueryInfoForm form("List", 10, 20, "L,'Answer','Yes|1','Maybe','No|0'", {&value});
    auto* list = Find<QComboBox>(form, "ValuesEdit0");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), "Yes");
    EXPECT_EQ(list->itemText(1), "Maybe");
    EXPECT_EQ(list->itemText(2), "No");
    EXPECT_EQ(form.FValueBuffer, "10");
    // Yes refers to MakeItemValueRef(1, 1) and No to MakeItemValueRef(2, 1) in that buffer; Maybe
    // has no value, and its data is 0.
    EXPECT_EQ(list->itemData(0).toULongLong(), MakeItemValueRef(1, 1));
    EXPECT_EQ(list->itemData(1).toULongLong(), 0u);
    EXPECT_EQ(list->itemData(2).toULongLong(), MakeItemValueRef(2, 1));
}

TEST(Construction, EditableListShowsTheVariable) {
    std::string value = "typed";
    // An editable list shows the variable as its text even though "typed" is no item; "A|x" shows
    // only "A".
    TQueryInfoForm form("List", 10, 20, "l,'Options','A|x','/c /r'", {&value});
    auto* list = Find<QComboBox>(form, "ValuesEdit0");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isEditable());
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), "A");
    EXPECT_EQ(list->currentText(), "typed");
}

TEST(Construction, PathFieldParameters) {
    struct Case {
        const char* parameters;
        const char* filter;
        const char* title;
        bool folder;
        bool noTrailing;
    } cases[] = {
        {"", "All files (*.*)|*.*", "Select a file", false, false},
        {",'Help Compiler (HCW.EXE)|HCW.EXE','Select Help Compiler'", "Help Compiler (HCW.EXE)|HCW.EXE",
         "Select Help Compiler", false, false},
        {",'.','Pick a folder',1", ".", "Pick a folder", true, true},
        {",'.x','',0", ".x", "Select a file", true, false},
        {",'','',-1", "All files (*.*)|*.*", "Select a file", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        std::string path = "/x";
        TQueryInfoForm form("Path", 10, 20, std::string("P,'Path'") + c.parameters, {&path});
        auto* edit = Find<TSpecialEdit>(form, "ValuesEdit0");
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->FBrowseFilter, c.filter);
        EXPECT_EQ(edit->FBrowseTitle, c.title);
        EXPECT_EQ(edit->FFolderMode, c.folder);
        EXPECT_EQ(edit->FNoTrailingBackslash, c.noTrailing);
        EXPECT_EQ(edit->LimitText(), 0);
        EXPECT_EQ(edit->text(), "/x");
    }
}

TEST(Construction, FocusGoesToTheFirstEditableField) {
    std::string a = "a", b = "b";
    // The note takes no focus and the display-only field is passed over, so the third field gets
    // it.
    TQueryInfoForm form("Focus", 10, 20, "t,'Intro';SD,'Fixed';S,'Free'", {nullptr, &a, &b});
    EXPECT_EQ(form.FForm->focusWidget(), Find<QWidget>(form, "ValuesEdit2"));

    TModalDriver driver;
    QWidget* focused = nullptr;
    driver.Then([&](QWidget* modal) {
        focused = QApplication::focusWidget();
        TModalDriver::Reject(modal);
    });
    // Execute shows the form modally; with the step rejecting it, Execute returns false.
    EXPECT_FALSE(form.Execute({nullptr, &a, &b}));
    EXPECT_EQ(focused, Find<QWidget>(form, "ValuesEdit2"));
    EXPECT_TRUE(driver.Unexpected().isEmpty());
}

TEST(Construction, MalformedCallsRaiseTheirMessages) {
    std::string s1, s2, s3;
    std::int32_t number = 0;
    // 65 strings and references, one more than the 64-field maximum.
    std::vector<std::string> many(65);
    std::vector<TValueRef> refs65ptr;
    for (auto& s : many)
        refs65ptr.push_back(&s);
    std::string fields65, fields64;
    for (int i = 0; i < 65; ++i)
        fields65 += (i ? ";" : "") + std::string("S,'x'");
    // Removing the last ";S,'x'", which is 6 characters, leaves 64 fields.
    fields64 = fields65.substr(0, fields65.size() - 6);

    struct Case {
        const char* name;
        std::string descriptor;
        std::vector<TValueRef> values;
        const char* message;
    } cases[] = {
        {"lower-case kind", "i,'x'", {&number}, "Invalid data type i"},
        {"kind F", "S,'a';S,'b';F,'c'", {&s1, &s2, &s3}, "Invalid data type F at field #2"},
        {"empty head", ",'x'", {&s1}, "Invalid data type "},
        {"too few references", "S,'a';S,'b'", {&s1}, "Number of captions and values do not match"},
        {"too many references", "S,'a'", {&s1, &s2}, "Number of captions and values do not match"},
        {"one character counts no field", "S", {&s1}, "Number of captions and values do not match"},
        {"65 fields", fields65, refs65ptr, "Maximum number of fields cannot exceed 64"},
        {"65 references, 64 fields", fields64, refs65ptr, "Number of captions and values do not match"},
        {"integer field given a text", "I,'n'", {&s1}, "Invalid value reference at field #0"},
        {"text field given nothing", "S,'a';S,'b'", {&s1, nullptr}, "Invalid value reference at field #1"},
    };
    TModalDriver driver; // no step: any window shown would be recorded as unexpected
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ComponentErrorOf runs the call and returns the message of the error it raises.
        EXPECT_EQ(ComponentErrorOf([&] { QueryInfo("Bad", 10, 20, c.descriptor, c.values); }), c.message);
    }
    EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
}

TEST(Construction, MaximumOfSixtyFourFieldsIsBuilt) {
    std::vector<std::string> texts(64, "v");
    std::vector<TValueRef> refs;
    for (auto& s : texts)
        refs.push_back(&s);
    std::string descriptor;
    for (int i = 0; i < 64; ++i)
        descriptor += (i ? ";" : "") + std::string("S,'x'");
    // Exactly 64 fields build without error, up to ValuesEdit63.
    TQueryInfoForm form("Many", 4, 8, descriptor, refs);
    EXPECT_EQ(form.FFieldCount, 64);
    EXPECT_NE(Find<TSpecialEdit>(form, "ValuesEdit63"), nullptr);
}

} // namespace
