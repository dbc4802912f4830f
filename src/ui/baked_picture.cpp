// The baked form of a picture: a 12-byte header and the RGBA rows as one zlib stream.
#include "ui/baked_picture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace Imguihelper {

namespace {

// Turns decoded pixels into the header and zlib stream, and back. BakedRows does the reading: it
// checks the header, then inflates as many rows as asked for, keeping its place between calls.
// DecodeBaked asks for all rows at once, UploadBaked for strips that go on into a texture. Rows
// come only in order, and the stream's end is checked with the last of them, so a form is known
// good only once every row is read.
constexpr char kMagic[4] = {'L', 'P', 'X', 'B'};
constexpr size_t kHeaderSize = 12;
// Larger sides are no picture of this program, only a corrupt header.
constexpr uint32_t kLargestSide = 16384;
// Deflate shrinks at most 1032 to 1: a stream too short for its pixels is corrupt, and
// found so before the pixels are allocated.
constexpr size_t kLargestRatio = 1032;

// Lowest byte first whatever the machine's order: 850 (0x352) goes out as 52 03 00 00, which
// sizeAt reads back from the top byte down.
void putSize(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

uint32_t sizeAt(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

DecodedPicture failure(const std::string& why) {
    DecodedPicture picture;
    picture.error = why;
    return picture;
}

// Rows per strip of UploadBaked: some 100 KiB at the drawn size of a background.
constexpr int kStripRows = 32;

}  // namespace

std::string EncodeBaked(const DecodedPicture& picture) {
    if (!picture || picture.width <= 0 || picture.height <= 0) return {};
    const uLong rawSize = static_cast<uLong>(picture.width) * picture.height * 4;
    uLongf packedSize = compressBound(rawSize);
    std::string out(kMagic, sizeof kMagic);
    putSize(out, static_cast<uint32_t>(picture.width));
    putSize(out, static_cast<uint32_t>(picture.height));
    out.resize(kHeaderSize + packedSize);
    if (compress2(reinterpret_cast<Bytef*>(&out[kHeaderSize]), &packedSize, picture.pixels.get(), rawSize,
                  Z_BEST_COMPRESSION) != Z_OK) {
        return {};
    }
    // compressBound gave room for the worst case; compress2 has since put the real length in
    // packedSize, and the unused tail is cut off.
    out.resize(kHeaderSize + packedSize);
    return out;
}

BakedRows::BakedRows(std::string_view bytes) {
    if (bytes.size() < kHeaderSize) {
        m_error = "baked picture too short";
        return;
    }
    if (bytes.compare(0, sizeof kMagic, std::string_view(kMagic, sizeof kMagic)) != 0) {
        m_error = "not a baked picture";
        return;
    }
    const uint32_t width = sizeAt(bytes, 4);
    const uint32_t height = sizeAt(bytes, 8);
    // At the limit the pixels take 16384 × 16384 × 4 = 2^30 bytes, so the room for any strip fits
    // zlib's 32-bit avail_out in read.
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
        m_error = "baked picture of an impossible size";
        return;
    }
    // A view into the caller's bytes, not a copy: they must stay valid until the last read.
    m_packed = bytes.substr(kHeaderSize);
    // 850 × 580 needs 1,972,000 bytes of pixels, so a stream under 1910 bytes is refused here.
    if (static_cast<size_t>(width) * height * 4 / kLargestRatio > m_packed.size()) {
        m_error = "baked picture cut short";
        return;
    }
    m_stream = std::make_unique<z_stream>();
    m_stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_packed.data()));  // zlib only reads it
    m_stream->avail_in = static_cast<uInt>(m_packed.size());
    if (inflateInit(m_stream.get()) != Z_OK) {
        // Dropped so that the destructor does not call inflateEnd on a stream that was never
        // opened.
        m_stream.reset();
        m_error = "no memory for a baked picture";
        return;
    }
    m_width = static_cast<int>(width);
    m_height = static_cast<int>(height);
}

BakedRows::~BakedRows() {
    if (m_stream) inflateEnd(m_stream.get());
}

int BakedRows::read(unsigned char* out, int count) {
    // Once an error is set, every later call gives 0; after the last row 0 comes without an error.
    if (!m_error.empty() || !m_stream || count <= 0 || m_rowsRead >= m_height) return 0;
    const int rows = std::min(count, m_height - m_rowsRead);
    m_stream->next_out = out;
    m_stream->avail_out = static_cast<uInt>(static_cast<size_t>(rows) * m_width * 4);
    int status = Z_OK;
    while (m_stream->avail_out > 0 && status == Z_OK) status = inflate(m_stream.get(), Z_NO_FLUSH);
    // Z_BUF_ERROR means inflate could make no progress: the input ran out before the rows were
    // full.
    if (status != Z_OK && status != Z_STREAM_END) {
        m_error = status == Z_BUF_ERROR ? "baked picture of the wrong length" : "baked picture corrupt";
        return 0;
    }
    if (m_stream->avail_out > 0) {
        m_error = "baked picture of the wrong length";
        return 0;
    }
    m_rowsRead += rows;
    if (m_rowsRead == m_height) {
        // The stream must end with the last row, and the form with the stream.
        unsigned char spare = 0;
        // inflate can fill the last row before it has read the stream's end mark and checksum. One
        // spare byte of room lets it go on to them; if that byte gets written, the stream holds
        // more pixels than the header says.
        m_stream->next_out = &spare;
        m_stream->avail_out = 1;
        if (status != Z_STREAM_END) status = inflate(m_stream.get(), Z_NO_FLUSH);
        if (status == Z_DATA_ERROR) {
            m_error = "baked picture corrupt";
            return 0;
        }
        if (status != Z_STREAM_END || m_stream->avail_out == 0 || m_stream->avail_in != 0) {
            m_error = "baked picture of the wrong length";
            return 0;
        }
    }
    return rows;
}

DecodedPicture DecodeBaked(std::string_view bytes) {
    BakedRows rows(bytes);
    if (!rows.error().empty()) return failure(rows.error());
    // Allocated as stb_image allocates (malloc), so DecodedPicture's deleter frees it.
    DecodedPicture picture;
    picture.pixels.reset(
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(rows.width()) * rows.height() * 4)));
    if (!picture) return failure("no memory for a baked picture");
    if (rows.read(picture.pixels.get(), rows.height()) != rows.height()) return failure(rows.error());
    picture.width = rows.width();
    picture.height = rows.height();
    return picture;
}

MadeTexture UploadBaked(std::string_view bytes, const std::string& what, TextureHandle reuse) {
    BakedRows rows(bytes);
    TextureHandle texture = reuse;
    if (texture && (texture.width != rows.width() || texture.height != rows.height())) DeleteTexture(texture);
    if (!rows.error().empty()) {
        DeleteTexture(texture);
        return UploadPicture(failure(rows.error()), what);
    }
    if (!texture) {
        MadeTexture made = NewTexture(rows.width(), rows.height(), what);
        if (!made.handle) return made;
        texture = made.handle;
    }
    std::vector<unsigned char> strip(static_cast<size_t>(kStripRows) * rows.width() * 4);
    for (int first = 0; first < rows.height();) {
        // 580 rows come as 18 strips of 32 and a last one of 4.
        const int got = rows.read(strip.data(), kStripRows);
        if (got == 0) {
            // Damage may show only at a late strip, when earlier rows are already in the texture,
            // so a reused one cannot be kept either.
            DeleteTexture(texture);
            return UploadPicture(failure(rows.error()), what);
        }
        std::string failure = UploadRows(texture, first, got, strip.data(), what);
        if (!failure.empty()) return MadeTexture{texture, std::move(failure)};
        first += got;
    }
    return MadeTexture{texture, std::string()};
}

}  // namespace Imguihelper
