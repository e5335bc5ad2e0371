// The Configure command: the generated dialog over the two compiler settings, the existence
// check of the compiler and the repeat until it passes or the user cancels.

#include "AppTestSupport.h"

#include "engine/ConversionJob.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// What one showing of the dialog displayed, and what the test answered.
struct TShowing {
    // The texts are read before the answer is typed, so they show what the program put into the
    // dialog.
    QString Title;
    QString PathLabel, OptionsLabel;
    QString Path, Options;
    QStringList OptionItems;
};

struct TAnswer {
    // When false, Cancel is clicked and Path and Options are ignored.
    bool Confirm;
    QString Path;    // typed when confirming
    QString Options; // typed when confirming
};

// Answers the dialog's showings in turn. A showing beyond the answers, or any other modal
// window, fails the test and is closed as cancelled.
class TDialogScript {
public:
    // Each answer becomes one driver step, in order. The lambda captures `this`, which stays valid
    // because the script can be neither copied nor moved.
    explicit TDialogScript(std::vector<TAnswer> answers) {
        for (TAnswer& answer : answers)
            FModals.Then([this, answer](QWidget* modal) { Answer(modal, answer); });
    }
    // Gets one entry for each showing that was really answered, so tests check the showings by
    // their count.
    std::vector<TShowing> Showings;

private:
    // The dialog's parts are found by object name. When one is missing, the window is rejected and
    // nothing is recorded, so the test's check on the showing count fails.
    void Answer(QWidget* modal, const TAnswer& answer) {
        auto* path = modal->findChild<QLineEdit*>("ValuesEdit0");
        auto* options = modal->findChild<QComboBox*>("ValuesEdit1");
        auto* pathLabel = modal->findChild<QLabel*>("ValuesLab0");
        auto* optionsLabel = modal->findChild<QLabel*>("ValuesLab1");
        if (!path || !options || !pathLabel || !optionsLabel) {
            ADD_FAILURE() << "not the configuration dialog: " << modal->metaObject()->className();
            TModalDriver::Reject(modal);
            return;
        }
        TShowing showing{modal->windowTitle(), pathLabel->text(),      optionsLabel->text(),
                         path->text(),         options->currentText(), {}};
        // Records every offered item, not just the current one.
        for (int i = 0; i < options->count(); ++i)
            showing.OptionItems << options->itemText(i);
        Showings.push_back(showing);
        if (answer.Confirm) {
            path->setText(answer.Path);
            // setEditText puts the text into the combo's edit field, so the typed options need not
            // be one of the items.
            options->setEditText(answer.Options);
            modal->findChild<QPushButton*>("OKButton")->click();
        } else {
            modal->findChild<QPushButton*>("CancelButton")->click();
        }
    }

    // The last member, so it is destroyed first: answers still unused fail the test as soon as the
    // script goes out of scope.
    TModalScript FModals;
};

} // namespace

class ConfigureTest : public TAppTest {};

TEST_F(ConfigureTest, AnExistingCompilerIsTakenAtTheFirstTryAndUsedByTheNextConversion) {
    const QString compiler = QString::fromStdString(WriteStandInCompiler());
    const std::string rtf = CopyFixture("one-topic.rtf", "configured.rtf");
    {
        auto window = MakeWindow();
        TDialogScript script({{true, compiler, "-x  \"quoted opt\""}});
        window->Mnu_Configure->trigger();
        ASSERT_EQ(script.Showings.size(), 1u);
        const TShowing& shown = script.Showings[0];
        EXPECT_EQ(shown.Title, "Configuration Options");
        EXPECT_EQ(shown.PathLabel, "Help Compiler");
        EXPECT_EQ(shown.OptionsLabel, "Compiler Options");
        EXPECT_EQ(shown.Path.toStdString(), DefaultHcwSetting(DefaultHcwPath));
        EXPECT_EQ(shown.Options.toStdString(), DefaultHcOptions);
        EXPECT_EQ(shown.OptionItems, QStringList{DefaultHcOptions});
        EXPECT_TRUE(FReports.empty());
        EXPECT_EQ(window->HcwPath(), compiler.toStdString());
        EXPECT_EQ(window->HcOptions(), "-x  \"quoted opt\"");

        window->ConvertFile(rtf);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(ArgsFile())); }, 10000));
        EXPECT_EQ(ReadLines(ArgsFile()), (std::vector<std::string>{"-x", "quoted opt", Path("configured.HPJ")}));
    }
    // Checked after the window is gone, so these values are the ones in the settings file.
    EXPECT_EQ(StoredText("HCW"), compiler.toStdString());
    EXPECT_EQ(StoredText("HCOPTIONS"), "-x  \"quoted opt\"");
}

TEST_F(ConfigureTest, AMissingCompilerIsReportedAndTheDialogComesBackWithWhatWasTyped) {
    const QString missing = QString::fromStdString(Path("no-such-folder/hcw"));
    const QString compiler = QString::fromStdString(WriteStandInCompiler());
    auto window = MakeWindow();
    TDialogScript script({{true, missing, "/typed"}, {true, compiler, "/second"}});
    window->Mnu_Configure->trigger();
    ASSERT_EQ(script.Showings.size(), 2u);
    // The second showing starts from the refused path and the options typed with it, not from the
    // stored settings.
    EXPECT_EQ(script.Showings[1].Path, missing);
    EXPECT_EQ(script.Showings[1].Options, "/typed");
    ASSERT_EQ(FReports.size(), 1u);
    EXPECT_EQ(FReports[0].Caption, "Nalliuq");
    // The error text adds a full stop after the last letter.
    EXPECT_EQ(FReports[0].Message, missing.toStdString() + " : No such file or directory.");
    EXPECT_EQ(window->HcwPath(), compiler.toStdString());
    EXPECT_EQ(window->HcOptions(), "/second");
}

TEST_F(ConfigureTest, CancelLeavesBothSettingsAsTheyWereAlsoAfterARefusedPath) {
    // Stored before the window is made, so the window starts with these values.
    StoreSetting("HCW", "/opt/help/hcw");
    StoreSetting("HCOPTIONS", "/old");
    const QString missing = QString::fromStdString(Path("missing-hcw"));
    {
        auto window = MakeWindow();
        {
            // A script forbids any window beyond its answers while it lives: one per command.
            TDialogScript cancelAtOnce(std::vector<TAnswer>{{false, {}, {}}});
            window->Mnu_Configure->trigger();
            ASSERT_EQ(cancelAtOnce.Showings.size(), 1u);
        }
        EXPECT_EQ(window->HcwPath(), "/opt/help/hcw");
        EXPECT_EQ(window->HcOptions(), "/old");
        EXPECT_TRUE(FReports.empty());

        // The refused path comes back in the dialog; Cancel then drops it and the options typed
        // with it.
        TDialogScript cancelAfterFailure({{true, missing, "/new"}, {false, {}, {}}});
        window->Mnu_Configure->trigger();
        ASSERT_EQ(cancelAfterFailure.Showings.size(), 2u);
        EXPECT_EQ(cancelAfterFailure.Showings[1].Path, missing);
        EXPECT_EQ(FReports.size(), 1u);
        EXPECT_EQ(window->HcwPath(), "/opt/help/hcw");
        EXPECT_EQ(window->HcOptions(), "/old");
    }
    EXPECT_EQ(StoredText("HCW"), "/opt/help/hcw");
    EXPECT_EQ(StoredText("HCOPTIONS"), "/old");
}

TEST_F(ConfigureTest, ARefusedThenCancelledPathLeavesTheSettingsFileUnchanged) {
    const QString compiler = QString::fromStdString(WriteStandInCompiler());
    StoreSetting("HCW", compiler.toStdString());
    StoreSetting("HCOPTIONS", "/keep");
    // One start and exit first, so that the file holds everything a window stores at exit.
    MakeWindow().reset();
    const auto settingsFile = [this] {
        QFile file(QString::fromStdString(Path("registry.reg")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    };
    // The whole file is compared byte for byte, so a rewrite with equal values would still pass,
    // and any changed value would fail.
    const QByteArray before = settingsFile();
    {
        auto window = MakeWindow();
        TDialogScript script({{true, QString::fromStdString(Path("no-such-compiler")), "/typed"}, {false, {}, {}}});
        window->Mnu_Configure->trigger();
        ASSERT_EQ(script.Showings.size(), 2u);
        ASSERT_EQ(FReports.size(), 1u);
    }
    EXPECT_EQ(settingsFile(), before);
}

TEST_F(ConfigureTest, TypedOptionTextIsTakenAsItStandsAlsoWhenItBeginsLikeTheOfferedItem) {
    const QString compiler = QString::fromStdString(WriteStandInCompiler());
    StoreSetting("HCW", compiler.toStdString());
    auto window = MakeWindow();
    TModalScript modals;
    modals.Then([](QWidget* modal) {
        auto* options = modal->findChild<QComboBox*>("ValuesEdit1");
        // Keyboard typing needs the combo's line edit; without one the dialog is rejected so the
        // command ends.
        if (!options || !options->lineEdit()) {
            ADD_FAILURE() << "no editable option list";
            TModalDriver::Reject(modal);
            return;
        }
        QLineEdit* edit = options->lineEdit();
        // The key events reach the edit only when the dialog is active and the edit has the focus.
        QApplication::setActiveWindow(modal);
        edit->setFocus();
        // Select all followed by Delete clears the offered text, so only the typed "/c" remains.
        // Inline completion could lengthen that to an item starting with it, and the test expects
        // exactly "/c".
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, "/c");
        QTest::keyClick(edit, Qt::Key_Return); // confirms, as in any edit of the dialog
    });
    window->Mnu_Configure->trigger();
    EXPECT_EQ(window->HcOptions(), "/c");
    EXPECT_EQ(window->HcwPath(), compiler.toStdString());
    EXPECT_TRUE(FReports.empty());
}

// On Linux a help compiler is any program: the browse dialog lists executables of any name,
// and every file under "All files".
TEST_F(ConfigureTest, TheCompilersBrowseDialogOffersProgramsAndAllFiles) {
    auto window = MakeWindow();
    QStringList filters;
    TModalScript modals;
    // The first step presses the compiler's browse button, which opens a nested modal file dialog.
    // The second step reads that dialog's filters and rejects it. The third step cancels the
    // Configure dialog.
    modals.Then([](QWidget* modal) { modal->findChild<QPushButton*>("FileButton0")->click(); })
        .Then([&](QWidget* modal) {
            auto* dialog = ModalAs<QFileDialog>(modal);
            if (!dialog)
                return;
            // "fileTypeCombo" exists only in Qt's own file dialog. If it is missing, no filter is
            // read and the comparison fails.
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            for (int i = 0; types && i < types->count(); ++i)
                filters << types->itemText(i);
            dialog->reject();
        })
        .Then([](QWidget* modal) { modal->findChild<QPushButton*>("CancelButton")->click(); });
    window->Mnu_Configure->trigger();
    EXPECT_EQ(filters, (QStringList{"Programs", "All files"}));
}
