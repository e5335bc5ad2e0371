// Running the dialog: cancel, confirm and read-back by kind, the OK pre-check, the range check
// after the window closed, the key filter and the typing limits.

#include "Support.h"

#include "querydialog/DateTimeText.h"
#include "querydialog/ModalDriver.h"

#include "platform/SystemInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A missing child is recorded as a failure naming it, but the test goes on and the result is null.
template <typename T> T* In(QWidget* modal, const char* name) {
    T* child = modal->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

void ClickOk(QWidget* modal) {
    In<QPushButton>(modal, "OKButton")->click();
}

// Counts the beeps of refused keys while it lives.
class BeepCounter {
public:
    // Saves the current beep hook and puts a counter in its place; the lambda holds this, so the
    // destructor restores the saved hook before the counter is gone.
    BeepCounter() : FSaved(QueryInfoBeep()) {
        QueryInfoBeep() = [this] { ++FCount; };
    }
    ~BeepCounter() { QueryInfoBeep() = FSaved; }
    int Count() const { return FCount; }

private:
    std::function<void()> FSaved;
    int FCount = 0;
};

// Gives "title | text" so both are compared in one string; any other window gives a marker no
// expected text equals.
std::string MessageBoxText(QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    return box ? box->windowTitle().toStdString() + " | " + box->text().toStdString() : "(not a message box)";
}

TEST(Run, CancelWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(QWidget*)> leave;
    } cases[] = {
        {"Cancel button", [](QWidget* m) { In<QPushButton>(m, "CancelButton")->click(); }},
        {"Escape key", [](QWidget* m) { QTest::keyClick(In<QWidget>(m, "ValuesEdit1"), Qt::Key_Escape); }},
        {"close box", [](QWidget* m) { m->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "before";
        std::int32_t number = 7;
        // Each case gets its own driver, so no step is left over from an earlier case.
        TModalDriver driver;
        driver.Then([&](QWidget* modal) {
            In<QLineEdit>(modal, "ValuesEdit0")->setText("after");
            In<QLineEdit>(modal, "ValuesEdit1")->setText("8");
            c.leave(modal);
        });
        EXPECT_FALSE(QueryInfo("Cancel", 10, 20, "S,'Text';I,'Number'", {&text, &number}));
        EXPECT_EQ(text, "before");
        EXPECT_EQ(number, 7);
        // No step may be left, so a case whose window never appeared fails here.
        EXPECT_EQ(driver.PendingSteps(), 0);
        EXPECT_TRUE(driver.Unexpected().isEmpty());
    }
}

TEST(Run, ConfirmWritesEveryKind) {
    std::string text = "t", options = "/c";
    TShortString shortText("s");
    std::string memo = "m", fixedList = "1", path = "/old";
    std::int32_t number = 1;
    double date = 0, time = 0, both = 0;
    std::uint8_t flag = 0;
    bool boolFlag = true;
    TModalDriver driver;
    driver.Then([&](QWidget* m) {
        In<QLineEdit>(m, "ValuesEdit0")->setText("new text");
        In<QLineEdit>(m, "ValuesEdit1")->setText("short");
        In<QPlainTextEdit>(m, "ValuesMemo2")->setPlainText("line 1\nline 2");
        In<QLineEdit>(m, "ValuesEdit3")->setText("-12");
        In<QLineEdit>(m, "ValuesEdit4")->setText("2/29/2024");
        In<QLineEdit>(m, "ValuesEdit5")->setText("23:59:58");
        In<QLineEdit>(m, "ValuesEdit6")->setText("12/31/1999 6:07");
        // The click turns flag from 0 to 1; the one at ValuesLab11 turns boolFlag from true to
        // false.
        In<QCheckBox>(m, "ValuesLab7")->click();
        // Index 1 of 'Yes|1','No|0' is No, whose part after the bar, 0, is what gets stored.
        In<QComboBox>(m, "ValuesEdit8")->setCurrentIndex(1);
        In<QComboBox>(m, "ValuesEdit9")->setCurrentIndex(0);
        In<QLineEdit>(m, "ValuesEdit10")->setText("/usr/bin/env");
        In<QCheckBox>(m, "ValuesLab11")->click();
        // Enter in a field presses the default button.
        QTest::keyClick(In<QLineEdit>(m, "ValuesEdit3"), Qt::Key_Return);
    });
    EXPECT_TRUE(QueryInfo(
        "All kinds", 10, 20,
        "S,'S';s,'s';M,'M';I,'I';D,'D';T,'T';&,'&';B,'B';L,'L','Yes|1','No|0';l,'l','A|x';P,'P';"
        "B,'B2'",
        {&text, &shortText, &memo, &number, &date, &time, &both, &flag, &fixedList, &options, &path, &boolFlag}));
    EXPECT_EQ(text, "new text");
    EXPECT_EQ(shortText.Text(), "short");
    EXPECT_EQ(memo, "line 1\nline 2");
    EXPECT_EQ(number, -12);
    EXPECT_EQ(date, EncodeDateTime(2024, 2, 29, 0, 0, 0, 0));
    // 23:59:58 is 86398/86400 of a day.
    EXPECT_NEAR(time, (23 * 3600 + 59 * 60 + 58) / 86400.0, 1e-9);
    EXPECT_NEAR(both, EncodeDateTime(1999, 12, 31, 6, 7, 0, 0), 1e-9);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(fixedList, "0");
    EXPECT_EQ(options, "A"); // an editable list's value is its text, never the item's value
    EXPECT_EQ(path, "/usr/bin/env");
    EXPECT_FALSE(boolFlag);
    EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
}

// Gives `target` the keyboard focus in the active modal window; false when it could not take it.
bool FocusOn(QWidget* modal, QWidget* target) {
    // setFocus changes the application's focus widget only in the active window, so the modal
    // window is made active first.
    QApplication::setActiveWindow(modal);
    target->setFocus(Qt::TabFocusReason);
    return target->hasFocus(); // follows a focus proxy, as from a list's text part to the list
}

// Enter in a field or a check box presses OK as the default button, while a focused push button
// takes Enter itself, so focus on Cancel cancels. options equals the list's item, and staying so
// shows Enter in the list's text part changes nothing.
TEST(Run, EnterActsOnTheFocusedButtonAndElseConfirms) {
    struct Case {
        const char* focus; // object name; the editable list's text part for "ValuesEdit1"
        bool confirmed;
    } cases[] = {
        {"CancelButton", false}, {"OKButton", true},   {"ValuesEdit0", true},
        {"ValuesEdit1", true},   {"ValuesLab2", true}, // a check box is no push button: OK takes Enter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        std::string text = "before", options = "/c /r /e /m";
        bool flag = false;
        bool focused = false;
        TModalDriver driver;
        driver.Then([&](QWidget* m) {
            In<QLineEdit>(m, "ValuesEdit0")->setText("after");
            QWidget* target = In<QWidget>(m, c.focus);
            // Keys of an editable list go to its line edit, so that part is focused and sent
            // Return.
            if (auto* combo = qobject_cast<QComboBox*>(target))
                target = combo->lineEdit();
            focused = FocusOn(m, target);
            QTest::keyClick(target, Qt::Key_Return);
        });
        EXPECT_EQ(QueryInfo("Enter", 10, 20, "S,'Text';l,'Options','/c /r /e /m';B,'Flag'", {&text, &options, &flag}),
                  c.confirmed);
        EXPECT_TRUE(focused);
        EXPECT_EQ(text, c.confirmed ? "after" : "before");
        EXPECT_EQ(options, "/c /r /e /m");
        EXPECT_EQ(driver.PendingSteps(), 0);
        EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
    }
}

// Three windows in turn: the dialog, where Enter on the focused browse button opens the file
// window; the file window, rejected; and the dialog again, still open, then cancelled.
TEST(Run, EnterOnTheFocusedBrowseButtonBrowsesAndDoesNotConfirm) {
    std::string path = "/old";
    bool browsed = false, focused = false, openAfterBrowse = false;
    TModalDriver driver;
    driver
        .Then([&](QWidget* m) {
            QWidget* button = In<QWidget>(m, "FileButton0");
            focused = FocusOn(m, button);
            QTest::keyClick(button, Qt::Key_Return);
        })
        .Then([&](QWidget* m) {
            browsed = m->objectName() == "FileDlg";
            TModalDriver::Reject(m);
        })
        .Then([&](QWidget* m) {
            openAfterBrowse = m->isVisible() && m->findChild<QWidget*>("FileButton0") != nullptr;
            In<QPushButton>(m, "CancelButton")->click();
        });
    EXPECT_FALSE(QueryInfo("Browse", 10, 20, "P,'Path'", {&path}));
    EXPECT_TRUE(focused);
    EXPECT_TRUE(browsed);
    EXPECT_TRUE(openAfterBrowse);
    EXPECT_EQ(path, "/old");
    EXPECT_EQ(driver.PendingSteps(), 0);
    EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
}

// The list's text is cleared and typed key by key; whatever stands there when Enter or OK confirms
// is stored, even an empty text or one that only resembles the item.
TEST(Run, EditableListStoresWhatIsTypedAsItStands) {
    struct Case {
        const char* typed;
        bool byEnter; // else the OK button
    } cases[] = {
        {"/c", false},
        {"/c", true},          // a prefix of the item is not completed to it
        {"/C /R /E /M", true}, // nor is another case of the item's text
        {"/c /r /e /m /x", true},
        {"", false},
        {"/r", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.byEnter ? " + Enter" : " + OK"));
        std::string options = "/old";
        int itemsAfter = -1;
        QString itemText;
        TModalDriver driver;
        driver.Then([&](QWidget* m) {
            auto* combo = In<QComboBox>(m, "ValuesEdit0");
            QLineEdit* edit = combo->lineEdit();
            ASSERT_NE(edit, nullptr);
            FocusOn(m, edit);
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, c.typed);
            if (c.byEnter)
                QTest::keyClick(edit, Qt::Key_Return);
            else
                ClickOk(m);
            // Read inside the step, right after the confirming key or click, while the list still
            // exists.
            itemsAfter = combo->count();
            itemText = combo->itemText(0);
        });
        EXPECT_TRUE(QueryInfo("Options", 10, 20, "l,'Options','/c /r /e /m'", {&options}));
        EXPECT_EQ(options, c.typed);
        EXPECT_EQ(itemsAfter, 1); // Enter inserts no item
        EXPECT_EQ(itemText, "/c /r /e /m");
        EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
    }
}

// Only OK is pressed, so each shown text is converted back: the lowest int, a date compared
// exactly, a date and time within 1e-9 of a day, and the list value 0, which selects No|0 and is
// stored again as 0.
TEST(Run, UnchangedValuesReadBackAsTheyWere) {
    std::string text = "keep";
    std::int32_t number = -2147483647 - 1;
    double date = EncodeDateTime(1950, 6, 1, 0, 0, 0, 0);
    double both = EncodeDateTime(2001, 2, 3, 4, 5, 6, 0);
    std::string choice = "0";
    const double dateBefore = date, bothBefore = both;
    TModalDriver driver;
    driver.Then(ClickOk);
    EXPECT_TRUE(QueryInfo("Same", 10, 20, "S,'S';I,'I';D,'D';&,'&';L,'L','Yes|1','No|0'",
                          {&text, &number, &date, &both, &choice}));
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(number, -2147483647 - 1);
    EXPECT_EQ(date, dateBefore);
    EXPECT_NEAR(both, bothBefore, 1e-9);
    EXPECT_EQ(choice, "0");
}

// 0 converts, so it passes the OK check, but lies outside 1 to 10; that shows only when the fields
// are stored in order after the window closed. Before is already stored when Number fails; after
// the message box the same window returns with Number focused and still showing 0, and Cancel
// keeps Before while Number and After stay unchanged.
TEST(Run, RangeErrorAfterTheWindowClosedKeepsEarlierFieldsStored) {
    std::string before = "old", after = "old";
    std::int32_t number = 5;
    std::string boxText;
    QWidget* focusedAgain = nullptr;
    QString numberShownAgain;
    TModalDriver driver;
    driver
        .Then([&](QWidget* m) {
            In<QLineEdit>(m, "ValuesEdit0")->setText("new");
            In<QLineEdit>(m, "ValuesEdit1")->setText("0");
            In<QLineEdit>(m, "ValuesEdit2")->setText("new too");
            ClickOk(m);
        })
        .Then([&](QWidget* m) {
            boxText = MessageBoxText(m);
            TModalDriver::Reject(m);
        })
        .Then([&](QWidget* m) {
            focusedAgain = QApplication::focusWidget();
            numberShownAgain = In<QLineEdit>(m, "ValuesEdit1")->text();
            EXPECT_EQ(focusedAgain, In<QWidget>(m, "ValuesEdit1"));
            In<QPushButton>(m, "CancelButton")->click();
        });
    EXPECT_FALSE(QueryInfo("Range", 10, 20, "S,'Before';I,'Number',1,10;S,'After'", {&before, &number, &after}));
    EXPECT_EQ(boxText, "Nalliuq | Value must be between 1 and 10.");
    EXPECT_EQ(numberShownAgain, "0"); // the window comes back as the user left it
    EXPECT_EQ(before, "new");         // stored before the failing field, kept after Cancel
    EXPECT_EQ(number, 5);
    EXPECT_EQ(after, "old");
    EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
}

// The parameters extend the descriptor, so ,1,10 gives I,'Number',1,10. Both bounds belong to the
// range: 1 and 10 pass, 11 fails; empty bounds, like two zeros, set none.
TEST(Run, IntegerRange) {
    struct Case {
        const char* parameters;
        const char* text;
        bool accepted;
        std::int32_t stored;
    } cases[] = {
        {",1,10", "10", true, 10},
        {",1,10", "1", true, 1},
        {",1,10", "11", false, 0},
        {",-5,-1", "0", false, 0},
        {",0,0", "-7", true, -7}, // both bounds 0: no range
        {",,", "2147483647", true, 2147483647},
        {",0,0", "$10", true, 16},
        {",0,5", "-1", false, 0}, // one bound not 0: the range 0 to 5 holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameters) + " " + c.text);
        std::int32_t number = 0;
        TModalDriver driver;
        driver.Then([&](QWidget* m) {
            In<QLineEdit>(m, "ValuesEdit0")->setText(c.text); // as if pasted: the key filter is not involved
            ClickOk(m);
        });
        // A refused value brings a message box and then the window again; the first Reject closes
        // the box, the second cancels the window, so QueryInfo returns false and number keeps 0.
        if (!c.accepted)
            driver.Then(TModalDriver::Reject).Then(TModalDriver::Reject);
        EXPECT_EQ(QueryInfo("Range", 10, 20, std::string("I,'Number'") + c.parameters, {&number}), c.accepted);
        EXPECT_EQ(number, c.stored);
        EXPECT_EQ(driver.PendingSteps(), 0);
    }
}

// Unlike the range check, this check runs while the window is open: a text that does not convert
// shows its message, the same window stays up with that field focused, and no field is stored, not
// even the changed first one.
TEST(Run, PreCheckKeepsTheWindowOpenOnTextsThatDoNotConvert) {
    struct Case {
        const char* descriptor;
        const char* text;
        const char* message;
    } cases[] = {
        {"S,'a';I,'Number'", "", "Nalliuq | '' is not a valid integer value"},
        {"S,'a';I,'Number'", "12x", "Nalliuq | '12x' is not a valid integer value"},
        {"S,'a';D,'Date'", "2/30/2024", "Nalliuq | '2/30/2024' is not a valid date"},
        {"S,'a';T,'Time'", "25:00", "Nalliuq | '25:00' is not a valid time"},
        {"S,'a';&,'When'", "tomorrow", "Nalliuq | 'tomorrow' is not a valid date and time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        std::string first = "first";
        std::int32_t number = 3;
        double when = 0;
        // Integer descriptors get an std::int32_t; the date and time kinds get a double.
        const bool integer = std::string(c.descriptor).find("I,") != std::string::npos;
        std::vector<TValueRef> refs = {&first, integer ? TValueRef(&number) : TValueRef(&when)};
        std::string boxText;
        bool sameShowing = false;
        QWidget* form = nullptr;
        TModalDriver driver;
        driver
            .Then([&](QWidget* m) {
                form = m;
                In<QLineEdit>(m, "ValuesEdit0")->setText("changed");
                In<QLineEdit>(m, "ValuesEdit1")->setText(c.text);
                ClickOk(m);
            })
            .Then([&](QWidget* m) {
                boxText = MessageBoxText(m);
                TModalDriver::Reject(m);
            })
            .Then([&](QWidget* m) {
                sameShowing = m == form && m->isVisible();
                EXPECT_EQ(m->focusWidget(), In<QWidget>(m, "ValuesEdit1"));
                In<QPushButton>(m, "CancelButton")->click();
            });
        EXPECT_FALSE(QueryInfo("Pre-check", 10, 20, c.descriptor, refs));
        EXPECT_EQ(boxText, c.message);
        EXPECT_TRUE(sameShowing);
        EXPECT_EQ(first, "first"); // nothing is read back before the pre-check passed
        EXPECT_EQ(number, 3);
        EXPECT_EQ(when, 0);
    }
}

// 301 characters go into the field; the stored text keeps the first 255.
TEST(Run, ShortTextKeepsItsFirst255Characters) {
    TShortString shortText("x");
    TModalDriver driver;
    driver.Then([&](QWidget* m) {
        In<QLineEdit>(m, "ValuesEdit0")->setText(QString(300, 'a') + "z");
        ClickOk(m);
    });
    EXPECT_TRUE(QueryInfo("Short", 10, 20, "s,'Short'", {&shortText}));
    EXPECT_EQ(shortText.Text(), std::string(255, 'a'));
}

TEST(Run, ShortTextIsNotCutInsideACharacter) {
    // 254 single-byte characters and then a two-byte one: the whole of it does not fit.
    TShortString shortText(std::string(254, 'a') + "\xC3\xA9");
    // 254 bytes plus the two of the last character make 256, over 255, so the text stops after the
    // single-byte ones.
    EXPECT_EQ(shortText.Text(), std::string(254, 'a'));
}

// A D after the kind letter makes a field display-only: its text may be changed, yet its variable
// stays as it was, while the free S field after it is stored.
TEST(Run, DisplayOnlyFieldsAreNeverWritten) {
    std::string fixed = "keep", free = "old";
    std::int32_t number = 9;
    TModalDriver driver;
    driver.Then([&](QWidget* m) {
        In<QLineEdit>(m, "ValuesEdit0")->setText("changed");
        In<QLineEdit>(m, "ValuesEdit1")->setText("not a number"); // not checked: it cannot be edited
        In<QLineEdit>(m, "ValuesEdit2")->setText("new");
        ClickOk(m);
    });
    EXPECT_TRUE(QueryInfo("Display only", 10, 20, "SD,'Fixed';ID,'Number';S,'Free'", {&fixed, &number, &free}));
    EXPECT_EQ(fixed, "keep");
    EXPECT_EQ(number, 9);
    EXPECT_EQ(free, "new");
    EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
}

// A t field only shows its text, so its reference may be null; it still takes position 0, putting
// the S field at position 1.
TEST(Run, TextOnlyFieldTakesANullReference) {
    std::string text = "a";
    TModalDriver driver;
    driver.Then(ClickOk);
    EXPECT_TRUE(QueryInfo("Note", 10, 20, "t,'Read this first.';S,'Text'", {nullptr, &text}));
    EXPECT_EQ(text, "a");
}

// With no fields the dialog still has two direct-child buttons, and OK confirms.
TEST(Run, EmptyDescriptorConfirms) {
    TModalDriver driver;
    int children = -1;
    driver.Then([&](QWidget* m) {
        children = int(m->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly).size());
        ClickOk(m);
    });
    EXPECT_TRUE(QueryInfo("Nothing", 10, 20, "", {}));
    EXPECT_EQ(children, 2);
}

// An item with a bar stores the part after it; one without, like Maybe, stores its own text; a
// list with no items has index -1 and stores an empty text.
TEST(Run, FixedListReadBack) {
    struct Case {
        const char* descriptor;
        int index;
        const char* stored;
    } cases[] = {
        {"L,'Answer','Yes|1','No|0'", 0, "1"},
        {"L,'Answer','Yes|1','Maybe','No|0'", 1, "Maybe"},
        {"L,'Answer','Yes|1','Maybe','No|0'", 2, "0"},
        {"L,'Answer'", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.descriptor) + " #" + std::to_string(c.index));
        std::string value = "old";
        TModalDriver driver;
        driver.Then([&](QWidget* m) {
            In<QComboBox>(m, "ValuesEdit0")->setCurrentIndex(c.index);
            ClickOk(m);
        });
        EXPECT_TRUE(QueryInfo("List", 10, 20, c.descriptor, {&value}));
        EXPECT_EQ(value, c.stored);
    }
}

TEST(Run, ListValuesBeyond64KibibytesOfBuffer) {
    // Two 16-bit halves could not say where the second value starts; its value must still come back.
    const std::string big(70000, 'y');
    std::string value;
    TModalDriver driver;
    driver.Then([&](QWidget* m) {
        In<QComboBox>(m, "ValuesEdit0")->setCurrentIndex(1);
        ClickOk(m);
    });
    EXPECT_TRUE(QueryInfo("Big", 10, 20, "L,'Big','A|" + big + "','B|b'", {&value}));
    EXPECT_EQ(value, "b");
}

// Builds the form directly and shows its window without the modal run, so keys typed into it can
// be checked at once. FBeeps is declared after FForm, so it is destroyed first and restores the
// hook; each test gets a fresh fixture counting from 0.
class KeyFilter : public testing::Test {
protected:
    void Show(const std::string& descriptor, std::vector<TValueRef> values) {
        FForm = std::make_unique<TQueryInfoForm>("Keys", 10, 20, descriptor, values);
        FForm->FForm->show();
    }
    void TearDown() override {
        if (FForm)
            FForm->FForm->hide();
    }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(*FForm, name); }

    std::unique_ptr<TQueryInfoForm> FForm;
    BeepCounter FBeeps;
};

// The integer field takes digits only, so -, + and the blank each beep; the letters field takes
// just the characters its last parameter lists, and the last field refuses nothing.
TEST_F(KeyFilter, RefusedCharactersBeepAndInsertNothing) {
    std::int32_t number = 0;
    std::string letters, any;
    Show("I,'Number';S,'Letters',0,'abc';S,'Any'", {&number, &letters, &any});
    struct Case {
        const char* field;
        const char* typed;
        const char* result;
        int beeps;
    } cases[] = {
        {"ValuesEdit0", "1a2", "12", 1},      {"ValuesEdit0", "-+ 3", "3", 3},
        {"ValuesEdit1", "abxc", "abc", 1},    {"ValuesEdit1", "ABC", "", 3}, // letters are compared as bytes
        {"ValuesEdit2", "a!z 9", "a!z 9", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        QLineEdit* edit = Edit(c.field);
        edit->clear();
        const int beepsBefore = FBeeps.Count();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.result);
        EXPECT_EQ(FBeeps.Count() - beepsBefore, c.beeps);
    }
}

// Backspace and Delete edit without a beep. A paste goes past the key filter, so x9 lands in the
// number field; its text is checked only when the clipboard really took x9.
TEST_F(KeyFilter, ControlKeysAndPastedTextPass) {
    std::int32_t number = 0;
    Show("I,'Number'", {&number});
    QLineEdit* edit = Edit("ValuesEdit0");
    edit->clear();
    QTest::keyClicks(edit, "123");
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "12");
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->text(), "2");
    EXPECT_EQ(FBeeps.Count(), 0);

    QApplication::clipboard()->setText("x9");
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    if (QApplication::clipboard()->text() == "x9") {
        EXPECT_EQ(edit->text(), "2x9"); // caught by the OK pre-check instead
    }
    EXPECT_EQ(FBeeps.Count(), 0);
}

// The number after a text's name limits its length to 5. A longer value is shown whole and never
// cut, but a change that leaves the text over the limit is refused: x at 8 characters is refused,
// y after Backspace would make 8 again, and z over three selected characters leaves 5 and is kept.
TEST_F(KeyFilter, LengthLimitStopsTypingButNeverCutsTheVariable) {
    std::string shortText = "ab", longText = "abcdefgh";
    std::int32_t number = 0;
    std::string memo = "", longMemo = "123456789";
    Show("S,'Short',5;S,'Long',5;I,'Number';M,'Memo',2,5;M,'Long memo',2,5",
         {&shortText, &longText, &number, &memo, &longMemo});

    QLineEdit* shortEdit = Edit("ValuesEdit0");
    shortEdit->end(false);
    QTest::keyClicks(shortEdit, "cdefg");
    EXPECT_EQ(shortEdit->text(), "abcde");

    QLineEdit* longEdit = Edit("ValuesEdit1");
    EXPECT_EQ(longEdit->text(), "abcdefgh");
    longEdit->end(false);
    QTest::keyClicks(longEdit, "x");
    EXPECT_EQ(longEdit->text(), "abcdefgh");
    QTest::keyClick(longEdit, Qt::Key_Backspace);
    QTest::keyClicks(longEdit, "y");
    EXPECT_EQ(longEdit->text(), "abcdefg");
    longEdit->setSelection(0, 3);
    QTest::keyClicks(longEdit, "z");
    EXPECT_EQ(longEdit->text(), "zdefg"); // what counts is the length after the change

    QLineEdit* numberEdit = Edit("ValuesEdit2");
    numberEdit->clear();
    // 15 digits are typed but 11 stay, as many characters as -2147483648 has.
    QTest::keyClicks(numberEdit, "123456789012345");
    EXPECT_EQ(numberEdit->text(), "12345678901");

    // Pasting keeps only what fits.
    shortEdit->setText("ab");
    shortEdit->end(false);
    // Inserted at once, 123456 after ab would make 8 characters; only the 3 that reach the limit
    // of 5 are kept.
    shortEdit->insert("123456");
    EXPECT_EQ(shortEdit->text(), "ab123");

    // In memos the last number acts as the limit: abcdefg typed into the empty memo keeps five
    // characters, and the second memo's longer value stays whole while x is refused.
    auto* memoEdit = Find<QPlainTextEdit>(*FForm, "ValuesMemo3");
    QTest::keyClicks(memoEdit, "abcdefg");
    EXPECT_EQ(memoEdit->toPlainText(), "abcde");
    auto* longMemoEdit = Find<QPlainTextEdit>(*FForm, "ValuesMemo4");
    EXPECT_EQ(longMemoEdit->toPlainText(), "123456789");
    longMemoEdit->moveCursor(QTextCursor::End);
    QTest::keyClicks(longMemoEdit, "x");
    EXPECT_EQ(longMemoEdit->toPlainText(), "123456789");
    EXPECT_EQ(FBeeps.Count(), 0); // the limit is silent; only the character filter beeps
}

// SP makes a password field: it shows masking characters yet stores the typed text.
TEST(Run, PasswordFieldReadsBackItsText) {
    std::string secret = "old";
    TModalDriver driver;
    driver.Then([&](QWidget* m) {
        auto* edit = In<QLineEdit>(m, "ValuesEdit0");
        edit->clear();
        QTest::keyClicks(edit, "s3cret");
        EXPECT_EQ(edit->displayText(), "******");
        ClickOk(m);
    });
    EXPECT_TRUE(QueryInfo("Secret", 10, 20, "SP,'Password'", {&secret}));
    EXPECT_EQ(secret, "s3cret");
}

} // namespace
