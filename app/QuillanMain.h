#pragma once

// The main window, its start-up and commands, and the program's start.

#include "settings/WinTools.h"

#include <QApplication>
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QStatusBar;
class QToolBar;
class QToolButton;

// The program's version record: a product version text and the four parts of the file version.
struct TVersionRecord {
    std::optional<std::string> ProductVersion;               // absent: no such string in the record
    std::optional<std::array<std::uint16_t, 4>> FileVersion; // absent: no fixed part
};

// Where ReadVersionInfo takes the record from; giving nothing means the record cannot be read.
using TVersionRecordSource = std::function<std::optional<TVersionRecord>()>;

// Installs `source` (an empty one restores the record built into the program); gives the previous.
TVersionRecordSource SetVersionRecordSource(TVersionRecordSource source);

// Filled by ReadVersionInfo; empty until then, and when the record cannot be read.
extern std::string BuildText;          // low half of the file version: "%d.%d", e.g. "0.3"
extern std::string ProductVersionText; // e.g. "V1.0"

void ReadVersionInfo();

// Sets what the program start sets on the application object: title "Nalliuq", help file
// "Quillan.hlp", icon and desktop entry name.
void InitApplication();

// The application object: an error that escapes an event handler is reported, not fatal.
class TQuillanApplication : public QApplication {
public:
    TQuillanApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Creates the main window with the command-line files, runs the message loop and destroys the
// window at its end. Gives the loop's exit code.
int RunQuillan(const std::vector<std::string>& arguments);

// The answer for the next run of the open dialog instead of showing it: a path, or the empty
// text for Cancel. Used once; tests set it before each command.
void SetNextOpenFileName(std::optional<std::string> fileName);
// The same with several chosen files, in the order the dialog lists them; none is Cancel.
void SetNextOpenFileNames(std::optional<std::vector<std::string>> fileNames);

// Names of the settings that keep the main window's place: its inner rectangle on the desktop
// (left, top, width, height) and whether it is maximised.
inline constexpr const char* WindowLeftValue = "WINDOWLEFT";
inline constexpr const char* WindowTopValue = "WINDOWTOP";
inline constexpr const char* WindowWidthValue = "WINDOWWIDTH";
inline constexpr const char* WindowHeightValue = "WINDOWHEIGHT";
inline constexpr const char* WindowMaximizedValue = "WINDOWMAXIMIZED";

class TFrmMain : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate with the command-line files.
    explicit TFrmMain(const std::vector<std::string>& arguments = {}, QWidget* parent = nullptr);
    // Runs FormDestroy: stores the recent files and the settings.
    ~TFrmMain() override;

    // Appends one line to the log: the time of day, "> " and `message`.
    void Log(const std::string& message);

    // Runs the conversion job on one file. Raises Exception ("Error: \"PATH\" is not an RTF
    // file") when the extension is not ".RTF"; every later error is logged.
    void ConvertFile(const std::string& sourcePath);

    // The command handlers. Each raises what its command raises; the window's connections hand
    // the errors to the standard error report.
    void Mnu_OpenFileClick();
    void Mnu_ReconvertLastFileClick();
    void Mnu_File1Click(QObject* sender);
    void Mnu_ExitClick();
    void Mnu_ConfigureClick();
    void HelpIndex1Click();
    void HelpKeyClick(); // F1: the help of what has the focus
    void Mnu_AboutClick();
    // The dropped names, converted in their order until one fails the extension test.
    void WMDropFiles(const std::vector<std::string>& names);

    const std::string& CaptionText() const { return FCaptionText; }
    const std::string& HcwPath() const { return FHcwPath; }
    const std::string& HcOptions() const { return FHcOptions; }
    std::int32_t RunFlag() const { return FRunFlag; }
    const TRecentFileMenuHandler* RecentFiles() const { return FRecentFiles.get(); }

    QToolBar* ToolBar1 = nullptr;
    QToolButton* TB_OpenFile = nullptr;
    QToolButton* TB_ReconvertLastFile = nullptr;
    QPlainTextEdit* MemoLog = nullptr;
    QStatusBar* StB_Main = nullptr;
    QLabel* StB_MainPanel = nullptr;
    QFileDialog* OpenDialog1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* Mnu_File = nullptr;
    QAction* Mnu_OpenFile = nullptr;
    QAction* Mnu_ReconvertLastFile = nullptr;
    QAction* Mnu_File1 = nullptr;
    QAction* Mnu_File2 = nullptr;
    QAction* Mnu_File3 = nullptr;
    QAction* Mnu_File4 = nullptr;
    QAction* Mnu_File5 = nullptr;
    QAction* Mnu_Exit = nullptr;
    QMenu* Mnu_Setup = nullptr;
    QAction* Mnu_Configure = nullptr;
    QMenu* Mnu_Help = nullptr;
    QAction* HelpIndex1 = nullptr;
    QAction* HelpKey = nullptr; // F1, not in a menu
    QAction* Mnu_About = nullptr;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class TJobHooks;

    void CreateComponents();
    void CreateActions();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateOpenDialog();
    void FormCreate(const std::vector<std::string>& arguments);
    void FormDestroy();
    void AppendLogLine(const std::string& line);
    void CentreOnScreen();
    // Puts the window where the settings say it was, when that fits on a screen; false when
    // no place is stored or it fits nowhere.
    bool RestoreWindowPlacement();
    void SaveWindowPlacement();

    std::string FCaptionText;
    std::unique_ptr<TRecentFileMenuHandler> FRecentFiles;
    std::string FHcwPath;
    std::string FHcOptions;
    std::int32_t FRunFlag = 0;
};
