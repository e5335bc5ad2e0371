#pragma once

// The commands a help source writes as text: "{bmc FILE}" pictures, "\{button ...\}" style
// embedded commands and the lists in footnotes. Shared by the reader and the footnotes-only scanner.

#include <string>
#include <string_view>
#include <vector>

#include "helpsource/HelpModel.h"

// A quick test before ParsePictureCommand: the text begins with "bm" behind its blanks.
bool MayBePictureCommand(std::string_view text);

// "bmc", "bml", "bmr" with an optional "t" (transparent) or "wd" (picture kept in the help file):
// gives the placement and the file behind the blank; false for anything else.
bool ParsePictureCommand(const std::string& text, TPictureRef& picture);

// "button", "mci", "mci_left", "mci_right", "ewc", "ewl" or "ewr", a blank and its arguments;
// false for anything else.
bool ParseEmbeddedCommand(const std::string& text, TEmbeddedCommand& command);

// A footnote's text without the blanks around it and without the mark that Word repeats at its
// start.
std::string_view FootnoteBody(std::string_view text, char mark);

// The keywords of a K or A footnote, split at ";" and trimmed, added to `list`. Gives how many
// were empty, not counting the one behind a final ";" of a footnote that has others.
int AddFootnoteKeywords(std::string_view text, int line, std::vector<TFootnoteText>& list);

// The macros of a "!" footnote, split at ";" outside quotes and parentheses, trimmed; empty ones
// are left out.
void AddFootnoteMacros(std::string_view text, int line, std::vector<TFootnoteText>& macros);
