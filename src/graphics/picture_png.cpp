// PNG pictures through libpng, read from the file image in memory.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "graphics/codec_errors.h"
#include "graphics/picture_decode.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Everything the decoding steps share. It lives outside the frame that holds the setjmp,
// so that nothing in that frame changes between setjmp and a longjmp out of libpng.
struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const uint8_t> data;
    size_t pos = 0;
    DecodedPicture* out = nullptr;
    std::vector<png_bytep> rows;
};

void ReadFromMemory(png_structp png, png_bytep dest, png_size_t length) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (length > job->data.size() - job->pos) png_error(png, "read past the end of the file");
    std::memcpy(dest, job->data.data() + job->pos, length);
    job->pos += length;
}


// 0 or an error number. Holds no object with a destructor: libpng errors leave by longjmp.
int RunPngDecode(PngJob& job) {
    if (setjmp(png_jmpbuf(job.png))) return kErrPngDecode;
    png_structp png = job.png;
    png_infop info = job.info;
    png_set_read_fn(png, &job, ReadFromMemory);
    // Large sizes reach the size check below instead of libpng's own limit.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (width > static_cast<png_uint_32>(kMaxPictureSide) ||
        height > static_cast<png_uint_32>(kMaxPictureSide))
        return kErrPictureTooLarge;

    bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE || (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) ||
        hasTransparency)
        png_set_expand(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (colourType != PNG_COLOR_TYPE_GRAY_ALPHA && colourType != PNG_COLOR_TYPE_RGB_ALPHA)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    double fileGamma = 0;
    if (png_get_gAMA(png, info, &fileGamma)) png_set_gamma(png, 2.2, fileGamma);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    // Every combination above ends in four 8-bit channels; anything else would not fit the rows.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4 || png_get_bit_depth(png, info) != 8)
        return kErrPngDecode;
    DecodedPicture& out = *job.out;
    if (!AllocatePicture(out, static_cast<int32_t>(width), static_cast<int32_t>(height)))
        return kErrPictureMemory;
    out.alphaUsed = colourType == PNG_COLOR_TYPE_GRAY_ALPHA || colourType == PNG_COLOR_TYPE_RGB_ALPHA;
    job.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) job.rows[y] = out.row(static_cast<int32_t>(y));
    png_read_image(png, job.rows.data());
    return 0;
}

}  // namespace

int DecodePng(std::span<const uint8_t> bytes, DecodedPicture& out) {
    out = DecodedPicture{};
    PngJob job;
    job.data = bytes;
    job.out = &out;
    job.rows.reserve(kMaxPictureSide);  // no allocation between setjmp and the rows
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, codec::PngLeaveOnError, codec::PngIgnoreWarning);
    if (!job.png) return kErrPngDecode;
    job.info = png_create_info_struct(job.png);
    int result = job.info ? RunPngDecode(job) : kErrPngDecode;
    png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
    if (result != 0) out = DecodedPicture{};
    return result;
}

}  // namespace kr
