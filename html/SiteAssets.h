#pragma once

// The style sheet and the script every help site carries (html/assets, built into the library).

#include <string>

const std::string& SiteStyleSheet();
const std::string& SiteScript();
