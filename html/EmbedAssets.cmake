# Writes the site's style sheet and script into a C++ file as string literals.
file(READ ${CSS} css)
file(READ ${JS} js)
file(WRITE ${OUTPUT} "// Generated from html/assets; do not edit.\n#include \"html/SiteAssets.h\"\n\n"
    "const std::string& SiteStyleSheet() {\n    static const std::string text = R\"QUILLAN_ASSET(${css})QUILLAN_ASSET\";\n    return text;\n}\n\n"
    "const std::string& SiteScript() {\n    static const std::string text = R\"QUILLAN_ASSET(${js})QUILLAN_ASSET\";\n    return text;\n}\n")
