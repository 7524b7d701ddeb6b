// The scanner of untwist's standard-input filter: finds the maximal runs of
// name characters in text that arrives in pieces of any size.
#ifndef FILTER_NAME_FILTER_H
#define FILTER_NAME_FILTER_H

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "filter/name_characters.h"

// Writes each run of name characters that demangles in its readable form
// and copies everything else through, to a Sink with these members:
//   write(std::string_view bytes)    copies bytes to the output;
//   demangle(const char *name)       the readable form of a NUL-terminated
//                                    name, an object that tests false when
//                                    the name does not demangle;
//   write(readable)                  writes such a readable form.
// A run is cut after buffer.size() - 1 characters; the character after the
// cut is copied through and the next run starts behind it.  Bytes waiting
// to be copied are written as one span, so a piece of text without names
// that demangle costs one write.
template <class Sink> class NameFilter {
public:
  NameFilter(const NameCharacters &characters, std::span<char> buffer,
             Sink &sink)
      : characters_(characters), buffer_(buffer),
        max_length_(buffer.size() - 1), sink_(sink) {}

  // Handles piece, writing everything in it except a name that may go on
  // in the next piece.
  void feed(std::string_view piece) {
    if (piece.empty())  // may have no data pointer at all
      return;
    const char *p = piece.data();
    const char *const end = p + piece.size();
    const char *echo = p;  // the first byte not yet written
    if (length_ > 0) {  // a name left open by the last piece
      const char *name_end = characters_.name_end(
          p, p + std::min(piece.size(), max_length_ - length_));
      append(p, name_end);
      if (name_end == end)
        return;
      write_open_name();
      // The byte that ended the name, a separator or the character after
      // a full buffer, is copied through.
      echo = name_end;
      p = name_end + 1;
    }
    while (p < end) {
      const char *name = characters_.next_name(p, end);
      if (name == end)
        break;
      const char *name_end = characters_.name_end(
          name, static_cast<size_t>(end - name) > max_length_
                    ? name + max_length_
                    : end);
      if (name_end == end) {
        sink_.write(span(echo, name));
        append(name, name_end);
        return;
      }
      const auto length = static_cast<size_t>(name_end - name);
      std::memcpy(buffer_.data(), name, length);
      buffer_[length] = '\0';
      // A name that does not demangle stays in the span to be copied.
      if (auto readable = sink_.demangle(buffer_.data())) {
        sink_.write(span(echo, name));
        sink_.write(readable);
        echo = name_end;
      }
      p = name_end + 1;
    }
    sink_.write(span(echo, end));
  }

  // At end of input: the last name, if the input ended inside one.
  void finish() {
    if (length_ > 0)
      write_open_name();
  }

private:
  static std::string_view span(const char *begin, const char *end) {
    return {begin, static_cast<size_t>(end - begin)};
  }

  void append(const char *begin, const char *end) {
    std::memcpy(buffer_.data() + length_, begin,
                static_cast<size_t>(end - begin));
    length_ += static_cast<size_t>(end - begin);
  }

  // Writes the name collected in the buffer, demangled or as it is.
  void write_open_name() {
    buffer_[length_] = '\0';
    if (auto readable = sink_.demangle(buffer_.data()))
      sink_.write(readable);
    else
      sink_.write(std::string_view(buffer_.data(), length_));
    length_ = 0;
  }

  const NameCharacters &characters_;
  std::span<char> buffer_;
  size_t max_length_;
  Sink &sink_;
  size_t length_ = 0;  // characters of an open name in the buffer
};

#endif
