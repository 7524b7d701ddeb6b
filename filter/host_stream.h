// What the host's C library can tell about a stream beyond the standard
// interface.
#ifndef FILTER_HOST_STREAM_H
#define FILTER_HOST_STREAM_H

#include <cstdio>

// True when stream has input already read from the host and not yet
// consumed, so that the next character read cannot wait for the host.
// Where the C library cannot tell, the answer is false.
bool input_already_buffered(std::FILE *stream);

#endif
