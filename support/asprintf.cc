#include "support/asprintf.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <wchar.h>

namespace support {
namespace {

constexpr size_t per_conversion = 30;
constexpr size_t double_digits = 307;
constexpr size_t long_double_digits = 4932;

// Wraps a va_list so that the estimate can pass it around by reference.
struct Arguments {
  va_list list;
};

enum class Length { none, h, hh, l, ll, L, j, z, t };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// A field width or precision: '*' takes it from the arguments.
std::optional<size_t> read_number(std::string_view format, size_t &i, Arguments &args) {
  if (i < format.size() && format[i] == '*') {
    ++i;
    if (i < format.size() && is_digit(format[i]))
      return std::nullopt;  // "*n$": positional
    const long long value = va_arg(args.list, int);
    return static_cast<size_t>(value < 0 ? -value : value);
  }
  size_t value = 0;
  while (i < format.size() && is_digit(format[i])) {
    value = add(value > SIZE_MAX / 10 ? SIZE_MAX : value * 10,
                static_cast<size_t>(format[i] - '0'));
    ++i;
  }
  if (i < format.size() && format[i] == '$')
    return std::nullopt;  // positional arguments
  return value;
}

Length read_length(std::string_view format, size_t &i) {
  if (i >= format.size())
    return Length::none;
  switch (format[i]) {
    case 'h':
      ++i;
      if (i < format.size() && format[i] == 'h') {
        ++i;
        return Length::hh;
      }
      return Length::h;
    case 'l':
      ++i;
      if (i < format.size() && format[i] == 'l') {
        ++i;
        return Length::ll;
      }
      return Length::l;
    case 'q':
      ++i;
      return Length::ll;
    case 'L':
      ++i;
      return Length::L;
    case 'j':
      ++i;
      return Length::j;
    case 'z':
      ++i;
      return Length::z;
    case 't':
      ++i;
      return Length::t;
    default:
      return Length::none;
  }
}

void skip_integer(Length length, Arguments &args) {
  switch (length) {
    case Length::l:
      (void)va_arg(args.list, long);
      break;
    case Length::ll:
    case Length::L:
      (void)va_arg(args.list, long long);
      break;
    case Length::j:
      (void)va_arg(args.list, intmax_t);
      break;
    case Length::z:
      (void)va_arg(args.list, size_t);
      break;
    case Length::t:
      (void)va_arg(args.list, ptrdiff_t);
      break;
    default:
      (void)va_arg(args.list, int);
      break;
  }
}

// An upper bound of the formatted length with its NUL: the format's own
// length, 30 per conversion plus its width and precision, 307 more per
// floating conversion and the length of each string.  Nothing when the
// format uses what the estimate does not follow (positional arguments,
// unknown conversions), as the arguments after it could not be walked.
std::optional<size_t> estimate_length(std::string_view format, Arguments &args) {
  size_t total = format.size() + 1;
  for (size_t i = 0; i < format.size();) {
    if (format[i++] != '%')
      continue;
    while (i < format.size() && std::string_view("-+ #0'").find(format[i]) != std::string_view::npos)
      ++i;
    const std::optional<size_t> width = read_number(format, i, args);
    if (!width)
      return std::nullopt;
    total = add(total, *width);
    std::optional<size_t> precision;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = read_number(format, i, args);
      if (!precision)
        return std::nullopt;
      total = add(total, *precision);
    }
    const Length length = read_length(format, i);
    total = add(total, per_conversion);
    if (i >= format.size())
      break;
    switch (format[i++]) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        skip_integer(length, args);
        break;
      case 'c':  // a char or a wint_t, both passed as int
        (void)va_arg(args.list, int);
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (length == Length::L) {
          (void)va_arg(args.list, long double);
          total = add(total, long_double_digits);
        } else {
          (void)va_arg(args.list, double);
          total = add(total, double_digits);
        }
        break;
      case 's':
        if (length == Length::l) {
          // Wide text: each character may take several bytes.
          const auto *wide = va_arg(args.list, const wchar_t *);
          const size_t count = wide == nullptr ? 6 : wcslen(wide);
          total = add(total, count > SIZE_MAX / MB_LEN_MAX ? SIZE_MAX : count * MB_LEN_MAX);
        } else {
          const char *text = va_arg(args.list, const char *);
          // A precision bounds how much of the string may be looked at: it
          // need not be terminated within it.
          total = add(total, text == nullptr ? 6
                             : precision   ? strnlen(text, *precision)
                                           : std::strlen(text));
        }
        break;
      case 'p': case 'n':
        (void)va_arg(args.list, void *);
        break;
      case '%':
        break;
      default:
        return std::nullopt;
    }
  }
  return total;
}

// The exact length with its NUL, as measured by the C library.
std::optional<size_t> measured_length(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0)
    return std::nullopt;
  return static_cast<size_t>(length) + 1;
}

int fail(char **result, char *buffer) {
  std::free(buffer);
  *result = nullptr;
  return -1;
}

}  // namespace

int vasprintf(char **result, const char *format, va_list args) {
  Arguments probe;
  va_copy(probe.list, args);
  std::optional<size_t> size = estimate_length(format, probe);
  va_end(probe.list);
  if (!size || *size > static_cast<size_t>(INT_MAX))
    size = measured_length(format, args);
  if (!size)
    return fail(result, nullptr);

  auto *buffer = static_cast<char *>(std::malloc(*size));
  if (buffer == nullptr)
    return fail(result, nullptr);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(buffer, *size, format, copy);
  va_end(copy);
  if (length < 0)
    return fail(result, buffer);

  // The estimate is only a bound for what it knows of; never let the text
  // be cut short.
  if (static_cast<size_t>(length) >= *size) {
    auto *larger = static_cast<char *>(std::realloc(buffer, static_cast<size_t>(length) + 1));
    if (larger == nullptr)
      return fail(result, buffer);
    buffer = larger;
    va_copy(copy, args);
    std::vsnprintf(buffer, static_cast<size_t>(length) + 1, format, copy);
    va_end(copy);
  }
  *result = buffer;
  return length;
}

int asprintf(char **result, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vasprintf(result, format, args);
  va_end(args);
  return length;
}

}  // namespace support
