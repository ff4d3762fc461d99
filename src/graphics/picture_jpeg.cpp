// JPEG pictures through libjpeg (IJG 6b interface), read from the file image in memory.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "graphics/codec_errors.h"
#include "graphics/picture_decode.h"
#include "core/forbidden.h"

namespace kr {

namespace {


// The whole file is one buffer: a request for more data means the file ended early,
// which is a decoding error.
void InitSource(j_decompress_ptr) {}
// libjpeg asks for more input only when the buffer is used up; since that buffer already holds the
// whole file, the request means an early end and is reported as JERR_INPUT_EOF, with the FALSE
// return only satisfying the signature.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
    ERREXIT(cinfo, JERR_INPUT_EOF);
    return FALSE;
}
// Skips within the single buffer: zero or negative counts do nothing, and a skip longer than what
// is left, say 20 bytes with 10 remaining, is reported as an early end instead of moving past the
// data.
void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    if (static_cast<unsigned long>(count) > src->bytes_in_buffer) ERREXIT(cinfo, JERR_INPUT_EOF);
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}
void TermSource(j_decompress_ptr) {}

// State for one decode, passed by reference so it lives outside the frame that calls setjmp;
// created tells DecodeJpeg whether the decompressor needs destroying, and components is reported
// back even on failure.
struct JpegJob {
    jpeg_decompress_struct cinfo{};
    codec::JpegErrorManager error{};
    jpeg_source_mgr source{};
    std::span<const uint8_t> data;
    DecodedPicture* out = nullptr;
    std::vector<uint8_t> scanline;
    int components = 0;
    bool created = false;
};

// Turns an allocation failure into false, so RunJpegDecode returns an error number and DecodeJpeg
// still destroys the decompressor; for example width 640 with 3 components asks for 1920 bytes.
bool SizeScanline(std::vector<uint8_t>& scanline, size_t bytes) {
    try {
        scanline.resize(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// 0 or an error number. Holds no object with a destructor: libjpeg errors leave by longjmp.
int RunJpegDecode(JpegJob& job) {
    // A longjmp to job.error.jump comes back here with a nonzero value, so every library error
    // becomes kErrJpegDecode.
    if (setjmp(job.error.jump)) return kErrJpegDecode;
    jpeg_decompress_struct& cinfo = job.cinfo;
    // Set before the call so that a failure inside jpeg_create_decompress still leads DecodeJpeg
    // to destroy it.
    job.created = true;  // destroying a half-created decompressor is safe
    jpeg_create_decompress(&cinfo);

    job.source.init_source = InitSource;
    job.source.fill_input_buffer = FillInputBuffer;
    job.source.skip_input_data = SkipInputData;
    job.source.resync_to_restart = jpeg_resync_to_restart;
    job.source.term_source = TermSource;
    // The source points straight at the caller's bytes, which must stay alive until decoding ends.
    job.source.next_input_byte = job.data.data();
    job.source.bytes_in_buffer = job.data.size();
    cinfo.src = &job.source;

    jpeg_read_header(&cinfo, TRUE);
    jpeg_calc_output_dimensions(&cinfo);
    // Checked on the output size before jpeg_start_decompress, so an oversized picture stops
    // before the library begins decompressing.
    if (cinfo.output_width > static_cast<JDIMENSION>(kMaxPictureSide) ||
        cinfo.output_height > static_cast<JDIMENSION>(kMaxPictureSide))
        return kErrPictureTooLarge;
    jpeg_start_decompress(&cinfo);

    int32_t width = static_cast<int32_t>(cinfo.output_width);
    int32_t height = static_cast<int32_t>(cinfo.output_height);
    int components = cinfo.output_components;
    job.components = components;
    // One scanline holds every component of every pixel, whatever the count.
    if (components < 1 ||
        !SizeScanline(job.scanline, static_cast<size_t>(width) * static_cast<size_t>(components)))
        return kErrJpegDecode;
    DecodedPicture& out = *job.out;
    if (!AllocatePicture(out, width, height)) return kErrPictureMemory;

    // output_scanline grows by one with each successful jpeg_read_scanlines call, so y is the row
    // about to be read.
    while (cinfo.output_scanline < cinfo.output_height) {
        int32_t y = static_cast<int32_t>(cinfo.output_scanline);
        JSAMPROW row = job.scanline.data();
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return kErrJpegDecode;
        uint8_t* dst = out.row(y);
        const uint8_t* src = job.scanline.data();
        // Three components are written in reverse order into the four-byte rows with alpha 255;
        // otherwise the first component of each pixel is repeated into the three colour bytes, the
        // source stepping by the component count.
        if (components == 3) {
            for (int32_t x = 0; x < width; ++x, src += 3, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = 255;
            }
        } else {
            for (int32_t x = 0; x < width; ++x, src += components, dst += 4) {
                dst[0] = dst[1] = dst[2] = src[0];
                dst[3] = 255;
            }
        }
    }
    return 0;
}

}  // namespace

int DecodeJpeg(std::span<const uint8_t> bytes, DecodedPicture& out, int* components) {
    out = DecodedPicture{};
    JpegJob job;
    job.data = bytes;
    job.out = &out;
    // The error manager must be in place before jpeg_create_decompress, which RunJpegDecode calls.
    job.cinfo.err = jpeg_std_error(&job.error.pub);
    job.error.pub.error_exit = codec::JpegLeaveOnError;
    job.error.pub.output_message = codec::JpegDiscardMessage;
    int result = RunJpegDecode(job);
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    if (components) *components = job.components;
    // A failed decode may leave a partly filled picture; the caller gets an empty one instead.
    if (result != 0) out = DecodedPicture{};
    return result;
}

}  // namespace kr
