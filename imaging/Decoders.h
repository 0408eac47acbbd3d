#pragma once

#include <atomic>
#include <cstdint>

#include <QByteArrayView>
#include <QImage>
#include <QSize>

class PictureSource;

// The kinds of picture the program reads, recognised by their leading bytes alone (the file name
// plays no part): BMP "BM", JPEG FF D8, PNG's signature, GIF87a/GIF89a, TIFF II*0/MM0*, and the
// icon directory 00 00 01 00. Eight leading bytes are enough to tell.
enum class PictureKind { None, Bmp, Jpeg, Png, Gif, Tiff, Ico };
PictureKind DetectPictureKind(QByteArrayView head);

// A picture is decoded whole only up to these sizes; a larger one counts as not decodable.
// PNG and JPEG are decoded by the program itself, row by row, so the preview and the measurement
// never hold them whole; a full decode of them (for a re-encoding) may take up to 1 GB. GIF, TIFF,
// icon and BMP pictures are decoded whole by Qt's readers, and the working memory of a multi-scan
// (progressive) JPEG holds the whole picture too: these are held to the smaller budget, so that
// no file can make the program take more memory than that, whatever it claims.
inline constexpr std::int64_t kFullDecodeLimitBytes = std::int64_t(1024) << 20;
inline constexpr int kWholePictureBudgetMb = 192;
inline constexpr std::int64_t kWholePictureBudgetBytes = std::int64_t(kWholePictureBudgetMb) << 20;

// Sets Qt's image allocation limit to the whole-picture budget (ignoring QT_IMAGEIO_MAXALLOC, so
// the rule is the same in every environment). Every decode calls it; calling it again is cheap.
void ConfigurePictureDecoding();

// What a decode is for.
struct DecodeRequest {
    enum class Mode {
        Full,     // the whole picture, at its own size (for a re-encoding)
        Preview,  // the picture reduced to fit `area` (never enlarged), as the preview shows it
        SizeOnly, // only whether it decodes, and its size
    };
    Mode mode = Mode::Full;
    QSize area;
    // Workers set this to stop a decode early; the result then does not count.
    const std::atomic<bool>* cancel = nullptr;
};

struct DecodedPicture {
    bool ok = false;
    QSize size;            // the decoded picture's own size (a GIF's canvas)
    QImage image;          // Full: the picture; Preview: at the size it is drawn; SizeOnly: null
    bool animated = false; // a GIF with further frames after its first
};

// Decodes the first frame, page or icon image of a picture. The three modes read the same bytes
// in the same way and fail on exactly the same inputs: only what is kept of the rows differs.
DecodedPicture DecodePicture(PictureSource& source, const DecodeRequest& request);

// Where a picture of pw x ph is drawn in an area of aw x ah: at its own size when it fits,
// otherwise shrunk by min(aw/pw, ah/ph) with the size truncated to whole pixels; always centred.
QRect PlacePreview(int pw, int ph, int aw, int ah);
