#pragma once

// Shared pieces of the window tests: a private settings store, temporary folder and help file
// per test, observers for the error report and the desktop, and scripted answers to modal windows.

#include "app/DesktopServices.h"
#include "app/ErrorReport.h"
#include "app/QuillanMain.h"
#include "querydialog/ModalDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

struct TReport {
    std::string Caption;
    std::string Message;
};

// Answers the modal windows that a test expects, one step per window in the order they come
// (see TModalDriver). A modal window beyond the steps is closed at once as cancelled and fails
// the test, so that a run showing one window more than expected ends instead of hanging; a step
// still unused when the script goes away fails the test too. With no steps: no modal window may
// come up while the script lives.
class TModalScript {
public:
    TModalScript();
    ~TModalScript();
    TModalScript(const TModalScript&) = delete;
    TModalScript& operator=(const TModalScript&) = delete;

    TModalScript& Then(TModalDriver::TStep step);

private:
    TModalDriver FDriver;
};

// `modal` as a T; when it is another kind of window, fails the test, closes the window as
// cancelled and gives null.
template <typename T> T* ModalAs(QWidget* modal) {
    auto* typed = qobject_cast<T*>(modal);
    if (!typed) {
        ADD_FAILURE() << "unexpected modal window " << modal->metaObject()->className() << " \""
                      << TModalDriver::Describe(modal).toStdString() << "\"";
        TModalDriver::Reject(modal);
    }
    return typed;
}

// The folder of the whole test run, made by main(); every test's folder lies inside it.
std::string TestRunFolder();

class TAppTest : public ::testing::Test {
protected:
    TAppTest();
    void SetUp() override;
    void TearDown() override;

    // A path inside the test's own folder.
    std::string Path(const std::string& name) const;
    // Copies a fixture of tests/data/app into the test's folder; gives the copy's path.
    std::string CopyFixture(const std::string& fixture, const std::string& name) const;
    // A stand-in help compiler that writes its arguments, one a line, to ArgsFile().
    std::string WriteStandInCompiler() const;
    std::string ArgsFile() const { return Path("compiler-args.txt"); }
    // Reads the file's lines; empty when it does not exist.
    static std::vector<std::string> ReadLines(const std::string& path);

    // Stores the settings that a window reads at start.
    void StoreSetting(const std::string& name, const std::string& value) const;
    void StoreSetting(const std::string& name, int value) const;
    std::string StoredText(const std::string& name) const;
    int StoredInteger(const std::string& name, int def = -1) const;

    // A window of a user who has started the program before (no About box at start).
    std::unique_ptr<TFrmMain> MakeWindow(const std::vector<std::string>& arguments = {});

    // The log's lines, and the same with the time stamp checked and cut off.
    static std::vector<std::string> LogLines(const TFrmMain& window);
    static std::vector<std::string> LogMessages(const TFrmMain& window);

    QTemporaryDir FDir; // the test's own folder
    std::vector<TReport> FReports;
    std::vector<QUrl> FOpened;
    bool FOpenSucceeds = true;
};
