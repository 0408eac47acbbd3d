#include "imaging/Decoders.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <QImageReader>
#include <QLoggingCategory>

#include <tiffio.h>
#include <unistd.h>

#include "imaging/PictureSource.h"
#include "imaging/RowTargets.h"

namespace {

Q_LOGGING_CATEGORY(lcTiff, "qt.gui.imageio.tiff")

void LogTiffMessage(const char* module, const char* format, va_list args) {
    if (!lcTiff().isDebugEnabled())
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    qCDebug(lcTiff, "%s: %s", module ? module : "libtiff", text);
}

std::uint32_t Le(const QByteArray& bytes, qsizetype at, int length) {
    std::uint32_t value = 0;
    for (int i = 0; i < length && at + i < bytes.size(); ++i)
        value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

std::uint32_t Be32(const char* p) {
    return std::uint32_t(static_cast<unsigned char>(p[0])) << 24 |
           std::uint32_t(static_cast<unsigned char>(p[1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(p[2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(p[3]));
}

const char* QtFormatName(PictureKind kind) {
    switch (kind) {
    case PictureKind::Bmp:
        return "bmp";
    case PictureKind::Ico:
        return "ico";
    default:
        return "";
    }
}

// Walks the chunks of a PNG that occupies [start, end) of the source, up to its IEND chunk, and
// tells whether each one's data lies within those bytes. A chunk that claims more than is there
// cannot be read, and a decoder that believed the claim would allocate for it first. A file that
// simply ends early (no room left for a chunk header) is left for the decoder to judge.
bool PngChunksFit(PictureSource& source, std::int64_t start, std::int64_t end) {
    std::int64_t at = start + 8;
    char header[8];
    while (at + 8 <= end) {
        if (source.readAt(at, header, 8) != 8)
            return false;
        const std::uint32_t length = Be32(header);
        if (length > 0x7FFFFFFFu || std::int64_t(length) > end - (at + 8))
            return false;
        if (std::string_view(header + 4, 4) == "IEND")
            return true;
        at += 8 + std::int64_t(length) + 4;
    }
    return true;
}

// Qt's BMP reader fills the rows it finds in the file and leaves the others as the allocator
// gave them. An uncompressed BMP whose pixel data ends before its last row is therefore refused
// here; a run-length coded one, which may skip pixels on purpose, is decoded into a canvas
// cleared to colour 0 beforehand (see PrefilledBmpCanvas).
struct BmpLayout {
    bool readable = false;
    int width = 0;
    int height = 0; // rows, positive
    int bits = 0;
    int compression = 0;
    bool topDown = false;
    std::uint32_t infoSize = 0;
    std::int64_t tableStart = 0; // the colour table of a palette picture
    std::int64_t colours = 0;    // its entries
    std::int64_t dataStart = 0;  // where the pixel data begins
    std::int64_t dataEnd = 0;    // where the last row of an uncompressed picture ends
};

BmpLayout ReadBmpLayout(PictureSource& source) {
    const QByteArray h = source.head(14 + 124 + 16);
    BmpLayout layout;
    if (h.size() < 14 + 16)
        return layout;
    const std::uint32_t offBits = Le(h, 10, 4);
    const std::uint32_t infoSize = Le(h, 14, 4);
    std::int64_t width = 0;
    std::int64_t height = 0;
    int planes = 0;
    std::uint32_t clrUsed = 0;
    if (infoSize == 40 || infoSize == 64 || infoSize == 108 || infoSize == 124) {
        if (h.size() < 14 + 40)
            return layout;
        width = std::int32_t(Le(h, 18, 4));
        height = std::int32_t(Le(h, 22, 4));
        planes = int(Le(h, 26, 2));
        layout.bits = int(Le(h, 28, 2));
        layout.compression = int(Le(h, 30, 4));
        clrUsed = Le(h, 46, 4);
    } else {
        // Any other header size is read as the old layout: 16-bit signed width and height.
        width = std::int16_t(Le(h, 18, 2));
        height = std::int16_t(Le(h, 20, 2));
        planes = int(Le(h, 22, 2));
        layout.bits = int(Le(h, 24, 2));
    }
    const int bits = layout.bits;
    if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return layout;
    layout.width = int(width);
    layout.height = int(std::abs(height));
    layout.topDown = height < 0;
    layout.infoSize = infoSize;
    // Where Qt's reader stands once it has read the header, the colour masks and the colour
    // table; it starts the pixel rows there or at the stated offset, whichever is later.
    std::int64_t at = 14 + std::int64_t(infoSize);
    const bool bitfields = layout.compression == 3;
    if (infoSize < 108 && bitfields && (bits == 16 || bits == 32))
        at += 12;
    layout.tableStart = at;
    if (bits <= 8) {
        layout.colours = clrUsed ? clrUsed : std::int64_t(1) << bits;
        at += layout.colours * (infoSize == 12 ? 3 : 4);
    }
    const std::int64_t start = std::max<std::int64_t>(at, offBits);
    const std::int64_t rowBytes = (std::int64_t(layout.width) * bits + 31) / 32 * 4;
    layout.dataStart = start;
    layout.dataEnd = start + rowBytes * layout.height;
    layout.readable = true;
    return layout;
}

bool IsRunLengthCoded(const BmpLayout& layout) {
    return (layout.compression == 1 && layout.bits == 8) ||
           (layout.compression == 2 && layout.bits == 4);
}

// The canvas Qt's reader decodes a run-length coded BMP into when handed one of the right size
// and layout: cleared, so pixels the runs skip show colour 0 of the picture's own table.
QImage PrefilledBmpCanvas(const BmpLayout& layout) {
    const std::int64_t bytes = std::int64_t(layout.width) * 4 * layout.height;
    if (!FitsSinglePictureLimit(bytes))
        return QImage();
    QImage canvas(layout.width, layout.height, QImage::Format_Indexed8);
    if (!canvas.isNull())
        canvas.fill(0);
    return canvas;
}

// A BMP stored row by row as it is drawn: no compression, or 16 and 32 bits with colour masks.
// These are decoded by the program itself one row at a time; run-length coded ones go to Qt.
bool IsStoredPlain(const BmpLayout& layout) {
    return layout.readable &&
           (layout.compression == 0 ||
            (layout.compression == 3 && (layout.bits == 16 || layout.bits == 32)));
}

// One colour channel of a masked pixel, scaled to 8 bits; `fallback` when the mask is empty.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t maximum = 0;
    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask == 0)
            return;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        maximum = mask >> shift;
    }
    int take(std::uint32_t pixel, int fallback) const {
        if (maximum == 0)
            return fallback;
        return int((std::uint64_t((pixel & mask) >> shift) * 255 + maximum / 2) / maximum);
    }
};

// Decodes the rows of a plain BMP from the file, bottom row first as they are stored (top row
// first for a negative height); the pixel data is known to lie in the file.
bool DecodeBmpRows(PictureSource& source, const BmpLayout& layout, RowTarget& target,
                   const std::atomic<bool>* cancel) {
    const int w = layout.width;
    const int h = layout.height;
    const int bits = layout.bits;
    if (!FitsSinglePictureLimit(std::int64_t(w) * h * 4))
        return false;
    // The colour table, completed with its first colour (indices past it show colour 0).
    std::vector<QRgb> table(256, qRgb(0, 0, 0));
    if (bits <= 8) {
        const int entry = layout.infoSize == 12 ? 3 : 4;
        const std::int64_t count = std::min<std::int64_t>(layout.colours, 256);
        std::vector<unsigned char> raw(size_t(count * entry));
        if (source.readAt(layout.tableStart, reinterpret_cast<char*>(raw.data()),
                          std::int64_t(raw.size())) != std::int64_t(raw.size()))
            return false;
        for (std::int64_t i = 0; i < count; ++i)
            table[size_t(i)] = qRgb(raw[size_t(i * entry + 2)], raw[size_t(i * entry + 1)],
                                    raw[size_t(i * entry)]);
        for (std::int64_t i = count; i < 256; ++i)
            table[size_t(i)] = table[0];
    }
    // Colour masks: stated ones for a masked picture, else 5-5-5 for 16 bits and 8-8-8 for 32.
    std::uint32_t masks[4] = {0, 0, 0, 0};
    if (layout.compression == 3) {
        char raw[16];
        const int count = layout.infoSize >= 56 ? 4 : 3;
        if (source.readAt(14 + 40, raw, 4 * count) != 4 * count)
            return false;
        const QByteArray bytes(raw, 4 * count);
        for (int i = 0; i < count; ++i)
            masks[i] = Le(bytes, 4 * i, 4);
    } else if (bits == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (bits == 32) {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    const bool hasAlpha = masks[3] != 0 && (bits == 16 || bits == 32);

    const QSize size(w, h);
    if (!target.begin(size, size, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32))
        return false;
    const std::int64_t rowBytes = (std::int64_t(w) * bits + 31) / 32 * 4;
    std::vector<unsigned char> raw(static_cast<size_t>(rowBytes));
    std::vector<QRgb> line(static_cast<size_t>(w));
    for (int i = 0; i < h; ++i) {
        if (cancel && (i & 63) == 0 && cancel->load(std::memory_order_relaxed))
            return false;
        if (source.readAt(layout.dataStart + i * rowBytes, reinterpret_cast<char*>(raw.data()),
                          rowBytes) != rowBytes)
            return false;
        const unsigned char* p = raw.data();
        for (int x = 0; x < w; ++x) {
            QRgb c = 0;
            switch (bits) {
            case 1:
                c = table[(p[x >> 3] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                c = table[(p[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
                break;
            case 8:
                c = table[p[x]];
                break;
            case 24:
                c = qRgb(p[x * 3 + 2], p[x * 3 + 1], p[x * 3]);
                break;
            default: {
                const std::uint32_t v = bits == 16 ? std::uint32_t(p[x * 2] | p[x * 2 + 1] << 8)
                                                   : std::uint32_t(p[x * 4]) |
                                                         std::uint32_t(p[x * 4 + 1]) << 8 |
                                                         std::uint32_t(p[x * 4 + 2]) << 16 |
                                                         std::uint32_t(p[x * 4 + 3]) << 24;
                c = qRgba(red.take(v, 0), green.take(v, 0), blue.take(v, 0),
                          hasAlpha ? alpha.take(v, 255) : 255);
            }
            }
            line[size_t(x)] = c;
        }
        target.row(layout.topDown ? i : h - 1 - i, reinterpret_cast<const uchar*>(line.data()), w,
                   0, 1);
    }
    return !source.failed();
}

// The icon image Qt's reader decodes (the first of the directory): its bytes must lie in the
// file and within the budget, and an embedded PNG's chunks must fit in them.
bool IconImageFits(PictureSource& source) {
    const QByteArray h = source.head(6 + 16);
    if (h.size() < 22 || Le(h, 4, 2) == 0)
        return true; // Qt's reader refuses it on its own
    const std::int64_t length = Le(h, 6 + 8, 4);
    const std::int64_t offset = Le(h, 6 + 12, 4);
    if (!FitsSinglePictureLimit(length))
        return false;
    if (offset + length > source.size())
        return true; // refused by the reader itself, unread
    char magic[8];
    if (source.readAt(offset, magic, 8) == 8 &&
        std::string_view(magic, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8))
        return PngChunksFit(source, offset, offset + length);
    return true;
}

// The memory a whole-picture decode of these bytes may take, as far as the header tells; -1
// when it does not tell.
std::int64_t EstimatedBytes(PictureSource& source, PictureKind kind, const BmpLayout& bmp) {
    if (kind == PictureKind::Bmp)
        return bmp.readable ? std::int64_t(bmp.width) * bmp.height * 4 : -1;
    // An icon: the size its directory gives (0 standing for 256), or an embedded PNG's own.
    const QByteArray h = source.head(6 + 16);
    if (h.size() < 22)
        return -1;
    const std::int64_t offset = Le(h, 6 + 12, 4);
    char png[24];
    if (source.readAt(offset, png, 24) == 24 &&
        std::string_view(png, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) {
        // Two 32-bit sides multiply without overflow in 64 unsigned bits; eight bytes a pixel
        // past the largest signed estimate only says "too much".
        const std::uint64_t pixels = std::uint64_t(Be32(png + 16)) * Be32(png + 20);
        constexpr std::uint64_t kMost = std::uint64_t(INT64_MAX) / 8;
        return pixels > kMost ? INT64_MAX : std::int64_t(pixels * 8);
    }
    const std::int64_t w = Le(h, 6, 1) ? Le(h, 6, 1) : 256;
    const std::int64_t hh = Le(h, 7, 1) ? Le(h, 7, 1) : 256;
    return w * hh * 4;
}

// A run-length coded BMP may leave pixels out (a delta, the end of a row or of the picture), so
// its header may claim any size. One that would cost more than a few megabytes must be able to
// code its pixels in runs: each two bytes of its data give at most 255 of them.
bool RunLengthDataSuffices(PictureSource& source, const BmpLayout& layout) {
    constexpr std::int64_t kAlwaysAllowedPixels = std::int64_t(4) << 20;
    const std::int64_t pixels = std::int64_t(layout.width) * layout.height;
    const std::int64_t data = source.size() - std::min(source.size(), layout.dataStart);
    return pixels <= kAlwaysAllowedPixels || pixels <= data / 2 * 255;
}

// A palette picture whose pixels use indices beyond its colour table (Qt's BMP and icon readers
// take them as they come) would make every later conversion or encoder read past the table. The
// table is completed with its first colour, so such pixels show colour 0.
void CompleteColourTable(QImage& image) {
    int full = 0;
    switch (image.format()) {
    case QImage::Format_Indexed8:
        full = 256;
        break;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        full = 2;
        break;
    default:
        return;
    }
    QList<QRgb> table = image.colorTable();
    if (table.size() >= full)
        return;
    const QRgb first = table.isEmpty() ? qRgb(0, 0, 0) : table.first();
    while (table.size() < full)
        table.append(first);
    image.setColorTable(table);
}

DecodedPicture DecodeWithQt(PictureSource& source, PictureKind kind, const DecodeRequest& request) {
    BmpLayout bmp;
    if (kind == PictureKind::Bmp) {
        bmp = ReadBmpLayout(source);
        if (bmp.readable && !IsRunLengthCoded(bmp) && bmp.dataEnd > source.size())
            return {};
        if (bmp.readable && IsRunLengthCoded(bmp) && !RunLengthDataSuffices(source, bmp))
            return {};
    }
    if (kind == PictureKind::Ico && !IconImageFits(source))
        return {};

    const std::int64_t estimate = EstimatedBytes(source, kind, bmp);
    if (estimate > 0 && !FitsSinglePictureLimit(estimate))
        return {};
    PictureSourceDevice device(source);
    QImageReader reader(&device, QtFormatName(kind));
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    const DecodeMemoryShare share(estimate);

    QImage image;
    if (kind == PictureKind::Bmp && bmp.readable && IsRunLengthCoded(bmp)) {
        image = PrefilledBmpCanvas(bmp);
        if (image.isNull())
            return {};
    }
    if (!reader.read(&image) || image.isNull() || source.failed())
        return {};
    CompleteColourTable(image);

    DecodedPicture out;
    out.ok = true;
    out.size = image.size();
    switch (request.mode) {
    case DecodeRequest::Mode::Full:
        out.image = std::move(image);
        break;
    case DecodeRequest::Mode::Preview: {
        const QRect placed = PlacePreview(out.size.width(), out.size.height(), request.area.width(),
                                          request.area.height());
        if (placed.isEmpty())
            break;
        if (placed.size() != out.size)
            image = image.scaled(placed.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The box draws premultiplied ARGB fastest; its rows have no padding bytes either.
        out.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        image = QImage();
        break;
    }
    case DecodeRequest::Mode::SizeOnly:
        break;
    }
    return out;
}

DecodedPicture DecodeRows(PictureSource& source, PictureKind kind, const DecodeRequest& request,
                          const AddedDecoder* added = nullptr) {
    DecodedPicture out;
    const auto decode = [&](RowTarget& target) {
        if (added)
            return added->decode(source, target, request.cancel);
        switch (kind) {
        case PictureKind::Png:
            return DecodePngRows(source, target, request.cancel);
        case PictureKind::Jpeg:
            return DecodeJpegRows(source, target, request.cancel);
        case PictureKind::Tiff:
            return DecodeTiffRows(source, target, request.cancel);
        case PictureKind::Gif:
            return DecodeGifRows(source, target, request.cancel, &out.animated);
        case PictureKind::Bmp:
            return DecodeBmpRows(source, ReadBmpLayout(source), target, request.cancel);
        default:
            return false;
        }
    };
    switch (request.mode) {
    case DecodeRequest::Mode::Full: {
        FullImageTarget target;
        if (!decode(target))
            return {};
        out.image = target.take();
        out.size = out.image.size();
        break;
    }
    case DecodeRequest::Mode::Preview: {
        ReducingTarget target(request.area);
        if (!decode(target))
            return {};
        out.size = target.pictureSize();
        out.image = target.take();
        break;
    }
    case DecodeRequest::Mode::SizeOnly: {
        NoRowsTarget target;
        if (!decode(target))
            return {};
        out.size = target.pictureSize();
        break;
    }
    }
    out.ok = !source.failed();
    if (!out.ok)
        return {};
    return out;
}

} // namespace

PictureKind DetectPictureKind(QByteArrayView head) {
    using namespace std::string_view_literals;
    const auto startsWith = [&head](std::string_view magic) {
        return head.startsWith(QByteArrayView(magic.data(), qsizetype(magic.size())));
    };
    if (startsWith("BM"sv))
        return PictureKind::Bmp;
    if (startsWith("\xFF\xD8"sv))
        return PictureKind::Jpeg;
    if (startsWith("\x89PNG\r\n\x1A\n"sv))
        return PictureKind::Png;
    if (startsWith("GIF87a"sv) || startsWith("GIF89a"sv))
        return PictureKind::Gif;
    if (startsWith("II*\0"sv) || startsWith("MM\0*"sv))
        return PictureKind::Tiff;
    if (startsWith("\0\0\1\0"sv))
        return PictureKind::Ico;
    return PictureKind::None;
}

namespace {

// The limit set by LowerSinglePictureLimit, if any.
std::atomic<std::int64_t> gLoweredLimit{INT64_MAX};

struct AddedDecoderList {
    std::mutex mutex;
    std::vector<AddedDecoder> decoders;
};

AddedDecoderList& TheAddedDecoders() {
    static AddedDecoderList list;
    return list;
}

// The added decoder whose format the source's leading bytes are, if any.
std::optional<AddedDecoder> AddedDecoderFor(PictureSource& source) {
    for (const AddedDecoder& decoder : AddedDecoders())
        if (decoder.recognises(source))
            return decoder;
    return std::nullopt;
}

} // namespace

std::int64_t SinglePictureLimitBytes() {
    static const std::int64_t fromMemory = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        const std::int64_t physical =
            pages > 0 && pageSize > 0 ? std::int64_t(pages) * pageSize : std::int64_t(0);
        return std::max(std::int64_t(1) << 30, physical / 4);
    }();
    return std::min(fromMemory, gLoweredLimit.load(std::memory_order_relaxed));
}

void LowerSinglePictureLimit(std::int64_t bytes) {
    gLoweredLimit.store(std::max<std::int64_t>(bytes, 1 << 20), std::memory_order_relaxed);
}

bool FitsSinglePictureLimit(std::int64_t bytes) {
    return bytes >= 0 && bytes <= SinglePictureLimitBytes();
}

void AddDecoder(const AddedDecoder& decoder) {
    AddedDecoderList& list = TheAddedDecoders();
    const std::lock_guard lock(list.mutex);
    for (const AddedDecoder& known : list.decoders)
        if (known.name == decoder.name)
            return;
    list.decoders.push_back(decoder);
}

std::vector<AddedDecoder> AddedDecoders() {
    AddedDecoderList& list = TheAddedDecoders();
    const std::lock_guard lock(list.mutex);
    return list.decoders;
}

void ConfigurePictureDecoding() {
    static std::once_flag once;
    std::call_once(once, [] {
        qunsetenv("QT_IMAGEIO_MAXALLOC");
        QImageReader::setAllocationLimit(int(SinglePictureLimitBytes() >> 20));
        // libtiff writes its complaints about damaged files to the terminal itself; they go to
        // the image-I/O log like every other decoder's, off unless asked for.
        TIFFSetWarningHandler(LogTiffMessage);
        TIFFSetErrorHandler(LogTiffMessage);
    });
}

bool IsPictureBytes(PictureSource& source) {
    return AddedDecoderFor(source) || DetectPictureKind(source.head(8)) != PictureKind::None;
}

DecodedPicture DecodePicture(PictureSource& source, const DecodeRequest& request) {
    ConfigurePictureDecoding();
    source.setCancelFlag(request.cancel);
    if (const std::optional<AddedDecoder> added = AddedDecoderFor(source))
        return DecodeRows(source, PictureKind::None, request, &*added);
    const PictureKind kind = DetectPictureKind(source.head(8));
    switch (kind) {
    case PictureKind::None:
        return {};
    case PictureKind::Png:
        if (!PngChunksFit(source, 0, source.size()))
            return {};
        return DecodeRows(source, kind, request);
    case PictureKind::Jpeg:
    case PictureKind::Tiff:
    case PictureKind::Gif:
        return DecodeRows(source, kind, request);
    case PictureKind::Bmp: {
        // Rows stored plainly are read one at a time, and must all lie in the file.
        const BmpLayout layout = ReadBmpLayout(source);
        if (!IsStoredPlain(layout))
            return DecodeWithQt(source, kind, request);
        if (layout.dataEnd > source.size())
            return {};
        return DecodeRows(source, kind, request);
    }
    default:
        return DecodeWithQt(source, kind, request);
    }
}

QRect PlacePreview(int pw, int ph, int aw, int ah) {
    if (pw <= 0 || ph <= 0)
        return QRect();
    if (pw <= aw && ph <= ah)
        return QRect((aw - pw) / 2, (ah - ph) / 2, pw, ph);
    const double s = std::min(static_cast<double>(aw) / pw, static_cast<double>(ah) / ph);
    const int w = static_cast<int>(pw * s);
    const int h = static_cast<int>(ph * s);
    return QRect((aw - w) / 2, (ah - h) / 2, w, h);
}
