#pragma once

// quillan-convert --html: after a conversion, the help compiler writes the project's web site.

#include <string>

// Runs quillan-hc (beside this program) as `quillan-hc --html SITE PROJECT` and waits for it;
// its output goes to this program's. Gives true when the site was written. When the compiler
// cannot be started, gives false with the reason in `problem`.
bool WriteHelpSite(const std::string& project, const std::string& site, std::string& problem);

// The site's folder for `file`: DIR itself when one file is converted, else DIR/NAME (the
// file's name without its extension), so that the sites of several help files sit side by side.
std::string SiteFolderFor(const std::string& dir, const std::string& file, bool severalFiles);
