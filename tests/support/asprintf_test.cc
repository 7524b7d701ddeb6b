/*
 * Checks that support::asprintf gives the same text and length as the C library's vsnprintf for
 * the same format and arguments. expected() builds the reference string, and CHECK_FORMAT formats
 * both ways, compares them and frees the block that asprintf returned. The cases cover flags,
 * widths, length modifiers, floating point, very long output, positional arguments and
 * precision-limited strings.
 */
#include "support/asprintf.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The text the C library's formatter gives for the same call.
std::string expected(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf call consumes a va_list, so it measures with a copy and leaves args unread
  // for the second call that writes the text.
  va_list copy;
  va_copy(copy, args);
  // With a null buffer and size 0, vsnprintf writes nothing and returns the length the output
  // would have, without its NUL.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<size_t>(length), '\0');
  // The size passed is size() + 1 because vsnprintf always ends with a NUL, and that byte lands in
  // the string's own terminator position.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

// Formats with support::asprintf and checks the text, its length and that
// the block is a heap block of its own.
#define CHECK_FORMAT(...)                                        \
  do {                                                           \
    char *result = nullptr;                                      \
    const int length = support::asprintf(&result, __VA_ARGS__);  \
    const std::string want = expected(__VA_ARGS__);              \
    ASSERT_NE(result, nullptr);                                  \
    EXPECT_EQ(length, static_cast<int>(want.size()));            \
    EXPECT_EQ(std::string(result), want);                        \
    std::free(result);                                           \
  } while (0)

TEST(Asprintf, FormatsLikeTheCLibrary) {
  CHECK_FORMAT("plain text");
  CHECK_FORMAT("%s", "");
  CHECK_FORMAT("Error reading %s: %s", "lib.a", "file truncated");
  // 4000000000u is above INT_MAX, so %u must print it as unsigned and not wrap it negative.
  CHECK_FORMAT("%d|%i|%u|%x|%X|%o|%c", -42, 7, 4000000000u, 255u, 255u, 8u, 'q');
  CHECK_FORMAT("%5d|%-6d|%+d|% d|%05d|%#x", 1, 2, 3, 4, 5, 0x1fu);
  // Each * takes an int from the list ahead of the value, and -12 as a width means left-justify in
  // 12 columns.
  CHECK_FORMAT("%*d|%-*d|%.*d", 12, 3, -12, 4, 8, 5);
  CHECK_FORMAT("%hd|%hhu|%ld|%lu|%lld|%llx", static_cast<short>(-3),
               static_cast<unsigned char>(200), -123456789L, 3000000000UL,
               static_cast<long long>(INT64_MIN), static_cast<unsigned long long>(UINT64_MAX));
  CHECK_FORMAT("%zu then %s", static_cast<size_t>(12345), "a string");
  CHECK_FORMAT("%jd %td %s", static_cast<intmax_t>(-1), static_cast<ptrdiff_t>(99), "z");
  CHECK_FORMAT("%f|%e|%E|%g|%G|%a", 3.25, 1e-300, 2.5e10, 0.0001, 1e20, 1.5);
  // A width of 100 and 50 decimals make the output much longer than the bare value.
  CHECK_FORMAT("%100.50f", 1.0 / 3.0);
  int object = 0;
  CHECK_FORMAT("%p and %%", static_cast<void *>(&object));
  CHECK_FORMAT("100%% sure");
  CHECK_FORMAT("%s", static_cast<const char *>(nullptr));
  // A width of 1000 pads "padded" with 994 leading spaces.
  CHECK_FORMAT("%1000s|", "padded");
}

TEST(Asprintf, LongOutputsAreNotCutShort) {
  const std::string long_text(100000, 'x');
  // The 100000-byte argument produces 100002 characters with the brackets.
  CHECK_FORMAT("[%s]", long_text.c_str());
  // Large values beyond the per-conversion allowance of the estimate.
  CHECK_FORMAT("%f", 1e308);
  CHECK_FORMAT("%f %f", -1.7976931348623157e308, 1.7976931348623157e308);
  CHECK_FORMAT("%Lf|%d", 1e4000L, 5);
  CHECK_FORMAT("%.400f", 1e-5);
  CHECK_FORMAT("%ls", L"wide");
  // With positional arguments, %2$s takes the second argument, so both sides give "hello world".
  CHECK_FORMAT("%2$s %1$s", "world", "hello");
}

TEST(Asprintf, PrecisionBoundsAnUnterminatedString) {
  const char letters[4] = {'a', 'b', 'c', 'd'};  // no terminating NUL
  // The precision limits how many bytes %s reads, so neither call reads past the four letters:
  // "%.3s" gives "abc" and "%.*s!" with 4 gives "abcd!".
  CHECK_FORMAT("%.3s", letters);
  CHECK_FORMAT("%.*s!", 4, letters);
}

}  // namespace
