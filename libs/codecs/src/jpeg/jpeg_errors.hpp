#pragma once
// libjpeg's error exit for the reader and the writers: the library's message and code kept and a
// jump back into the stage function that set the jump, which holds no C++ object across it; its
// other messages dropped.

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>

namespace ostrel::codecs::jpeg {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int code;
};

inline void error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  e->code = cinfo->err->msg_code;
  std::longjmp(e->jump, 1);
}
inline void quiet(j_common_ptr) {}

// The manager set up, for a compressor's or decompressor's `err`.
inline jpeg_error_mgr* errors_into(ErrorManager& e) {
  jpeg_error_mgr* out = jpeg_std_error(&e.pub);
  e.pub.error_exit = error_exit;
  e.pub.output_message = quiet;
  e.message[0] = '\0';
  e.code = 0;
  return out;
}

}  // namespace ostrel::codecs::jpeg
