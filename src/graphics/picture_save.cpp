/*
 * Encodes 32-bit BGRA pixel buffers into in-memory PNG, JPEG and 24-bit BMP file images and writes
 * them out. The PNG and JPEG paths each fill a job structure in the public function, run the
 * library in a separate function that holds the setjmp, then destroy the library state and clear
 * the output on failure. The library callbacks find the job through the io pointer or client_data
 * and append to the caller's vector. EncodeBmp24 builds its headers and rows by hand, and
 * savePicture opens the target file, picks the encoder by format and writes the resulting bytes.
 */
#include "graphics/picture_save.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "engine/engine.h"
#include "graphics/codec_errors.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// ---- PNG ----

struct PngWriteJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Start of the top row; each following row lies stride bytes further on.
    const uint8_t* bgra = nullptr;
    int width = 0, height = 0, stride = 0;
    PngEncodeOptions options;
    std::vector<uint8_t>* out = nullptr;
    std::vector<uint8_t> row;  // opaque rows are written from this copy
};

// Output callback that appends each block libpng produces; a failed allocation becomes png_error,
// so the encode ends through the setjmp in RunPngEncode instead of an exception passing through
// libpng.
void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
    try {
        job->out->insert(job->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}
// libpng needs a flush function, but the vector has nothing to flush.
void FlushNothing(png_structp) {}

// Holds no object with a destructor: libpng errors leave by longjmp.
bool RunPngEncode(PngWriteJob& job) {
    // png_error and other libpng errors come back here, and the encode reports false.
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_structp png = job.png;
    png_infop info = job.info;
    png_set_write_fn(png, &job, WriteToVector, FlushNothing);
    if (job.options.allFilters) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    // level -1, the PngEncodeOptions default, leaves libpng's own compression level.
    if (job.options.level >= 0) png_set_compression_level(png, job.options.level);
    // The file is always 8-bit RGBA without interlacing, whatever the options say.
    png_set_IHDR(png, info, static_cast<png_uint_32>(job.width), static_cast<png_uint_32>(job.height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (job.options.gamma) png_set_gAMA(png, info, 1.0 / 2.2);
    png_write_info(png, info);
    // Rows are supplied in BGRA order; libpng swaps the blue and red bytes as it writes them.
    png_set_bgr(png);
    for (int y = 0; y < job.height; ++y) {
        const uint8_t* src = job.bgra + static_cast<size_t>(y) * static_cast<size_t>(job.stride);
        // Opaque mode copies each row into job.row with alpha 255, so the caller's pixels stay
        // unchanged; EncodePng sized job.row to width * 4.
        if (job.options.opaque) {
            for (size_t i = 0; i < job.row.size(); i += 4) {
                job.row[i] = src[i];
                job.row[i + 1] = src[i + 1];
                job.row[i + 2] = src[i + 2];
                job.row[i + 3] = 255;
            }
            src = job.row.data();
        }
        png_write_row(png, src);
    }
    png_write_end(png, nullptr);
    return true;
}

// ---- JPEG ----

constexpr size_t kJpegChunk = 65536;


// State for one JPEG encode, reached from the destination callbacks through cinfo.client_data;
// chunk is the fixed 64 KiB buffer libjpeg fills, and row holds one scanline converted to RGB.
struct JpegWriteJob {
    jpeg_compress_struct cinfo{};
    codec::JpegErrorManager error{};
    jpeg_destination_mgr destination{};
    std::vector<uint8_t>* out = nullptr;
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> row;
    const uint8_t* bgra = nullptr;
    int width = 0, height = 0, stride = 0, quality = 0;
    bool created = false;
};

JpegWriteJob* JobOf(j_compress_ptr cinfo) {
    return static_cast<JpegWriteJob*>(cinfo->client_data);
}

// Appends `count` bytes of the chunk to the output; false when memory runs out.
bool AppendChunk(JpegWriteJob& job, size_t count) {
    try {
        job.out->insert(job.out->end(), job.chunk.data(), job.chunk.data() + count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
// Hands libjpeg the whole chunk again; runs at the start and after each full chunk is appended.
void InitDestination(j_compress_ptr cinfo) {
    JpegWriteJob& job = *JobOf(cinfo);
    cinfo->dest->next_output_byte = job.chunk.data();
    cinfo->dest->free_in_buffer = job.chunk.size();
}
// libjpeg calls this only with the chunk full, so all of it is appended without looking at
// free_in_buffer.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    JpegWriteJob& job = *JobOf(cinfo);
    if (!AppendChunk(job, job.chunk.size())) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    InitDestination(cinfo);
    return TRUE;
}
// Appends only the used part: with 65536 bytes in the chunk and 1000 still free, 64536 bytes go
// out.
void TermDestination(j_compress_ptr cinfo) {
    JpegWriteJob& job = *JobOf(cinfo);
    if (!AppendChunk(job, job.chunk.size() - cinfo->dest->free_in_buffer)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
}

// Holds no object with a destructor: libjpeg errors leave by longjmp.
bool RunJpegEncode(JpegWriteJob& job) {
    // Errors from libjpeg and from the destination callbacks come back here and give false.
    if (setjmp(job.error.jump)) return false;
    jpeg_compress_struct& cinfo = job.cinfo;
    // Set before the call so that a failure inside jpeg_create_compress still leads EncodeJpeg to
    // destroy it.
    job.created = true;  // destroying a half-created compressor is safe
    jpeg_create_compress(&cinfo);
    cinfo.client_data = &job;
    job.destination.init_destination = InitDestination;
    job.destination.empty_output_buffer = EmptyOutputBuffer;
    job.destination.term_destination = TermDestination;
    cinfo.dest = &job.destination;

    cinfo.image_width = static_cast<JDIMENSION>(job.width);
    cinfo.image_height = static_cast<JDIMENSION>(job.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space has to be set first.
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantization tables within baseline limits whatever the quality.
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* src =
            job.bgra + static_cast<size_t>(cinfo.next_scanline) * static_cast<size_t>(job.stride);
        // Reverses BGRA into RGB and drops alpha: bytes 4x+2, 4x+1 and 4x of pixel x go to 3x,
        // 3x+1 and 3x+2.
        for (int x = 0; x < job.width; ++x) {
            job.row[3 * x + 0] = src[4 * x + 2];
            job.row[3 * x + 1] = src[4 * x + 1];
            job.row[3 * x + 2] = src[4 * x + 0];
        }
        JSAMPROW row = job.row.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

// Only the opaque flag differs from the default options.
bool EncodePng(const uint8_t* bgra, int width, int height, int stride, std::vector<uint8_t>& out,
               bool opaque) {
    PngEncodeOptions options;
    options.opaque = opaque;
    return EncodePng(bgra, width, height, stride, out, options);
}

bool EncodePng(const uint8_t* bgra, int width, int height, int stride, std::vector<uint8_t>& out,
               const PngEncodeOptions& options) {
    out.clear();
    // Rejects a null buffer, an empty picture or a stride shorter than one row of four-byte
    // pixels; out is already empty.
    if (!bgra || width < 1 || height < 1 || stride < width * 4) return false;
    PngWriteJob job;
    job.bgra = bgra;
    job.width = width;
    job.height = height;
    job.stride = stride;
    job.options = options;
    job.out = &out;
    // Allocated before RunPngEncode, where a thrown exception would skip the libpng cleanup.
    try {
        if (options.opaque) job.row.resize(static_cast<size_t>(width) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, codec::PngLeaveOnError, codec::PngIgnoreWarning);
    if (!job.png) return false;
    job.info = png_create_info_struct(job.png);
    bool ok = job.info && RunPngEncode(job);
    // The write struct is destroyed whether or not encoding succeeded; the info struct is passed
    // only when it was created.
    png_destroy_write_struct(&job.png, job.info ? &job.info : nullptr);
    if (!ok) out.clear();
    return ok;
}

bool SavePng(HostServices& host, const std::string& path, const uint8_t* bgra, int width, int height, int stride,
             bool opaque) {
    std::vector<uint8_t> bytes;
    return EncodePng(bgra, width, height, stride, bytes, opaque) && host.writeFile(path, bytes);
}

bool EncodeJpeg(const uint8_t* bgra, int width, int height, int stride, int quality,
                std::vector<uint8_t>& out) {
    out.clear();
    if (!bgra || width < 1 || height < 1 || stride < width * 4) return false;
    JpegWriteJob job;
    job.out = &out;
    job.bgra = bgra;
    job.width = width;
    job.height = height;
    job.stride = stride;
    job.quality = quality;
    try {
        // Both buffers are allocated before RunJpegEncode, where a thrown exception would skip the
        // libjpeg cleanup.
        job.chunk.resize(kJpegChunk);
        job.row.resize(static_cast<size_t>(width) * 3);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The error manager must be in place before jpeg_create_compress, which RunJpegEncode calls.
    job.cinfo.err = jpeg_std_error(&job.error.pub);
    job.error.pub.error_exit = codec::JpegLeaveOnError;
    job.error.pub.output_message = codec::JpegDiscardMessage;
    bool ok = RunJpegEncode(job);
    if (job.created) jpeg_destroy_compress(&job.cinfo);
    if (!ok) out.clear();
    return ok;
}

bool EncodeBmp24(const uint8_t* bgra, int width, int height, int stride, std::vector<uint8_t>& out) {
    out.clear();
    if (!bgra || width < 1 || height < 1 || stride < width * 4) return false;
    // Each row holds 3 bytes per pixel rounded up to a multiple of four: width 5 gives 15 bytes,
    // padded to 16.
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t pixelBytes = rowBytes * static_cast<size_t>(height);
    // The 54 header bytes plus the pixels must fit the 32-bit file size field written at offset 2.
    if (pixelBytes > UINT32_MAX - 54) return false;
    try {
        // Zero-filled, so row padding and every header field not written below stay 0.
        out.assign(54 + pixelBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Writes n bytes of v least significant first, the little-endian order of the bitmap headers.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, static_cast<uint32_t>(out.size()), 4);  // file size
    put(10, 54, 4);                                 // pixel offset
    put(14, 40, 4);                                 // information header size
    put(18, static_cast<uint32_t>(width), 4);
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);   // planes
    put(28, 24, 2);  // bits per pixel; compression, sizes, resolutions and colours stay 0
    for (int y = 0; y < height; ++y) {
        // The bitmap stores the bottom row first, so output row y takes source row height - 1 - y;
        // the first three BGRA bytes already have the bitmap's blue, green, red order and copy
        // straight across.
        const uint8_t* src = bgra + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
        uint8_t* dst = out.data() + 54 + rowBytes * static_cast<size_t>(y);
        for (int x = 0; x < width; ++x) {
            dst[3 * x + 0] = src[4 * x + 0];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
    }
    return true;
}

int savePicture(Engine& engine, uint8_t* pixels, int width, int height, bool alphaUsed,
                const std::string& path, PictureFileFormat format, int level) {
    // The file is opened before anything is encoded.
    std::unique_ptr<FileWriter> file = engine.platform.openWrite(path);
    if (!file) {
        engine.platform.messageBox(0, "エラー", "File Create Error.", MessageBoxButtons::Ok,
                                   MessageBoxIcon::Error);
        return -1;
    }
    std::vector<uint8_t> bytes;
    // The layer's rows are packed with no gap between them.
    int stride = width * 4;
    if (format == PictureFileFormat::Png) {
        if (!alphaUsed && pixels) {
            // A negative width or height counts as zero pixels, leaving the buffer untouched for
            // EncodePng to reject.
            size_t count =
                static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0);
            for (size_t i = 0; i < count; ++i) pixels[4 * i + 3] = 255;
        }
        PngEncodeOptions options;
        options.level = level;
        options.allFilters = true;
        options.gamma = true;
        if (!EncodePng(pixels, width, height, stride, bytes, options)) return -1;
    } else if (format == PictureFileFormat::Jpeg) {
        // level serves as the JPEG quality; this is the only format whose failure gives -2.
        if (!EncodeJpeg(pixels, width, height, stride, level, bytes)) return -2;
    } else {
        if (!EncodeBmp24(pixels, width, height, stride, bytes)) return -1;
    }
    // A failed write also gives -1.
    return file->write(bytes.data(), bytes.size()) ? 0 : -1;
}

}  // namespace kr
