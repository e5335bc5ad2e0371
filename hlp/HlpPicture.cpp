/*
 * Turns a picture file's bytes into the content of a |bmN internal file, choosing the converter by
 * the file's leading bytes. Each converter cuts the pixel or record data out of the source and,
 * when asked, packs it with LZ77. It then builds a descriptor in a string and patches in the
 * offset where the data begins after it. Finally it prefixes the fixed header that declares one
 * picture at offset 8. On failure `out` is left as it was and `error` holds the reason.
 */
#include "hlp/HlpPicture.h"

#include "hlp/BTree.h"
#include "hlp/HlpWriter.h"
#include "hlp/Lz77.h"

#include <cstdint>

namespace {

// Little-endian reads with no bounds check; every caller tests the length first.
std::uint32_t Get16(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t Get32(const std::string& s, std::size_t at) {
    return Get16(s, at) | (Get16(s, at + 2) << 16);
}

// The picture header: one picture at offset 8.
std::string Header() {
    std::string out;
    PutU16(out, 0x506C); // "lP"
    PutU16(out, 1);
    PutU32(out, 8);
    return out;
}

bool Metafile(const std::string& in, bool compress, std::string& out, std::string& error) {
    // The 22 bytes before the records plus at least 18 bytes of the records' own header, which
    // covers every fixed read below.
    if (in.size() < 22 + 18) {
        error = "the metafile is too short";
        return false;
    }
    // The bounding box is read as signed 16-bit values at offsets 6 to 12, and units per inch at
    // 14. A zero unit, an empty box or an inverted box is refused.
    std::int16_t left = static_cast<std::int16_t>(Get16(in, 6));
    std::int16_t top = static_cast<std::int16_t>(Get16(in, 8));
    std::int16_t right = static_cast<std::int16_t>(Get16(in, 10));
    std::int16_t bottom = static_cast<std::int16_t>(Get16(in, 12));
    std::uint32_t inch = Get16(in, 14);
    if (inch == 0 || right <= left || bottom <= top) {
        error = "the metafile's size is damaged";
        return false;
    }
    std::string records = in.substr(22);
    // The metafile header's size in words must agree with the file.
    std::uint32_t words = Get32(records, 6);
    if (Get16(records, 2) != 9 || std::uint64_t(words) * 2 > records.size()) {
        error = "the metafile's header is damaged";
        return false;
    }
    // Bytes past the stated size are dropped: 500 words keep exactly 1,000 bytes of records.
    records.resize(std::size_t(words) * 2);
    std::string data = compress ? Lz77Compress(records) : records;
    std::string pic;
    PutU8(pic, 8);                                                         // metafile
    PutU8(pic, compress ? 2 : 0);                                          // packing
    PutCompressedUShort(pic, 8);                                           // MM_ANISOTROPIC
    // The extent in hundredths of a millimetre: 1,440 units at 1,440 per inch give 1,440 × 2540 /
    // 1,440 = 2540.
    PutU16(pic, static_cast<std::uint16_t>((right - left) * 2540 / inch)); // 0.01 mm
    PutU16(pic, static_cast<std::uint16_t>((bottom - top) * 2540 / inch));
    // The size of the records before packing, then their size as stored.
    PutCompressedULong(pic, static_cast<std::uint32_t>(records.size()));
    PutCompressedULong(pic, static_cast<std::uint32_t>(data.size()));
    PutCompressedULong(pic, 0); // no hot spots
    // Two 32-bit fields follow. The first is then patched to the descriptor's length, which is
    // where the data starts after it; the second stays 0.
    std::size_t offsetAt = pic.size();
    PutU32(pic, 0);
    PutU32(pic, 0);
    SetU32(pic, offsetAt, static_cast<std::uint32_t>(pic.size()));
    out = Header() + pic + data;
    return true;
}

bool Bitmap(const std::string& in, std::size_t infoAt, std::size_t bitsAt, bool compress, std::string& out,
            std::string& error) {
    // The info header's first field is its own size. Headers larger than 40 bytes are accepted,
    // and the palette is looked for after them.
    if (in.size() < infoAt + 40 || Get32(in, infoAt) < 40) {
        error = "the bitmap's header is damaged";
        return false;
    }
    std::int32_t width = static_cast<std::int32_t>(Get32(in, infoAt + 4));
    std::int32_t height = static_cast<std::int32_t>(Get32(in, infoAt + 8));
    std::uint32_t planes = Get16(in, infoAt + 12);
    std::uint32_t bits = Get16(in, infoAt + 14);
    std::uint32_t compression = Get32(in, infoAt + 16);
    std::uint32_t xppm = Get32(in, infoAt + 24);
    std::uint32_t yppm = Get32(in, infoAt + 28);
    std::uint32_t used = Get32(in, infoAt + 32);
    if (compression != 0) {
        error = "compressed bitmaps are not supported";
        return false;
    }
    if (width <= 0 || height <= 0 || planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        error = "the bitmap's header is damaged";
        return false;
    }
    // Without a stated count the palette size follows the depth: 8 bits give 256 entries, while 24
    // and 32 bits give none.
    std::uint32_t colors = used != 0 ? used : (bits <= 8 ? 1u << bits : 0u);
    std::size_t paletteAt = infoAt + Get32(in, infoAt);
    // Rows are padded to whole 32-bit words. A width of 10 at 4 bits is 40 bits, which rounds to
    // 64, so each row takes 8 bytes.
    std::uint64_t rowSize = ((std::uint64_t(width) * bits + 31) / 32) * 4;
    std::uint64_t size = rowSize * std::uint64_t(height);
    // A bare DIB (bitsAt 0) has its pixels right after the palette; a .BMP file header supplies
    // their offset instead.
    if (bitsAt == 0) {
        bitsAt = paletteAt + std::size_t(colors) * 4;
    }
    if (paletteAt + std::uint64_t(colors) * 4 > in.size() || bitsAt + size > in.size()) {
        error = "the bitmap is cut off";
        return false;
    }
    std::string pixels = in.substr(bitsAt, static_cast<std::size_t>(size));
    std::string data = compress ? Lz77Compress(pixels) : pixels;
    // Pixels per metre become rounded dots per inch: 3,780 gives (3,780 × 254 + 5,000) / 10,000 =
    // 96. A missing resolution also counts as 96.
    auto dpi = [](std::uint32_t ppm) { return ppm == 0 ? 96u : (ppm * 254 + 5000) / 10000; };
    std::string pic;
    PutU8(pic, 6);                // device-independent bitmap
    PutU8(pic, compress ? 2 : 0); // packing
    PutCompressedULong(pic, dpi(xppm));
    PutCompressedULong(pic, dpi(yppm));
    PutCompressedUShort(pic, 1);
    PutCompressedUShort(pic, static_cast<std::uint16_t>(bits));
    PutCompressedULong(pic, static_cast<std::uint32_t>(width));
    PutCompressedULong(pic, static_cast<std::uint32_t>(height));
    PutCompressedULong(pic, colors);
    PutCompressedULong(pic, 0); // not transparent
    PutCompressedULong(pic, static_cast<std::uint32_t>(data.size()));
    PutCompressedULong(pic, 0); // no hot spots
    std::size_t offsetAt = pic.size();
    PutU32(pic, 0);
    PutU32(pic, 0);
    // The palette is copied as stored, 4 bytes per colour, between the fixed fields and the pixel
    // data.
    pic += in.substr(paletteAt, std::size_t(colors) * 4);
    SetU32(pic, offsetAt, static_cast<std::uint32_t>(pic.size()));
    out = Header() + pic + data;
    return true;
}

} // namespace

bool ConvertPictureFile(const std::string& content, bool compress, std::string& out, std::string& error) {
    // Formats are tried in this order by their leading bytes, and content matching none of them is
    // refused.
    if (content.size() >= 4 && Get32(content, 0) == 0x9AC6CDD7u) {
        return Metafile(content, compress, out, error);
    }
    // A .BMP starts with a 14-byte file header that holds the pixel offset at byte 10.
    if (content.size() >= 14 && content[0] == 'B' && content[1] == 'M') {
        return Bitmap(content, 14, Get32(content, 10), compress, out, error);
    }
    // Content whose first 32-bit value is 40 is taken as a bare info header.
    if (content.size() >= 40 && Get32(content, 0) == 40) { // a DIB without file header
        return Bitmap(content, 0, 0, compress, out, error);
    }
    // Content starting with either of these two signatures is passed through unchanged, with no
    // further check.
    if (content.size() >= 8 && (Get16(content, 0) == 0x506C || Get16(content, 0) == 0x706C)) {
        out = content; // already in the help picture format
        return true;
    }
    error = "the help file format cannot hold this kind of picture";
    return false;
}
