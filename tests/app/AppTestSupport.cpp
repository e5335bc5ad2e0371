/*
 * Provides the shared fixture for the window tests. TModalScript wraps a TModalDriver: an
 * unexpected modal window becomes a test failure, and the destructor checks that every queued step
 * was used. TAppTest gives each test its own QTemporaryDir under the run folder. SetUp points the
 * settings file, TMPDIR and HOME into that folder and installs hooks that record error reports in
 * FReports and opened URLs in FOpened; TearDown removes these hooks again. The setting helpers
 * read and write that per-test settings file, and MakeWindow uses them before building a window.
 */
#include "AppTestSupport.h"

#include "engine/ConversionJob.h"
#include "platform/Registry.h"
#include "settings/WinTools.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <cstdlib>
#include <fstream>

TModalScript::TModalScript() {
    // Runs for each modal window beyond the scripted steps; the driver closes it, and this handler
    // turns it into a failure.
    FDriver.OnUnexpected([](const QString& description) {
        ADD_FAILURE() << "unexpected modal window, closed: " << description.toStdString();
    });
}

TModalScript::~TModalScript() {
    // A step still pending here means a window the test expected never came up.
    EXPECT_EQ(FDriver.PendingSteps(), 0) << "expected modal windows that never came up";
}

// Gives back the script itself, so steps chain as in `modals.Then(a).Then(b)`.
TModalScript& TModalScript::Then(TModalDriver::TStep step) {
    FDriver.Then(std::move(step));
    return *this;
}

std::string TestRunFolder() {
    const char* folder = std::getenv("QUILLAN_APP_TEST_RUN");
    // Falls back to /tmp when the variable that main() sets is absent.
    return folder ? folder : "/tmp";
}

// QTemporaryDir replaces the XXXXXX with a unique name and removes the folder when the fixture is
// destroyed.
TAppTest::TAppTest() : FDir(QString::fromLocal8Bit(TestRunFolder()) + "/test-XXXXXX") {}

void TAppTest::SetUp() {
    // A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(FDir.isValid());
    QDir(FDir.path()).mkpath("tmp");
    QDir(FDir.path()).mkpath("home");
    // With a settings file per test, nothing stored by one test reaches another.
    setenv("QUILLAN_REGISTRY", Path("registry.reg").c_str(), 1);
    setenv("TMPDIR", (Path("tmp") + "/").c_str(), 1);
    setenv("HOME", Path("home").c_str(), 1);
    // The hook captures `this`, which is why TearDown clears it before the fixture is destroyed.
    SetErrorReporter([this](const std::string& caption, const std::string& message) {
        FReports.push_back({caption, message});
    });
    SetUrlOpener([this](const QUrl& url) {
        FOpened.push_back(url);
        // A test sets FOpenSucceeds to false to make every opening fail.
        return FOpenSucceeds;
    });
    SetApplicationHelpFile(Path("Quillan.hlp"));
}

void TAppTest::TearDown() {
    SetErrorReporter({});
    SetUrlOpener({});
    SetVersionRecordSource({});
    SetNextOpenFileName(std::nullopt);
    SetApplicationHelpFile("Quillan.hlp");
    // Override cursors stack, so the loop pops every level and the next test starts with none.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor was left on";
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

std::string TAppTest::Path(const std::string& name) const {
    return FDir.path().toStdString() + "/" + name;
}

std::string TAppTest::CopyFixture(const std::string& fixture, const std::string& name) const {
    const std::string target = Path(name);
    // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
    QFile::remove(QString::fromStdString(target));
    EXPECT_TRUE(QFile::copy(QString(QUILLAN_TEST_DATA "/app/") + QString::fromStdString(fixture),
                            QString::fromStdString(target)))
        << fixture;
    // The copy takes the fixture's permissions, which may forbid writing; owner read and write are
    // set here.
    QFile(QString::fromStdString(target)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

std::string TAppTest::WriteStandInCompiler() const {
    const std::string script = Path("stand-in-hcw");
    std::ofstream out(script);
    // Written under another name first, so that the test sees the file only when it is whole.
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << ArgsFile() << ".'$$\n"
        << "mv '" << ArgsFile() << ".'$$ '" << ArgsFile() << "'\n";
    out.close();
    // Without the execute bit the program could not run the script.
    QFile(QString::fromStdString(script)).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

std::vector<std::string> TAppTest::ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // A file holding "a\nb\n" gives {"a", "b"}. A missing file leaves the stream failed, so the
    // vector stays empty.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void TAppTest::StoreSetting(const std::string& name, const std::string& value) const {
    // ASSERT only leaves this helper. The calling test goes on and is marked failed.
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, QuillanSettingsKey, name, value));
}

void TAppTest::StoreSetting(const std::string& name, int value) const {
    ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, QuillanSettingsKey, name, value));
}

std::string TAppTest::StoredText(const std::string& name) const {
    // "<missing>" lets a test tell an absent value from an empty one.
    return RegReadString(HKEY_CURRENT_USER, QuillanSettingsKey, name, "<missing>");
}

int TAppTest::StoredInteger(const std::string& name, int def) const {
    return RegReadInteger(HKEY_CURRENT_USER, QuillanSettingsKey, name, def);
}

std::unique_ptr<TFrmMain> TAppTest::MakeWindow(const std::vector<std::string>& arguments) {
    // A nonzero RUN stands for an earlier start, so no About box appears. A value already stored
    // stays as it is.
    if (StoredInteger("RUN", 0) == 0)
        StoreSetting("RUN", 1);
    return std::make_unique<TFrmMain>(arguments);
}

std::vector<std::string> TAppTest::LogLines(const TFrmMain& window) {
    std::vector<std::string> lines;
    const QString text = window.MemoLog->toPlainText();
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split('\n'))
        lines.push_back(line.toLocal8Bit().toStdString());
    return lines;
}

std::vector<std::string> TAppTest::LogMessages(const TFrmMain& window) {
    // LC_ALL=C: the long time format is hours, minutes and seconds with ":".
    static const QRegularExpression stamp("^\\d{2}:\\d{2}:\\d{2}> ");
    std::vector<std::string> messages;
    for (const std::string& line : LogLines(window)) {
        const QString text = QString::fromLocal8Bit(line);
        const QRegularExpressionMatch match = stamp.match(text);
        // Example: "12:34:56> Started" gives "Started". A line without a stamp fails the test and
        // is kept whole.
        EXPECT_TRUE(match.hasMatch()) << "no time stamp: " << line;
        messages.push_back(match.hasMatch() ? text.mid(match.capturedLength()).toLocal8Bit().toStdString() : line);
    }
    return messages;
}
