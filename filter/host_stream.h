// What the host's C library lets a program do with a stream beyond the
// standard interface: reach the bytes already in its buffers in bulk.
#ifndef FILTER_HOST_STREAM_H
#define FILTER_HOST_STREAM_H

#include <cstdio>
#include <string_view>

// Takes every byte that stream has already read from the host and not yet
// handed out, as if each had been read with getc.  The bytes stay valid
// until the next read from stream.  Where the C library does not show its
// read buffer the result is empty, and each byte has to be read with getc.
std::string_view take_buffered_input(std::FILE *stream);

// Writes bytes to stream, unlocked, like one fwrite.
void write_bytes(std::FILE *stream, std::string_view bytes);

#endif
