// The standard error report: its text, its box, and that every way out of a handler reaches it.

#include "AppTestSupport.h"

#include "platform/Exceptions.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>

TEST(ErrorReportText, AddsAFullStopOnlyAfterALetterOrADigit) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // Each case pairs a message with its expected text: the full stop is added only after a letter
    // or a digit, and an empty message stays empty.
    const Case cases[] = {
        {"List index out of bounds (0)", "List index out of bounds (0)"},
        {"Error: \"a.doc\" is not an RTF file", "Error: \"a.doc\" is not an RTF file."},
        {"/x/hcw : No such file or directory", "/x/hcw : No such file or directory."},
        {"Code 42", "Code 42."},
        {"Already ends.", "Already ends."},
        {"Ends in a quote \"x\"", "Ends in a quote \"x\""},
        {"Ends in a blank ", "Ends in a blank "},
        {"Ends in a colon:", "Ends in a colon:"},
        {"", ""},
        {"Caf\xC3\xA9", "Caf\xC3\xA9."}, // a letter outside ASCII is a letter too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(ErrorReportText(c.message), c.shown);
    }
}

class ErrorReportTest : public TAppTest {};

TEST_F(ErrorReportTest, TheBoxIsCriticalCaptionedWithTheTitleAndShowsTheTextAsItIs) {
    // An empty reporter makes ShowException use the message box, which the script answers.
    SetErrorReporter({}); // the real message box
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    TModalScript modals;
    modals.Then([&](QWidget* modal) {
        auto* box = ModalAs<QMessageBox>(modal);
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
    });
    ShowException(Exception("<b>x</b> & y"));
    EXPECT_EQ(title, "Nalliuq");
    // The text keeps its tags and its ampersand, and only the full stop is added.
    EXPECT_EQ(text, "<b>x</b> & y.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
}

// Each of the three thrown kinds adds one report; the handler that throws nothing adds none.
TEST_F(ErrorReportTest, RunHandlerReportsEveryKindOfError) {
    RunHandler([] { throw EWin32Error("/x : No such file or directory", 2); });
    RunHandler([] { throw std::runtime_error("plain"); });
    // A thrown value that is not an exception gives "Unknown error.".
    RunHandler([] { throw 42; });
    RunHandler([] {}); // nothing to report
    ASSERT_EQ(FReports.size(), 3u);
    EXPECT_EQ(FReports[0].Caption, "Nalliuq");
    EXPECT_EQ(FReports[0].Message, "/x : No such file or directory.");
    EXPECT_EQ(FReports[1].Message, "plain.");
    EXPECT_EQ(FReports[2].Message, "Unknown error.");
}

namespace {
class TThrowingObject : public QObject {
public:
    // Only QEvent::User throws; every other event goes to QObject as usual.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw Exception("thrown from an event handler");
        return QObject::event(e);
    }
};
} // namespace

TEST_F(ErrorReportTest, AnErrorLeavingAnEventHandlerIsReportedByTheApplication) {
    TThrowingObject object;
    QEvent event(QEvent::User);
    // sendEvent delivers at once, so the exception leaves event() during this call. The test
    // expects the application object to turn it into exactly one report.
    QCoreApplication::sendEvent(&object, &event);
    ASSERT_EQ(FReports.size(), 1u);
    EXPECT_EQ(FReports[0].Message, "thrown from an event handler.");
}
