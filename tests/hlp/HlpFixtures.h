#pragma once

// Help files written through the writer's own interface, for the tests of the writer and of
// the viewer's reading of it.

#include <string>
#include <vector>

struct SmallFile {
    std::string Path;
    std::vector<std::string> Titles = {"Contents", "Popup one", "Table topic", "Last topic"};
};

// A file with one of each kind of thing the writer stores: fonts, a non-scrolling region,
// jumps, a pop-up, jumps into a window and another file, a macro hot spot, a table, a browse
// sequence, [MAP] numbers, windows, keywords of both kinds and a picture file.
SmallFile WriteSmallFile(const std::string& path, bool compress);
