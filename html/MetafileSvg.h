#pragma once

#include <string>

// The result of drawing a Windows metafile as SVG.
struct TMetafileSvg {
    bool Ok = false;
    std::string Svg;     // the SVG document, when Ok
    std::string Problem; // why the metafile could not be drawn, when not Ok
    unsigned Width = 0;  // the picture's size in CSS pixels, when Ok
    unsigned Height = 0;
};

// Draws the Windows metafile in `data` (placeable or plain) as an SVG document through
// libwmf's SVG device. A metafile libwmf cannot read gives Ok = false and a Problem text.
TMetafileSvg MetafileToSvg(const std::string& data);
