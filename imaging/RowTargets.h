#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QSize>

class PictureSource;
class DecodeMemoryShare;

// Where a row-by-row decoder puts the rows it decodes. The decoder reads the whole picture the
// same way whatever the target; the target only decides what to keep.
class RowTarget {
public:
    virtual ~RowTarget() = default;
    // The rows the decoder would like, for a picture of this size: its own size, or a smaller
    // one when the decoder can scale while it decodes (JPEG).
    virtual QSize wantedSize(QSize picture) const = 0;
    // Called once, before any row: the picture's own size, the size of the rows to come and their
    // pixel layout (one of Grayscale8, Grayscale16, RGB32, ARGB32, ARGB32_Premultiplied, RGBX64,
    // RGBA64). False stops the decode.
    virtual bool begin(QSize picture, QSize rows, QImage::Format format) = 0;
    // `count` pixels of row y, for the columns x0, x0 + step, x0 + 2 step, ...
    virtual void row(int y, const uchar* pixels, int count, int x0, int step) = 0;
    // Fully transparent pixels for the rows [y0, y1) and columns [x0, x1): the parts of a GIF's
    // logical screen that its first frame does not cover. Costs far less than rows of them.
    virtual void blank(int y0, int y1, int x0, int x1) = 0;
    // The picture's own size, once begun.
    QSize pictureSize() const { return picture_; }

protected:
    QSize picture_;
};

// Keeps the whole picture. It takes the picture's share of the shared memory budget before it
// allocates, and holds it while the target lives.
class FullImageTarget : public RowTarget {
public:
    FullImageTarget();
    ~FullImageTarget() override;
    QSize wantedSize(QSize picture) const override { return picture; }
    bool begin(QSize picture, QSize rows, QImage::Format format) override;
    void row(int y, const uchar* pixels, int count, int x0, int step) override;
    void blank(int y0, int y1, int x0, int x1) override;
    QImage take() { return std::move(image_); }

private:
    QImage image_;
    int bytesPerPixel_ = 0;
    std::unique_ptr<DecodeMemoryShare> share_;
};

// Keeps nothing: the decode only tells whether the picture decodes.
class NoRowsTarget : public RowTarget {
public:
    QSize wantedSize(QSize) const override { return QSize(1, 1); }
    bool begin(QSize picture, QSize, QImage::Format) override {
        picture_ = picture;
        return true;
    }
    void row(int, const uchar*, int, int, int) override {}
    void blank(int, int, int, int) override {}
};

// Shrinks the rows as they come to the size the preview draws the picture at: each pixel of the
// result is the mean of the source pixels that fall on it (alpha-weighted), so no full-size image
// is ever held.
class ReducingTarget : public RowTarget {
public:
    explicit ReducingTarget(QSize area) : area_(area) {}
    QSize wantedSize(QSize picture) const override;
    bool begin(QSize picture, QSize rows, QImage::Format format) override;
    void row(int y, const uchar* pixels, int count, int x0, int step) override;
    void blank(int y0, int y1, int x0, int x1) override;
    // The reduced picture (premultiplied ARGB32) at the drawn size.
    QImage take();

private:
    QSize area_;
    QSize rows_;
    QSize out_;
    QImage::Format format_ = QImage::Format_Invalid;
    std::vector<int> column_;        // the result column of each source column
    std::vector<int> firstColumn_;   // the first source column of each result column, and the end
    std::vector<std::uint64_t> sum_; // per result pixel: alpha, red*alpha, green*alpha, blue*alpha
    std::vector<std::uint32_t> count_;
    std::vector<QRgb> converted_;
};

// The program's own row-by-row decoders. Each returns false when the picture does not decode.
// A multi-scan JPEG holds its whole picture while it decodes, and takes the shared budget for it.
// Each first checks that the file's bytes could hold the picture its header claims (see the
// decoder for the bound), so that no claim makes it allocate or work for what is not there.
bool DecodePngRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel);
bool DecodeJpegRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel);
// The first page of a TIFF, strip by strip or tile by tile.
bool DecodeTiffRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel);
// The first frame of a GIF placed on its logical screen, line by line; the screen is never
// allocated. `animated` tells whether another frame follows.
bool DecodeGifRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel,
                   bool* animated);

// The memory of whole-picture decodes running at once, shared by every thread: a decode that
// holds a whole picture (a multi-scan JPEG's coefficients, a re-encoding's picture, a picture Qt
// decodes) takes its share of the budget (SinglePictureLimitBytes) first and waits while the
// others hold too much, so that together they never hold more than one budget. A decode of
// unknown size takes the whole budget; a small one (a few megabytes) goes ahead without counting.
class DecodeMemoryShare {
public:
    explicit DecodeMemoryShare(std::int64_t bytes);
    ~DecodeMemoryShare();
    DecodeMemoryShare(const DecodeMemoryShare&) = delete;
    DecodeMemoryShare& operator=(const DecodeMemoryShare&) = delete;

private:
    std::int64_t held_ = 0;
};
