#include "filter/host_stream.h"

#include <cstring>

std::string_view take_buffered_input(std::FILE *stream) {
#if defined(__GLIBC__)
  // The read window that the C library's own character reads consume.
  const char *begin = stream->_IO_read_ptr;
  const char *end = stream->_IO_read_end;
  if (begin == nullptr || begin >= end)
    return {};
  stream->_IO_read_ptr = stream->_IO_read_end;
  return {begin, static_cast<size_t>(end - begin)};
#else
  (void)stream;
  return {};
#endif
}

void write_bytes(std::FILE *stream, std::string_view bytes) {
#if defined(__GLIBC__)
  // Bytes that fit go straight into the write window, where the C
  // library's own character writes put them; a line-buffered or unbuffered
  // stream shows no window, so its line ends still reach the library.
  const auto room =
      static_cast<size_t>(stream->_IO_write_end - stream->_IO_write_ptr);
  if (bytes.size() <= room) {
    if (!bytes.empty()) {
      std::memcpy(stream->_IO_write_ptr, bytes.data(), bytes.size());
      stream->_IO_write_ptr += bytes.size();
    }
    return;
  }
  fwrite_unlocked(bytes.data(), 1, bytes.size(), stream);
#else
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
#endif
}
