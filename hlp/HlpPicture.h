#pragma once

// Pictures as help files store them in |bmN files: a header ("lP", count, offsets), then one
// picture (a device-independent bitmap or a metafile), plain or LZ77-packed.

#include <string>

// Converts the content of a picture file to a |bmN file. Placeable metafiles (.WMF), Windows
// bitmaps (.BMP/.DIB, uncompressed) and files already in the help picture format (.SHG/.MRB)
// are taken; gives false with a reason in `error` for anything else or a damaged file.
bool ConvertPictureFile(const std::string& content, bool compress, std::string& out, std::string& error);
