#pragma once

// The commands a help source writes as text: "{bmc FILE}" pictures and "\{button ...\}" style
// embedded commands. Shared by the reader and the footnotes-only scanner.

#include <string>
#include <string_view>

#include "helpsource/HelpModel.h"

// A quick test before ParsePictureCommand: the text begins with "bm" behind its blanks.
bool MayBePictureCommand(std::string_view text);

// "bmc", "bml", "bmr" with an optional "t" (transparent) or "wd" (picture kept in the help file):
// gives the placement and the file behind the blank; false for anything else.
bool ParsePictureCommand(const std::string& text, TPictureRef& picture);

// "button", "mci", "mci_left", "mci_right", "ewc", "ewl" or "ewr", a blank and its arguments;
// false for anything else.
bool ParseEmbeddedCommand(const std::string& text, TEmbeddedCommand& command);
