#include "filter/host_stream.h"

bool input_already_buffered(std::FILE *stream) {
#if defined(__GLIBC__)
  // The same read window that the C library's own character reads use.
  return stream->_IO_read_ptr < stream->_IO_read_end;
#else
  (void)stream;
  return false;
#endif
}
