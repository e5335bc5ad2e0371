#include "html/MetafileSvg.h"

#include "html/HtmlText.h"

#include <libwmf/api.h>
#include <libwmf/svg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const char* WmfErrorText(wmf_error_t error) {
    switch (error) {
    case wmf_E_None:
        return "no error";
    case wmf_E_InsMem:
        return "out of memory";
    case wmf_E_BadFile:
        return "not a readable metafile";
    case wmf_E_BadFormat:
        return "the metafile is damaged";
    case wmf_E_EOF:
        return "the metafile ends too early";
    case wmf_E_DeviceError:
        return "the drawing device failed";
    default:
        return "libwmf cannot draw it";
    }
}

// Owns a libwmf API handle.
class TWmfApi {
public:
    TWmfApi() = default;
    TWmfApi(const TWmfApi&) = delete;
    TWmfApi& operator=(const TWmfApi&) = delete;
    ~TWmfApi() {
        if (API)
            wmf_api_destroy(API);
    }
    wmfAPI* API = nullptr;
};

unsigned Le16(const std::string& d, std::size_t at) {
    return static_cast<unsigned char>(d[at]) | static_cast<unsigned>(static_cast<unsigned char>(d[at + 1])) << 8;
}

std::uint32_t Le32(const std::string& d, std::size_t at) {
    return Le16(d, at) | static_cast<std::uint32_t>(Le16(d, at + 2)) << 16;
}

// The largest picture side we let libwmf draw at, in pixels; bigger ones are scaled down.
constexpr double MaxSide = 4096;

// libwmf writes the text of <text> elements unescaped: "&" and "<" in a label would end the
// document's well-formedness, and a browser would draw nothing.
void EscapeTextContent(std::string& svg) {
    std::string out;
    out.reserve(svg.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = svg.find("<text", at);
        if (start == std::string::npos)
            break;
        const std::size_t open = svg.find('>', start);
        const std::size_t close = open == std::string::npos ? open : svg.find("</text>", open);
        if (close == std::string::npos)
            break;
        out.append(svg, at, open + 1 - at);
        for (std::size_t i = open + 1; i < close; ++i) {
            const char c = svg[i];
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else
                out += c;
        }
        at = close;
    }
    out.append(svg, at, std::string::npos);
    svg.swap(out);
}

} // namespace

TMetafileSvg MetafileToSvg(const std::string& data) {
    TMetafileSvg result;
    if (data.size() < 18) {
        result.Problem = "the metafile is empty or too short";
        return result;
    }
    // The header is checked first: a damaged one is found without libwmf's setting-up of fonts.
    const std::size_t header = Le32(data, 0) == 0x9AC6CDD7u ? 22 : 0;
    if (data.size() < header + 18) {
        result.Problem = "the metafile is empty or too short";
        return result;
    }
    const unsigned type = Le16(data, header), headerWords = Le16(data, header + 2), version = Le16(data, header + 4);
    const std::uint64_t words = Le32(data, header + 6);
    if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) {
        result.Problem = "not a Windows metafile (its header is not one)";
        return result;
    }
    if (words < 9 || words * 2 > data.size() - header) {
        result.Problem = "the metafile is damaged (its header claims " + std::to_string(words * 2) +
                         " bytes, the file holds " + std::to_string(data.size() - header) + ")";
        return result;
    }
    TWmfApi api;
    wmfAPI_Options options;
    std::memset(&options, 0, sizeof options);
    options.function = wmf_svg_function;
    // Quiet: the caller reports what went wrong, libwmf does not print it.
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    wmf_error_t error = wmf_api_create(&api.API, flags, &options);
    if (error != wmf_E_None) {
        result.Problem = WmfErrorText(error);
        return result;
    }
    // libwmf reads from the buffer in place; it does not write to it.
    std::vector<unsigned char> bytes(data.begin(), data.end());
    error = wmf_mem_open(api.API, bytes.data(), static_cast<long>(bytes.size()));
    wmfD_Rect bbox{};
    if (error == wmf_E_None)
        error = wmf_scan(api.API, 0, &bbox);
    unsigned width = 0, height = 0;
    if (error == wmf_E_None)
        error = wmf_display_size(api.API, &width, &height, 96, 96);
    if (error != wmf_E_None) {
        result.Problem = WmfErrorText(error);
        return result;
    }
    if (width == 0 || height == 0 || !(bbox.BR.x > bbox.TL.x) || !(bbox.BR.y > bbox.TL.y)) {
        result.Problem = "the metafile draws nothing (its picture has no size)";
        return result;
    }
    const double scale = std::min(1.0, MaxSide / std::max(width, height));
    width = std::max(1u, static_cast<unsigned>(std::lround(width * scale)));
    height = std::max(1u, static_cast<unsigned>(std::lround(height * scale)));

    wmf_svg_t* device = WMF_SVG_GetData(api.API);
    device->out = wmf_stream_create(api.API, nullptr);
    device->bbox = bbox;
    device->width = width;
    device->height = height;
    device->flags |= WMF_SVG_INLINE_IMAGES;
    error = wmf_play(api.API, 0, &bbox);
    char* memory = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api.API, device->out, &memory, &length);
    device->out = nullptr;
    if (error != wmf_E_None || !memory || length == 0) {
        result.Problem = WmfErrorText(error == wmf_E_None ? wmf_E_DeviceError : error);
        return result;
    }
    // The buffer belongs to libwmf and goes with the API handle. libwmf writes an old DTD and
    // no SVG namespace, without which a browser does not draw the file as a picture: the root
    // element gets the namespaces and a viewBox, so that the picture also scales.
    std::string svg(memory, length);
    const std::size_t root = svg.find("<svg");
    if (root == std::string::npos) {
        result.Problem = WmfErrorText(wmf_E_DeviceError);
        return result;
    }
    result.Svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                 "xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 " +
                 std::to_string(width) + " " + std::to_string(height) + "\"";
    result.Svg.append(svg, root + 4, std::string::npos);
    EscapeTextContent(result.Svg);
    // libwmf copies the metafile's text bytes as they are: Windows text, which the file must
    // hold as UTF-8 to be read at all.
    if (!IsValidUtf8(result.Svg))
        result.Svg = TCodePageText(1252).ToUtf8(result.Svg);
    result.Ok = true;
    result.Width = width;
    result.Height = height;
    return result;
}
