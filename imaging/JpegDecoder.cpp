// JPEG pictures, decoded row by row through libjpeg, at a reduced scale where the target wants
// fewer pixels: every scan is still read and entropy-decoded in full, so a reduced decode fails
// exactly where a full one does.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "imaging/Decoders.h"
#include "imaging/PictureSource.h"
#include "imaging/RowTargets.h"

namespace {

// A progressive file may hold any number of scans, each a pass over the whole picture; real
// ones hold a dozen. More than this is taken for a broken file rather than read for minutes.
constexpr int kMaxScans = 256;

constexpr size_t kInputChunk = 64 * 1024;

struct JpegError : jpeg_error_mgr {
    std::jmp_buf jump;
};

struct JpegProgress : jpeg_progress_mgr {
    const std::atomic<bool>* cancel = nullptr;
};

struct JpegInput : jpeg_source_mgr {
    PictureSource* source = nullptr;
    std::int64_t position = 0;
    std::vector<JOCTET> buffer;
};

[[noreturn]] void JpegFailed(j_common_ptr info) {
    std::longjmp(static_cast<JpegError*>(info->err)->jump, 1);
}

void JpegMessage(j_common_ptr) {}

void JpegProgressCheck(j_common_ptr info) {
    auto* progress = static_cast<JpegProgress*>(info->progress);
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans)
        JpegFailed(info);
    if (progress->cancel && progress->cancel->load(std::memory_order_relaxed))
        JpegFailed(info);
}

void InitInput(j_decompress_ptr) {}

// At the end of the bytes (or on a read error) the decoder is handed an end-of-image marker, so a
// file cut short decodes as far as it goes.
boolean FillInput(j_decompress_ptr info) {
    auto* input = static_cast<JpegInput*>(info->src);
    const std::int64_t got = input->source->readAt(
        input->position, reinterpret_cast<char*>(input->buffer.data()), kInputChunk);
    if (got <= 0) {
        input->buffer[0] = 0xFF;
        input->buffer[1] = JPEG_EOI;
        input->next_input_byte = input->buffer.data();
        input->bytes_in_buffer = 2;
        return TRUE;
    }
    input->position += got;
    input->next_input_byte = input->buffer.data();
    input->bytes_in_buffer = size_t(got);
    return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
    auto* input = static_cast<JpegInput*>(info->src);
    if (count <= 0)
        return;
    if (size_t(count) <= input->bytes_in_buffer) {
        input->next_input_byte += count;
        input->bytes_in_buffer -= size_t(count);
        return;
    }
    // Skipped bytes beyond the buffer are never read; past the end the next fill ends the image.
    input->position += std::int64_t(count) - std::int64_t(input->bytes_in_buffer);
    input->bytes_in_buffer = 0;
}

void TermInput(j_decompress_ptr) {}

// The fewest bits the first scan can take: every block of the scan's components is coded in it,
// a Huffman-coded block in at least one bit (its DC code alone, in a progressive file's first DC
// scan). An arithmetic-coded block can take as little as a tiny fraction of a bit, so for those
// only the coder's smallest cost per decision counts, about 1/2^15 bit.
std::int64_t FirstScanMinimumBits(const jpeg_decompress_struct& info) {
    std::int64_t blocks = 0;
    for (int i = 0; i < info.comps_in_scan; ++i) {
        const jpeg_component_info* comp = info.cur_comp_info[i];
        blocks += std::int64_t(comp->width_in_blocks) * comp->height_in_blocks;
    }
    return info.arith_code ? blocks >> 15 : blocks;
}

// Bytes of the coefficient store a multi-scan picture needs: every block of every component.
std::int64_t CoefficientBytes(const jpeg_decompress_struct& info) {
    std::int64_t total = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        const std::int64_t h = std::max(comp.h_samp_factor, 1);
        const std::int64_t v = std::max(comp.v_samp_factor, 1);
        const std::int64_t columns = (std::int64_t(comp.width_in_blocks) + h - 1) / h * h;
        const std::int64_t rows = (std::int64_t(comp.height_in_blocks) + v - 1) / v * v;
        total += columns * rows * std::int64_t(sizeof(JBLOCK));
    }
    return total;
}

// The scale M/8 that gives at least the wanted size, as few pixels as that allows.
unsigned ScaleNumerator(QSize picture, QSize wanted) {
    if (wanted.isEmpty())
        return 1;
    if (wanted.width() >= picture.width() || wanted.height() >= picture.height())
        return 8;
    const double f = std::min(double(picture.width()) / wanted.width(),
                              double(picture.height()) / wanted.height());
    return unsigned(std::clamp(int(std::ceil(8 / f)), 1, 8));
}

struct JpegState {
    jpeg_decompress_struct info{};
    JpegError error{};
    JpegProgress progress{};
    JpegInput input{};
    bool created = false;
    std::unique_ptr<DecodeMemoryShare> share;
    ~JpegState() {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// Runs between setjmp and longjmp and keeps no object with a destructor of its own.
bool DecodeWithin(JpegState& state, PictureSource& source, RowTarget& target,
                  std::vector<JSAMPLE>& samples, std::vector<QRgb>& converted) {
    jpeg_decompress_struct& info = state.info;
    if (setjmp(state.error.jump))
        return false;

    jpeg_read_header(&info, TRUE);
    jpeg_calc_output_dimensions(&info);
    // One gray channel, or three (YCbCr, RGB) or four (CMYK, YCCK) that become RGB.
    if (info.output_components != 1 && info.output_components != 3 && info.output_components != 4)
        return false;
    const QSize picture(int(info.image_width), int(info.image_height));
    if (picture.isEmpty() ||
        !FitsSinglePictureLimit(std::int64_t(info.image_width) * 4 * info.image_height))
        return false;
    // The bytes left after the first scan's header must be able to hold that scan: a header
    // that claims more blocks than the file has bits is refused before anything is allocated
    // or decoded for it.
    const std::int64_t consumed = state.input.position - std::int64_t(state.input.bytes_in_buffer);
    if ((source.size() - consumed) * 8 < FirstScanMinimumBits(info))
        return false;
    if (jpeg_has_multiple_scans(&info)) {
        const std::int64_t coefficients = CoefficientBytes(info);
        if (!FitsSinglePictureLimit(coefficients))
            return false;
        // Waits while other decodes hold too much of the shared budget.
        state.share = std::make_unique<DecodeMemoryShare>(coefficients);
    }

    info.scale_num = ScaleNumerator(picture, target.wantedSize(picture));
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    const QSize rows(int(info.output_width), int(info.output_height));
    const bool gray = info.output_components == 1;
    if (!target.begin(picture, rows, gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32))
        return false;

    samples.resize(size_t(info.output_width) * info.output_components);
    converted.resize(info.output_width);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        JSAMPROW row = samples.data();
        // libjpeg calls the progress check (cancel, scan count) on every read itself.
        jpeg_read_scanlines(&info, &row, 1);
        if (gray) {
            target.row(y, samples.data(), rows.width(), 0, 1);
            continue;
        }
        const JSAMPLE* in = samples.data();
        if (info.output_components == 3) {
            for (int x = 0; x < rows.width(); ++x, in += 3)
                converted[size_t(x)] = qRgb(in[0], in[1], in[2]);
        } else {
            // Inverted CMYK, as Adobe writes it: each colour scaled by K.
            for (int x = 0; x < rows.width(); ++x, in += 4) {
                const int k = in[3];
                converted[size_t(x)] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        }
        target.row(y, reinterpret_cast<const uchar*>(converted.data()), rows.width(), 0, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

} // namespace

bool DecodeJpegRows(PictureSource& source, RowTarget& target, const std::atomic<bool>* cancel) {
    JpegState state;
    state.info.err = jpeg_std_error(&state.error);
    state.error.error_exit = JpegFailed;
    state.error.output_message = JpegMessage;
    jpeg_create_decompress(&state.info);
    state.created = true;
    // No memory ceiling of libjpeg's own (JPEGMEM could set one): the limits above decide.
    state.info.mem->max_memory_to_use = 0;

    state.input.source = &source;
    state.input.buffer.resize(kInputChunk);
    state.input.init_source = InitInput;
    state.input.fill_input_buffer = FillInput;
    state.input.skip_input_data = SkipInput;
    state.input.resync_to_restart = jpeg_resync_to_restart;
    state.input.term_source = TermInput;
    state.input.bytes_in_buffer = 0;
    state.input.next_input_byte = nullptr;
    state.info.src = &state.input;

    state.progress.progress_monitor = JpegProgressCheck;
    state.progress.cancel = cancel;
    state.info.progress = &state.progress;

    std::vector<JSAMPLE> samples;
    std::vector<QRgb> converted;
    return DecodeWithin(state, source, target, samples, converted);
}
