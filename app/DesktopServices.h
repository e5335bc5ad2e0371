#pragma once

// What the window asks of the desktop: opening addresses and files, the busy cursor, and
// the help file.

#include <functional>
#include <string>

class QUrl;

// The hourglass cursor while the object lives; restored also when an error leaves the scope.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Opens an address or file with the program the desktop has registered for it; false when the
// desktop could not. Tests install their own to record what would be opened.
using TUrlOpener = std::function<bool(const QUrl& url)>;

// Installs `opener` (an empty one restores QDesktopServices::openUrl) and gives the previous one.
TUrlOpener SetUrlOpener(TUrlOpener opener);

// Opens `url` through the desktop under the busy cursor. Raises EWin32Error when the desktop
// reports failure; the cursor is back to normal either way.
void OpenDesktopUrl(const QUrl& url);

// The application's help file: a bare name is looked for beside the program.
void SetApplicationHelpFile(const std::string& helpFile);
std::string ApplicationHelpFile();
std::string HelpFilePath();

// Help commands the window names. With the help's web site at hand, HELP_CONTEXT opens the
// topic of the context number (data) and HELP_FINDER the contents; the help file alone is
// shown whole for either.
constexpr int HELP_CONTEXT = 1;
constexpr int HELP_FINDER = 11;

// Opens the help for `command` and `data`: the web site in "help" beside the help file (or in
// "../share/quillan/help"), else the help file. Raises EWin32Error ("PATH : " and the system's
// text) when neither is there, and when the desktop cannot open it.
void ShowHelp(int command, int data);
