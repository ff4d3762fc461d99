#pragma once
// libpng's and libjpeg's fatal errors turned into a jump back to the reader or writer that
// set it up, with their messages and warnings dropped (the engine reports its own numbers).
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kr::codec {

[[noreturn]] inline void PngLeaveOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void PngIgnoreWarning(png_structp, png_const_charp) {}

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};
[[noreturn]] inline void JpegLeaveOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}
inline void JpegDiscardMessage(j_common_ptr) {}

}  // namespace kr::codec
