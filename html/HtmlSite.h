#pragma once

// The web-site writer: a help project as a static site that works from the disk and from any
// web server. One page per topic, the contents, a keyword index, a full-text search and the
// pictures (metafiles drawn as SVG).

#include <string>

#include "helpsource/HelpSource.h"

struct THtmlSiteCounts {
    long Pages = 0;               // topic pages
    long Pictures = 0;            // picture files written (SVG drawings and copies)
    long PictureProblems = 0;     // pictures shown as their name only (each one a warning)
    unsigned long long Bytes = 0; // the site's size
};

struct THtmlSiteOptions {
    // For tests: the first reading (names and titles, on a thread of its own) hands over only the
    // names the writer waits for, so that pages are made before the names they link to are known.
    // The site comes out the same.
    bool NamesOnDemand = false;
};

// Writes the site of the project `projectPath` into the folder `dir`: the project is read and
// checked as `quillan-hc --check` does (its diagnostics and the writer's warnings go to
// `diagnostics`); when the check finds an error, nothing is written and false is given. The
// site is written beside `dir` and put in its place only when complete. Raises EWin32Error with
// the system's text when the project or the site's folder cannot be read or written.
bool WriteHtmlSite(const std::string& projectPath, const std::string& dir, THelpDiagnostics& diagnostics,
                   THtmlSiteCounts* counts = nullptr, const THtmlSiteOptions& options = {});
