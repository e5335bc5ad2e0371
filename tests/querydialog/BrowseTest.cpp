// The browse button of path fields: the file dialog's settings, the names it starts with in
// folder mode, and what a confirmed or cancelled browse leaves in the field.

#include "Support.h"

#include "querydialog/ModalDriver.h"
#include "util/DelUtil.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QAbstractItemView>

#include <gtest/gtest.h>

namespace {

// The name that a folder-mode browse puts after the folder when it builds the dialog's starting
// name; the FolderModeNames cases expect it either after a "/" or straight after the text.
const QString Placeholder = QStringLiteral("$$$$$$$$.$$$");

// What the file dialog looked like when it opened.
struct Seen {
    QString fileName;
    QString title;
    QString okText;
    QString cancelText;
    // Object names from Look's list of four that were found hidden, in the order Look checks them,
    // so tests compare them with a list in that same order.
    QStringList hiddenParts;
    QStringList filters;
    // Defaults to AnyFile, so a Seen that Look leaves unfilled, because the modal window was no
    // QFileDialog, also reports AnyFile.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
};

// Records what the open dialog shows through its widget children; it uses EXPECT rather than
// ASSERT because gtest's ASSERT macros only work in functions returning void, and this one returns
// a Seen.
Seen Look(QWidget* modal) {
    Seen seen;
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    EXPECT_NE(dialog, nullptr) << modal->metaObject()->className();
    if (!dialog)
        return seen;
    EXPECT_EQ(dialog->objectName(), "FileDlg");
    // Read as a property named FileName; if nothing set it, the string is empty and the start-name
    // checks fail.
    seen.fileName = dialog->property("FileName").toString();
    seen.title = dialog->windowTitle();
    // Without a button box, okText and cancelText stay empty, so the tests comparing them fail
    // instead of crashing.
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (buttons) {
        for (QAbstractButton* b : buttons->buttons()) {
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                seen.okText = b->text();
            if (buttons->buttonRole(b) == QDialogButtonBox::RejectRole)
                seen.cancelText = b->text();
        }
    }
    // The object names Qt gives the name and type parts of its widget-based file dialog; a missing
    // part is reported but the loop goes on with the others.
    for (const char* name : {"fileNameLabel", "fileNameEdit", "fileTypeLabel", "fileTypeCombo"}) {
        QWidget* part = dialog->findChild<QWidget*>(QLatin1String(name));
        EXPECT_NE(part, nullptr) << name;
        if (part && part->isHidden())
            seen.hiddenParts << name;
    }
    seen.filters = dialog->nameFilters();
    seen.mode = dialog->fileMode();
    return seen;
}

// Types a full file name into the file-name box and presses Ok.
void ChooseFile(QWidget* modal, const QString& path) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nameBox, nullptr);
    // The name is set directly on the box, and accept then reads it as if it had been typed.
    nameBox->setText(path);
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, as the Ok button does
}

// Moves to a folder and presses Ok, leaving the file-name box as it is.
void ChooseFolder(QWidget* modal, const QString& folder) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // Only the folder changes; in folder mode the name box is hidden and still holds the starting
    // name, yet FolderModeNames expects only this folder, with its delimiter rule, to come back.
    dialog->setDirectory(folder);
    static_cast<QDialog*>(dialog)->accept();
}

class Browse : public testing::Test {
protected:
    // Each test gets a new temporary root holding Temp and Data folders and an empty HCW.EXE;
    // QTemporaryDir removes them all when the fixture is destroyed.
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        FRoot = FTemp.path();
        ASSERT_TRUE(QDir(FRoot).mkpath("Temp"));
        ASSERT_TRUE(QDir(FRoot).mkpath("Data"));
        // The file closes when it goes out of scope, leaving it empty; only its existence matters,
        // for the ExistingFile mode checks.
        QFile file(FRoot + "/HCW.EXE");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Builds a one-field form and presses the browse button without showing the form.
    std::string Run(const std::string& descriptor, const std::string& text) {
        std::string value = text;
        // The form writes through the pointer in `value`, so `value` must outlive the form, which
        // it does as both are locals here.
        TQueryInfoForm form("Browse", 10, 30, descriptor, {&value});
        // Calling the click handler directly means the form is never shown or run modally; only
        // the file dialog opens as a modal window, for the driver's step to handle.
        form.FileButtonClick(Find<QPushButton>(form, "FileButton0"));
        EXPECT_EQ(value, text); // the variable changes only when the whole dialog is confirmed
        // The field's text is where a confirmed browse leaves the path, and where a cancelled one
        // leaves the old text.
        return Find<QLineEdit>(form, "ValuesEdit0")->text().toStdString();
    }

    QTemporaryDir FTemp;
    QString FRoot;
};

TEST_F(Browse, FolderModeNames) {
    // Worked cases: with the last parameter 1 and text ".../Temp" the start is ".../Temp/" plus
    // the placeholder, and Data comes back without a slash; with no last parameter the text is
    // taken to end with a delimiter, so the placeholder is added straight after "Temp" and Data
    // comes back as ".../Data/".
    struct Case {
        const char* name;
        const char* descriptor;
        QString text;
        QString startName;
        QString stored;
    } cases[] = {
        {"without trailing delimiter", "P,'Folder','.','Pick',1", FRoot + "/Temp", FRoot + "/Temp/" + Placeholder,
         FRoot + "/Data"},
        {"with trailing delimiter", "P,'Folder','.','Pick',0", FRoot + "/Temp/", FRoot + "/Temp/" + Placeholder,
         FRoot + "/Data/"},
        {"already ends with one", "P,'Folder','.','Pick',1", FRoot + "/Temp/", FRoot + "/Temp/" + Placeholder,
         FRoot + "/Data"},
        {"text taken to end with one", "P,'Folder','.','Pick'", FRoot + "/Temp", FRoot + "/Temp" + Placeholder,
         FRoot + "/Data/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        // A new driver for each case, so its one step is used by that case's browse only.
        TModalDriver driver;
        driver.Then([&](QWidget* m) {
            seen = Look(m);
            ChooseFolder(m, FRoot + "/Data");
        });
        EXPECT_EQ(Run(c.descriptor, c.text.toStdString()), c.stored.toStdString());
        EXPECT_EQ(seen.fileName, c.startName);
        EXPECT_EQ(seen.title, "Pick");
        // In folder mode all four parts are hidden, so only the folder view is left to choose
        // from.
        EXPECT_EQ(seen.hiddenParts, QStringList({"fileNameLabel", "fileNameEdit", "fileTypeLabel", "fileTypeCombo"}));
        EXPECT_EQ(seen.mode, QFileDialog::AnyFile); // the placeholder need not exist
        EXPECT_EQ(seen.okText, "O&k");
        EXPECT_EQ(seen.cancelText, "&Cancel");
        // Unexpected lists modal windows that opened with no step left to handle them.
        EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
    }
}

// An empty text starts at the root: "/" plus the placeholder; an empty title parameter falls back
// to "Select a file".
TEST_F(Browse, EmptyFolderStartsAtTheRoot) {
    Seen seen;
    TModalDriver driver;
    driver.Then([&](QWidget* m) {
        seen = Look(m);
        TModalDriver::Reject(m);
    });
    // A rejected browse leaves the empty text as it was.
    EXPECT_EQ(Run("P,'Folder','.','',1", ""), "");
    EXPECT_EQ(seen.fileName, "/" + Placeholder);
    EXPECT_EQ(seen.title, "Select a file");
}

// With the no-trailing-delimiter option 1, removing the delimiter from "/" would leave nothing, so
// the root comes back as "/".
TEST_F(Browse, RootFolderKeepsItsDelimiter) {
    TModalDriver driver;
    driver.Then([&](QWidget* m) { ChooseFolder(m, "/"); });
    EXPECT_EQ(Run("P,'Folder','.','',1", FRoot.toStdString()), "/");
}

TEST_F(Browse, FileModeTakesAnExistingFile) {
    Seen seen;
    TModalDriver driver;
    driver.Then([&](QWidget* m) {
        seen = Look(m);
        ChooseFile(m, FRoot + "/HCW.EXE");
    });
    // Double quotes in the raw string let the caption and filter hold spaces and parentheses; the
    // filter is "description|pattern".
    EXPECT_EQ(Run(R"(P,"Help Compiler","Help Compiler (HCW.EXE)|HCW.EXE","Select Help Compiler")", ""),
              (FRoot + "/HCW.EXE").toStdString());
    EXPECT_EQ(seen.title, "Select Help Compiler");
    EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);
    EXPECT_TRUE(seen.hiddenParts.isEmpty()) << seen.hiddenParts.join(' ').toStdString();
    // Names match as on Windows: without regard to case.
    EXPECT_EQ(seen.filters, QStringList({"Help Compiler (HCW.EXE) ([hH][cC][wW].[eE][xX][eE])"}));
    EXPECT_EQ(seen.okText, "O&k");
    EXPECT_EQ(seen.cancelText, "&Cancel");
    EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
}

TEST_F(Browse, FiltersConvertToNamePatterns) {
    struct Case {
        const char* filter;
        QStringList filters;
    } cases[] = {
        {"", {"All files (*.*) (*)"}},
        {"Pictures|*.bmp;*.wmf|All|*.*", {"Pictures (*.[bB][mM][pP] *.[wW][mM][fF])", "All (*)"}},
        {"Only a description", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        Seen seen;
        TModalDriver driver;
        driver.Then([&](QWidget* m) {
            seen = Look(m);
            TModalDriver::Reject(m);
        });
        // An empty case passes no filter parameter at all, so the field's default applies.
        const std::string parameters = *c.filter ? std::string(",'") + c.filter + "'" : std::string();
        Run("P,'File'" + parameters, "");
        // A description with no pattern gives no name filter of its own; Qt may then show its own
        // "All Files (*)", and both outcomes are accepted.
        if (c.filters.isEmpty()) {
            EXPECT_TRUE(seen.filters.isEmpty() || seen.filters == QStringList({"All Files (*)"}))
                << seen.filters.join('|').toStdString();
        } else {
            EXPECT_EQ(seen.filters, c.filters);
        }
    }
}

TEST_F(Browse, MissingFileIsRefusedAndCancelKeepsTheText) {
    TModalDriver driver;
    QString warning;
    // Three steps, in order: a missing name is chosen in ExistingFile mode; the dialog refuses it
    // and opens a warning, which is described and dismissed; then the file dialog, still open, is
    // cancelled.
    driver.Then([&](QWidget* m) { ChooseFile(m, FRoot + "/NOPE.EXE"); })
        .Then([&](QWidget* m) {
            warning = TModalDriver::Describe(m);
            TModalDriver::Reject(m);
        })
        .Then(TModalDriver::Reject);
    // After the cancel the field keeps "/kept" and no path is written.
    EXPECT_EQ(Run("P,'File'", "/kept"), "/kept");
    EXPECT_FALSE(warning.isEmpty());
    // No steps left proves that all three windows opened, the warning included.
    EXPECT_EQ(driver.PendingSteps(), 0);
}

// Both browses open a dialog named FileDlg, so the parts hidden for the folder field must be shown
// again, and the mode reset, for the file field.
TEST_F(Browse, FileBrowseAfterAFolderBrowseShowsEverythingAgain) {
    std::string folder = (FRoot + "/Temp").toStdString(), file;
    TQueryInfoForm form("Two", 10, 30, "P,'Folder','.','',1;P,'File'", {&folder, &file});
    Seen first, second;
    TModalDriver driver;
    driver
        .Then([&](QWidget* m) {
            first = Look(m);
            TModalDriver::Reject(m);
        })
        .Then([&](QWidget* m) {
            second = Look(m);
            TModalDriver::Reject(m);
        });
    form.FileButtonClick(Find<QPushButton>(form, "FileButton0"));
    form.FileButtonClick(Find<QPushButton>(form, "FileButton1"));
    EXPECT_EQ(first.hiddenParts.size(), 4);
    EXPECT_EQ(first.mode, QFileDialog::AnyFile);
    EXPECT_TRUE(second.hiddenParts.isEmpty());
    EXPECT_EQ(second.mode, QFileDialog::ExistingFile);
}

TEST_F(Browse, ConfigureDialogEndToEnd) {
    // The descriptor the main window's Configure command passes.
    std::string hcwPath = "/nowhere/hcw.exe", options = "/c /r /e /m";
    // The single-quoted "/c /r /e /m" given to QuoteWith becomes a double-quoted list item, so its
    // spaces and slashes stay inside the one item.
    const std::string descriptor =
        R"(P,"Help Compiler","Help Compiler (HCW.EXE)|HCW.EXE","Select Help Compiler";l,"Compiler Options",)" +
        QuoteWith("/c /r /e /m", "\"");
    TModalDriver driver;
    // QueryInfo runs the form modally, so the first step gets the form and clicks its browse
    // button; the file dialog then opens as a second modal for the next step, and the last step
    // gets the form back.
    driver.Then([&](QWidget* m) { m->findChild<QPushButton*>("FileButton0")->click(); })
        .Then([&](QWidget* m) { ChooseFile(m, FRoot + "/HCW.EXE"); })
        .Then([&](QWidget* m) {
            auto* list = m->findChild<QComboBox*>("ValuesEdit1");
            EXPECT_EQ(list->itemText(0), "/c /r /e /m");
            // An "l" list is editable, so its text can be set to something that is no item.
            list->setEditText("/c /x");
            m->findChild<QPushButton*>("OKButton")->click();
        });
    EXPECT_TRUE(QueryInfo("Configuration Options", 16, 50, descriptor, {&hcwPath, &options}));
    // Both variables are written only because OK was clicked; HCW.EXE came in through the field
    // text set by the browse.
    EXPECT_EQ(hcwPath, (FRoot + "/HCW.EXE").toStdString());
    EXPECT_EQ(options, "/c /x");
    EXPECT_TRUE(driver.Unexpected().isEmpty()) << driver.Unexpected().join('\n').toStdString();
}

// "PD" marks the path as display-only: its browse button still puts the chosen file in the field,
// but OK does not copy it to the variable.
TEST_F(Browse, DisplayOnlyPathCanBeBrowsedWithoutEffect) {
    std::string path = "/fixed";
    TModalDriver driver;
    driver.Then([&](QWidget* m) { m->findChild<QPushButton*>("FileButton0")->click(); })
        .Then([&](QWidget* m) { ChooseFile(m, FRoot + "/HCW.EXE"); })
        .Then([&](QWidget* m) {
            EXPECT_EQ(m->findChild<QLineEdit*>("ValuesEdit0")->text(), FRoot + "/HCW.EXE");
            m->findChild<QPushButton*>("OKButton")->click();
        });
    EXPECT_TRUE(QueryInfo("Fixed", 10, 30, "PD,'Path'", {&path}));
    EXPECT_EQ(path, "/fixed");
}

} // namespace

namespace {

// The names the file dialog lists in its current folder, sorted; waits for the folder to load.
QStringList Listed(QFileDialog* dialog, int atLeast) {
    // "listView" is the object name of the list in Qt's widget file dialog; "<no list>" makes a
    // missing one show in the caller's comparison.
    auto* list = dialog->findChild<QAbstractItemView*>("listView");
    if (!list)
        return {"<no list>"};
    // Rows under the view's root index are the current folder's entries; column 0 holds the names.
    const auto names = [&] {
        QStringList result;
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row)
            result << list->model()->index(row, 0, root).data().toString();
        result.sort();
        return result;
    };
    // A folder that never fills shows in the caller's comparison.
    static_cast<void>(QTest::qWaitFor([&] { return names().size() >= atLeast; }, 5000));
    return names();
}

} // namespace

// A Windows program filter ("*.exe") stands for the executable files of any name, beside the
// folders; "All files" then lists everything.
TEST_F(Browse, ProgramFilterListsExecutablesOfAnyName) {
    QDir(FRoot).mkpath("tools");
    const QString tools = FRoot + "/tools";
    // Only "quillan-hc" and "hcw" get the owner-execute bit; "data.exe" has the Windows program
    // extension but no execute bit.
    for (const char* name : {"quillan-hc", "hcw", "readme.txt", "data.exe"}) {
        QFile file(tools + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        if (QString(name) == "quillan-hc" || QString(name) == "hcw")
            file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    QDir(tools).mkpath("bin");
    QStringList programs, all, filters;
    TModalDriver driver;
    driver.Then([&](QWidget* m) {
        auto* dialog = qobject_cast<QFileDialog*>(m);
        ASSERT_NE(dialog, nullptr);
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        for (int i = 0; i < types->count(); ++i)
            filters << types->itemText(i);
        // Three names are awaited under "Programs": the folder bin and the two executables.
        programs = Listed(dialog, 3);
        // Index 1 is "All files"; after switching, five entries are awaited.
        dialog->selectNameFilter(dialog->nameFilters().at(1));
        all = Listed(dialog, 5);
        ChooseFile(m, tools + "/quillan-hc");
    });
    // "*.EXE" is given in capitals; the listing below shows it selects executable files by their
    // permission, not by their name.
    const std::string chosen = Run("P,'Compiler','Programs|*.EXE|All files|*.*'", (tools + "/hcw").toStdString());
    EXPECT_EQ(filters, (QStringList{"Programs", "All files"}));
    // data.exe is left out despite its name, and the folder bin stays so the user can still move
    // into it.
    EXPECT_EQ(programs, (QStringList{"bin", "hcw", "quillan-hc"}));
    EXPECT_EQ(all, (QStringList{"bin", "data.exe", "hcw", "quillan-hc", "readme.txt"}));
    EXPECT_EQ(chosen, (tools + "/quillan-hc").toStdString());
}
