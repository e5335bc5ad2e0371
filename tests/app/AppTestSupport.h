#pragma once

// Shared pieces of the window tests: a private settings store, temporary folder and help file
// per test, observers for the error report and the desktop, and closing of modal dialogs.

#include "app/DesktopServices.h"
#include "app/ErrorReport.h"
#include "app/QuillanMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TReport {
    std::string Caption;
    std::string Message;
};

// Runs `action` on the modal dialog as soon as one is active. The watch ends when it has acted
// or when the returned object goes away, so a dialog that never comes leaves nothing behind.
std::unique_ptr<QTimer> WhenModal(std::function<void(QWidget* modal)> action);

// Closes every modal dialog that comes up, recording its class name; for tests that expect none.
std::unique_ptr<QTimer> RejectEveryModal(std::vector<std::string>& seen);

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
