#pragma once

// Compares a help file, as the tests' reader sees it, with the model of the project it was
// compiled from (read again through the help-source reader).

#include "HlpReader.h"

#include <string>

// Adds a test failure for every difference: topics and titles in order, context strings to
// their topics, K and A keywords, hot spots, and the browse sequences' consistency.
void ExpectHelpFileMatchesProject(const HlpReader& reader, const std::string& projectPath);
