#include "app/QuillanMain.h"

#include "app/CompilerWatch.h"
#include "app/DesktopServices.h"
#include "app/ErrorReport.h"
#include "app/frmAbout.h"
#include "engine/ConversionJob.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "querydialog/DialogUnits.h"
#include "querydialog/OuterSize.h"
#include "querydialog/QueryInfoFrm.h"
#include "util/DelUtil.h"

#include "QuillanVersion.h"

#include <QAction>
#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <cstdio>
#include <limits>

static void InitQuillanResources() {
    Q_INIT_RESOURCE(quillan);
}

std::string BuildText;
std::string ProductVersionText;

namespace {

constexpr const char* StatusText = "Drag & drop your RTF files here.";
constexpr int StatusPanelWidth = 150;
constexpr int LogHelpContext = 10;
// The open dialog's filters: the extension in any case of its letters, and every file.
const char* const RtfDocumentsFilter = "RTF documents (*.[rR][tT][fF])";
const char* const AllFilesFilter = "All files (*)";

// The compiler's browse filter, in the generated dialog's filter form. A Linux program has no
// extension: the dialog takes "*.EXE" as every executable file, whatever its name.
#ifdef _WIN32
const char* const CompilerBrowseFilter = "Help Compiler (HCW.EXE)|HCW.EXE";
#else
const char* const CompilerBrowseFilter = "Programs|*.EXE|All files|*.*";
#endif

// The window's outer size at the design font; other fonts scale it as dialog units do.
constexpr int DesignWidth = 425;
constexpr int DesignHeight = 330;

TVersionRecordSource& VersionSource() {
    static TVersionRecordSource source;
    return source;
}

TVersionRecord BuiltInVersionRecord() {
    TVersionRecord record;
    record.ProductVersion = std::string(QUILLAN_PRODUCT_VERSION);
    record.FileVersion = std::array<std::uint16_t, 4>{QUILLAN_FILE_VERSION_MAJOR, QUILLAN_FILE_VERSION_MINOR,
                                                      QUILLAN_FILE_VERSION_RELEASE, QUILLAN_FILE_VERSION_BUILD};
    return record;
}

std::optional<std::vector<std::string>>& NextOpenFileNames() {
    static std::optional<std::vector<std::string>> names;
    return names;
}

QString ToQt(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

std::string FromQt(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// The local files of a drop, in the order the desktop gave them.
std::vector<std::string> DroppedFiles(const QMimeData* mime) {
    std::vector<std::string> names;
    if (!mime || !mime->hasUrls())
        return names;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            names.push_back(FromQt(url.toLocalFile()));
    return names;
}

} // namespace

TVersionRecordSource SetVersionRecordSource(TVersionRecordSource source) {
    TVersionRecordSource previous = std::move(VersionSource());
    VersionSource() = std::move(source);
    return previous;
}

void ReadVersionInfo() {
    BuildText.clear();
    ProductVersionText.clear();
    const std::optional<TVersionRecord> record = VersionSource() ? VersionSource()() : BuiltInVersionRecord();
    if (!record)
        return;
    if (record->FileVersion) {
        char text[16];
        std::snprintf(text, sizeof text, "%d.%d", int((*record->FileVersion)[2]), int((*record->FileVersion)[3]));
        BuildText = text;
    }
    if (record->ProductVersion)
        ProductVersionText = *record->ProductVersion;
}

void InitApplication() {
    InitQuillanResources();
    // The title is the application name, which is also the display name; setting the display
    // name itself would make the toolkit append it to every window caption.
    QApplication::setApplicationName("Nalliuq");
    QGuiApplication::setDesktopFileName("quillan");
    QIcon icon;
    icon.addFile(":/quillan/icons/quillan-32.png");
    icon.addFile(":/quillan/icons/quillan-48.png");
    QApplication::setWindowIcon(icon);
    SetApplicationHelpFile("Quillan.hlp");
}

TQuillanApplication::TQuillanApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQuillanApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
    return false;
}

int RunQuillan(const std::vector<std::string>& arguments) {
    InitApplication();
    TFrmMain frmMain(arguments);
    frmMain.show();
    return QApplication::exec();
}

void SetNextOpenFileName(std::optional<std::string> fileName) {
    if (!fileName)
        NextOpenFileNames().reset();
    else if (fileName->empty())
        NextOpenFileNames() = std::vector<std::string>{};
    else
        NextOpenFileNames() = std::vector<std::string>{*fileName};
}

void SetNextOpenFileNames(std::optional<std::vector<std::string>> fileNames) {
    NextOpenFileNames() = std::move(fileNames);
}

// The job's link to the window: its log lines go to MemoLog, an accepted file joins the
// recent-file list, and the cursor is the hourglass while the job runs.
class TFrmMain::TJobHooks : public TConversionHooks {
public:
    explicit TJobHooks(TFrmMain& form) : FForm(form) {}
    void Log(const std::string& line) override { FForm.AppendLogLine(line); }
    void FileAccepted(const std::string& sourcePath) override {
        if (FForm.FRecentFiles)
            FForm.FRecentFiles->AddFile(sourcePath);
    }
    void BeginBusy() override { FBusy.emplace(); }
    void EndBusy() override { FBusy.reset(); }
    // The compiler is watched: its lines and its end go into the log while the window is free.
    void StartCompiler(const std::string& hcwPath, const std::string& hcOptions,
                       const std::string& projectPath) override {
        auto process = std::make_unique<TChildProcess>();
        StartHelpCompiler(hcwPath, hcOptions, projectPath, *process);
        TFrmMain* form = &FForm;
        new TCompilerWatch(
            std::move(process), [form](const std::string& message, bool /*isError*/) { form->Log(message); }, form);
    }

private:
    TFrmMain& FForm;
    std::optional<TBusyCursor> FBusy;
};

TFrmMain::TFrmMain(const std::vector<std::string>& arguments, QWidget* parent) : QMainWindow(parent) {
    CreateComponents();
    RunHandler([&] { FormCreate(arguments); });
}

TFrmMain::~TFrmMain() {
    try {
        FormDestroy();
    } catch (...) {
        // Storing the settings at exit is best effort; a destructor must not throw.
    }
}

void TFrmMain::CreateComponents() {
    InitQuillanResources();
    setObjectName("FrmMain");
    setWindowTitle("Quillan");
    // The desktop's font, at the size the user chose there.
    setFont(QApplication::font());
    setAttribute(Qt::WA_AlwaysShowToolTips);

    CreateActions();
    CreateToolBar();

    MemoLog = new QPlainTextEdit(this);
    MemoLog->setObjectName("MemoLog");
    MemoLog->setReadOnly(true);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoLog->setProperty("helpContext", LogHelpContext);
    // Drops go to the window, not into the log.
    MemoLog->setAcceptDrops(false);
    setCentralWidget(MemoLog);

    CreateStatusBar();
    CreateOpenDialog();

    // The designed size until FormCreate restores the stored place.
    const TDialogUnits units(font());
    resize(units.X(DesignWidth), units.Y(DesignHeight));
}

void TFrmMain::CreateActions() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");

    const auto makeAction = [this](QMenu* menu, const char* name, const char* caption, QKeySequence key = {}) {
        auto* action = new QAction(caption, this);
        action->setObjectName(name);
        if (!key.isEmpty())
            action->setShortcut(key);
        menu->addAction(action);
        return action;
    };

    Mnu_File = MainMenu1->addMenu("&File");
    Mnu_File->setObjectName("Mnu_File");
    Mnu_OpenFile = makeAction(Mnu_File, "Mnu_OpenFile", "&Convert RTF", QKeySequence(Qt::CTRL | Qt::Key_O));
    Mnu_ReconvertLastFile =
        makeAction(Mnu_File, "Mnu_ReconvertLastFile", "&Reconvert Last RTF File", QKeySequence(Qt::CTRL | Qt::Key_R));
    Mnu_File->addSeparator();
    Mnu_File1 = makeAction(Mnu_File, "Mnu_File1", "&1");
    Mnu_File2 = makeAction(Mnu_File, "Mnu_File2", "&2");
    Mnu_File3 = makeAction(Mnu_File, "Mnu_File3", "&3");
    Mnu_File4 = makeAction(Mnu_File, "Mnu_File4", "&4");
    Mnu_File5 = makeAction(Mnu_File, "Mnu_File5", "&5");
    Mnu_File->addSeparator();
    Mnu_Exit = makeAction(Mnu_File, "Mnu_Exit", "E&xit");

    Mnu_Setup = MainMenu1->addMenu("&Setup");
    Mnu_Setup->setObjectName("Mnu_Setup");
    Mnu_Configure = makeAction(Mnu_Setup, "Mnu_Configure", "&Configure");

    Mnu_Help = MainMenu1->addMenu("&Help");
    Mnu_Help->setObjectName("Mnu_Help");
    HelpIndex1 = makeAction(Mnu_Help, "HelpIndex1", "Help &Index", QKeySequence(Qt::CTRL | Qt::Key_F1));
    // F1 asks for the help of what has the focus: the log's topic in the log, the contents elsewhere.
    HelpKey = new QAction(this);
    HelpKey->setObjectName("HelpKey");
    HelpKey->setShortcut(QKeySequence(Qt::Key_F1));
    HelpKey->setShortcutContext(Qt::WindowShortcut);
    addAction(HelpKey);
    Mnu_Help->addSeparator();
    Mnu_About = makeAction(Mnu_Help, "Mnu_About", "&About");

    connect(Mnu_OpenFile, &QAction::triggered, this, [this] { RunHandler([this] { Mnu_OpenFileClick(); }); });
    connect(Mnu_ReconvertLastFile, &QAction::triggered, this,
            [this] { RunHandler([this] { Mnu_ReconvertLastFileClick(); }); });
    for (QAction* item : {Mnu_File1, Mnu_File2, Mnu_File3, Mnu_File4, Mnu_File5})
        connect(item, &QAction::triggered, this, [this, item] { RunHandler([this, item] { Mnu_File1Click(item); }); });
    connect(Mnu_Exit, &QAction::triggered, this, [this] { RunHandler([this] { Mnu_ExitClick(); }); });
    connect(Mnu_Configure, &QAction::triggered, this, [this] { RunHandler([this] { Mnu_ConfigureClick(); }); });
    connect(HelpIndex1, &QAction::triggered, this, [this] { RunHandler([this] { HelpIndex1Click(); }); });
    connect(HelpKey, &QAction::triggered, this, [this] { RunHandler([this] { HelpKeyClick(); }); });
    connect(Mnu_About, &QAction::triggered, this, [this] { RunHandler([this] { Mnu_AboutClick(); }); });
}

void TFrmMain::CreateToolBar() {
    ToolBar1 = addToolBar("ToolBar1");
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->toggleViewAction()->setVisible(false);

    const auto makeButton = [this](const char* name, const char* picture) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(name);
        button->setAutoRaise(true);
        QIcon icon;
        icon.addFile(QString(":/quillan/icons/%1-16.png").arg(picture));
        icon.addFile(QString(":/quillan/icons/%1-32.png").arg(picture));
        button->setIcon(icon);
        button->setIconSize(QSize(16, 16));
        ToolBar1->addWidget(button);
        return button;
    };
    TB_OpenFile = makeButton("TB_OpenFile", "convert");
    TB_ReconvertLastFile = makeButton("TB_ReconvertLastFile", "reconvert");
    connect(TB_OpenFile, &QToolButton::clicked, this, [this] { RunHandler([this] { Mnu_OpenFileClick(); }); });
    connect(TB_ReconvertLastFile, &QToolButton::clicked, this,
            [this] { RunHandler([this] { Mnu_ReconvertLastFileClick(); }); });
}

void TFrmMain::CreateStatusBar() {
    StB_Main = statusBar();
    StB_Main->setObjectName("StB_Main");
    StB_Main->setSizeGripEnabled(true);
    StB_MainPanel = new QLabel(StatusText, StB_Main);
    StB_MainPanel->setObjectName("StB_MainPanel");
    StB_MainPanel->setTextFormat(Qt::PlainText);
    // The panel is 150 pixels wide, or as wide as its text where the font needs more.
    const int textWidth = StB_MainPanel->fontMetrics().horizontalAdvance(StatusText) + 2 * StB_MainPanel->margin() + 8;
    StB_MainPanel->setFixedWidth(std::max(StatusPanelWidth, textWidth));
    StB_Main->addWidget(StB_MainPanel);
}

void TFrmMain::CreateOpenDialog() {
    OpenDialog1 = new QFileDialog(this, "Select the Word RTF File to Convert");
    OpenDialog1->setObjectName("OpenDialog1");
    // The extension in any case of its letters; the patterns stay out of sight.
    OpenDialog1->setNameFilters({RtfDocumentsFilter, AllFilesFilter});
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails, true);
    OpenDialog1->setDefaultSuffix("RTF");
    OpenDialog1->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog: the same on every desktop, and the tests can drive it.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    // The name box completes paths with a list of its own; confirming a typed path must not
    // leave that list on the screen, where it would keep the keyboard.
    connect(OpenDialog1, &QDialog::finished, this, [this] {
        for (auto* edit : OpenDialog1->findChildren<QLineEdit*>())
            if (edit->completer() && edit->completer()->popup())
                edit->completer()->popup()->hide();
    });
}

void TFrmMain::CentreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void TFrmMain::FormCreate(const std::vector<std::string>& arguments) {
    ReadVersionInfo();
    FCaptionText = "Quillan " + ProductVersionText + " (Build " + BuildText + ")";
    setWindowTitle(ToQt(FCaptionText));

    FRecentFiles = std::make_unique<TRecentFileMenuHandler>(
        std::vector<QAction*>{Mnu_File1, Mnu_File2, Mnu_File3, Mnu_File4, Mnu_File5});
    FRecentFiles->LoadFromRegistry(HKEY_CURRENT_USER, QuillanSettingsKey);
    FHcwPath = RegReadString(HKEY_CURRENT_USER, QuillanSettingsKey, "HCW", DefaultHcwSetting(DefaultHcwPath));
    FHcOptions = RegReadString(HKEY_CURRENT_USER, QuillanSettingsKey, "HCOPTIONS", DefaultHcOptions);
    FRunFlag = RegReadInteger(HKEY_CURRENT_USER, QuillanSettingsKey, "RUN", 0);
    if (!RestoreWindowPlacement()) {
        // The designed outer size, with the window manager's frame once that is known.
        const TDialogUnits units(font());
        SetOuterSize(this, QSize(units.X(DesignWidth), units.Y(DesignHeight)), false);
        CentreOnScreen();
    }

    TB_OpenFile->setToolTip(Mnu_OpenFile->text());
    TB_ReconvertLastFile->setToolTip(Mnu_ReconvertLastFile->text());

    setAcceptDrops(true);

    if (FRunFlag == 0) {
        show();
        Mnu_AboutClick();
        FRunFlag = 1;
    }

    Log("Started \"" + FCaptionText + "\"");

    for (const std::string& argument : arguments) {
        show();
        ConvertFile(argument);
    }
}

void TFrmMain::FormDestroy() {
    SaveWindowPlacement();
    if (FRecentFiles) {
        FRecentFiles->SaveToRegistry(HKEY_CURRENT_USER, QuillanSettingsKey);
        FRecentFiles.reset();
    }
    RegWriteString(HKEY_CURRENT_USER, QuillanSettingsKey, "HCW", FHcwPath);
    RegWriteString(HKEY_CURRENT_USER, QuillanSettingsKey, "HCOPTIONS", FHcOptions);
    RegWriteInteger(HKEY_CURRENT_USER, QuillanSettingsKey, "RUN", FRunFlag);
}

void TFrmMain::Log(const std::string& message) {
    AppendLogLine(FormatLogLine(message));
}

void TFrmMain::AppendLogLine(const std::string& line) {
    MemoLog->appendPlainText(ToQt(line));
    // A job does not return to the message loop until it ends: paint the new line now.
    if (MemoLog->isVisible())
        MemoLog->repaint();
}

void TFrmMain::ConvertFile(const std::string& sourcePath) {
    TConversionSettings settings;
    settings.HcwPath = FHcwPath;
    settings.HcOptions = FHcOptions;
    settings.Compile = true;
    TJobHooks hooks(*this);
    ::ConvertFile(sourcePath, settings, hooks);
}

void TFrmMain::Mnu_OpenFileClick() {
    // The dialog starts at the file converted last.
    if (FRecentFiles && !FRecentFiles->Files().empty()) {
        const QString last = ToQt(FRecentFiles->Files().front());
        OpenDialog1->setDirectory(QFileInfo(last).absolutePath());
        OpenDialog1->selectFile(last);
    }
    std::vector<std::string> chosen;
    if (NextOpenFileNames()) {
        chosen = *NextOpenFileNames();
        NextOpenFileNames().reset();
    } else if (OpenDialog1->exec() == QDialog::Accepted) {
        for (const QString& file : OpenDialog1->selectedFiles())
            chosen.push_back(FromQt(file));
    }
    // In the order the dialog lists them, until one fails the extension test.
    for (const std::string& file : chosen)
        ConvertFile(file);
}

void TFrmMain::Mnu_ReconvertLastFileClick() {
    Mnu_File1Click(Mnu_File1);
}

void TFrmMain::Mnu_File1Click(QObject* sender) {
    if (!FRecentFiles)
        return;
    const std::string path = FRecentFiles->TakeFile(sender);
    ConvertFile(path);
}

void TFrmMain::Mnu_ExitClick() {
    QCoreApplication::quit();
}

void TFrmMain::Mnu_ConfigureClick() {
    // The dialog edits copies: the settings change only when the user confirms a path that
    // passes the check, and Cancel, also after a refused path, leaves both as they were.
    std::string hcwPath = FHcwPath;
    std::string hcOptions = FHcOptions;
    for (;;) {
        const std::string descriptor = std::string("P,\"Help Compiler\",\"") + CompilerBrowseFilter +
                                       "\",\"Select Help Compiler\";l,\"Compiler Options\"," +
                                       QuoteWith(DefaultHcOptions, "\"");
        if (!QueryInfo("Configuration Options", 16, 50, descriptor, {TValueRef(&hcwPath), TValueRef(&hcOptions)}))
            return;
        try {
            // A stale error code must not turn a failed test without one into a report.
            SetLastOsError(0);
            CheckOsResult(hcwPath + " : ", FileExists(hcwPath));
            FHcwPath = hcwPath;
            FHcOptions = hcOptions;
            return;
        } catch (const Exception& error) {
            ShowException(error);
        }
    }
}

void TFrmMain::HelpIndex1Click() {
    ShowHelp(HELP_FINDER, 0);
}

void TFrmMain::HelpKeyClick() {
    // The help context of the focused widget, or of the nearest parent that has one.
    for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        const int context = widget->property("helpContext").toInt();
        if (context != 0) {
            ShowHelp(HELP_CONTEXT, context);
            return;
        }
    }
    ShowHelp(HELP_FINDER, 0);
}

void TFrmMain::Mnu_AboutClick() {
    ShowAboutBox("Quillan\r\nQuillan Converter", ProductVersionText + " (Build " + BuildText + ")");
}

void TFrmMain::WMDropFiles(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        ConvertFile(name);
}

void TFrmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

void TFrmMain::dragMoveEvent(QDragMoveEvent* event) {
    if (!DroppedFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

void TFrmMain::dropEvent(QDropEvent* event) {
    std::vector<std::string> names = DroppedFiles(event->mimeData());
    if (names.empty())
        return;
    event->acceptProposedAction();
    // Convert once the drop has ended, so that the desktop's drag is not held up by the jobs.
    QTimer::singleShot(0, this, [this, names = std::move(names)] { RunHandler([&] { WMDropFiles(names); }); });
}

bool TFrmMain::RestoreWindowPlacement() {
    constexpr int missing = std::numeric_limits<int>::min();
    const auto read = [](const char* name) {
        return RegReadInteger(HKEY_CURRENT_USER, QuillanSettingsKey, name, missing);
    };
    const int left = read(WindowLeftValue);
    const int top = read(WindowTopValue);
    const int width = read(WindowWidthValue);
    const int height = read(WindowHeightValue);
    if (left == missing || top == missing || width <= 0 || height <= 0)
        return false;
    const QRect stored(left, top, width, height);
    const QSize least = minimumSizeHint();
    if (width < least.width() || height < least.height())
        return false;
    // The stored place where it lies wholly on a screen; when it does not (a screen has gone
    // since), the stored size in the middle of the main screen, where it fits there.
    QRect place;
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(stored)) {
            place = stored;
            break;
        }
    if (place.isNull()) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return false;
        const QRect area = screen->availableGeometry();
        if (width > area.width() || height > area.height())
            return false;
        place = QRect(QPoint(0, 0), stored.size());
        place.moveCenter(area.center());
    }
    setGeometry(place);
    if (read(WindowMaximizedValue) == 1)
        setWindowState(windowState() | Qt::WindowMaximized);
    return true;
}

void TFrmMain::SaveWindowPlacement() {
    const bool maximized = isMaximized();
    // A maximised window keeps the place it goes back to.
    const QRect place = maximized ? normalGeometry() : geometry();
    if (!place.isValid())
        return;
    RegWriteInteger(HKEY_CURRENT_USER, QuillanSettingsKey, WindowLeftValue, place.x());
    RegWriteInteger(HKEY_CURRENT_USER, QuillanSettingsKey, WindowTopValue, place.y());
    RegWriteInteger(HKEY_CURRENT_USER, QuillanSettingsKey, WindowWidthValue, place.width());
    RegWriteInteger(HKEY_CURRENT_USER, QuillanSettingsKey, WindowHeightValue, place.height());
    RegWriteInteger(HKEY_CURRENT_USER, QuillanSettingsKey, WindowMaximizedValue, maximized ? 1 : 0);
}
