#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <QByteArrayView>
#include <QImage>
#include <QSize>

class PictureSource;
class RowTarget;

// The kinds of picture the program reads, recognised by their leading bytes alone (the file name
// plays no part): BMP "BM", JPEG FF D8, PNG's signature, GIF87a/GIF89a, TIFF II*0/MM0*, and the
// icon directory 00 00 01 00. Eight leading bytes are enough to tell.
enum class PictureKind { None, Bmp, Jpeg, Png, Gif, Tiff, Ico };
PictureKind DetectPictureKind(QByteArrayView head);

// The most memory one picture may take when it must be held whole: a re-encoding, a multi-scan
// JPEG's coefficients, an icon or BMP picture that Qt's readers decode. It is a quarter of the
// machine's physical memory, and at least 1 GB. A picture that would need more counts as not
// decodable in every mode alike (measuring, the preview and the re-encoding still agree), even
// where the preview itself would stream it. Whole-picture decodes running at once share this
// much memory between them: a worker waits for its share instead of failing.
std::int64_t SinglePictureLimitBytes();
// Whether a whole picture of this many bytes stays within that limit.
bool FitsSinglePictureLimit(std::int64_t bytes);
// Lowers that limit for the rest of the process, for a program whose own memory is capped below
// it (the fuzzing harnesses). Call it before the first decode.
void LowerSinglePictureLimit(std::int64_t bytes);

// Sets Qt's image allocation limit to the single-picture limit (ignoring QT_IMAGEIO_MAXALLOC, so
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

// A decoder of a format beyond those above, which a program adds at start-up, before its first
// decode. The core carries none: the window reads only the formats above, and the command line
// adds the ones its own library links (moreformats/).
struct AddedDecoder {
    std::string name;       // the format's name, as a list of formats shows it
    std::string extensions; // its file extensions, separated by blanks
    std::string library;    // the decoding library and its version, part of DecodingFingerprint
    // Whether the leading bytes of the source are this format's.
    bool (*recognises)(PictureSource& source) = nullptr;
    // Decodes the primary image (an animation's first frame) row by row, as the row decoders of
    // RowTargets.h do; false when it does not decode.
    bool (*decode)(PictureSource& source, RowTarget& target,
                   const std::atomic<bool>* cancel) = nullptr;
};
// Adds a decoder; its format is tried before the others (no two formats share leading bytes,
// but an ISO box of 256 bytes begins as an icon does). Adding the same name again does nothing.
void AddDecoder(const AddedDecoder& decoder);
// The decoders added so far, in the order they were added.
std::vector<AddedDecoder> AddedDecoders();

// True when the source's leading bytes are those of a format the program reads (built in or
// added), whether or not the rest decodes: a damaged picture is still a picture file.
bool IsPictureBytes(PictureSource& source);

// Decodes the first frame, page or icon image of a picture. The three modes read the same bytes
// in the same way and fail on exactly the same inputs: only what is kept of the rows differs.
DecodedPicture DecodePicture(PictureSource& source, const DecodeRequest& request);

// Where a picture of pw x ph is drawn in an area of aw x ah: at its own size when it fits,
// otherwise shrunk by min(aw/pw, ah/ph) with the size truncated to whole pixels; always centred.
QRect PlacePreview(int pw, int ph, int aw, int ah);
