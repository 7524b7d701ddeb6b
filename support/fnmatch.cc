#include "support/fnmatch.h"

#include <string_view>

namespace support {
namespace {

class Matcher {
 public:
  Matcher(std::string_view pattern, std::string_view text)
      : pattern_(pattern), text_(text) {}

  // Does pattern_ from `p` match text_ from `n`?
  bool match(size_t p, size_t n, int flags) const;

 private:
  static unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  }
  static unsigned char fold(char c, int flags) {
    const auto byte = static_cast<unsigned char>(c);
    return (flags & FNM_CASEFOLD) != 0 ? lower(byte) : byte;
  }
  bool escapes(int flags) const { return (flags & FNM_NOESCAPE) == 0; }

  // A '.' at the start of the text, or after a '/' under FNM_PATHNAME,
  // that FNM_PERIOD reserves for a literal '.'.
  bool hidden_period(size_t n, int flags) const {
    if ((flags & FNM_PERIOD) == 0 || n >= text_.size() || text_[n] != '.')
      return false;
    return n == 0 || ((flags & FNM_PATHNAME) != 0 && text_[n - 1] == '/');
  }

  // Can a wildcard ('?' or a set) take the text character at `n`?
  bool wildcard_may_take(size_t n, int flags) const {
    if (n >= text_.size())
      return false;
    if ((flags & FNM_PATHNAME) != 0 && text_[n] == '/')
      return false;
    return !hidden_period(n, flags);
  }

  enum class SetResult { match, no_match, malformed };
  // Matches the set opening after pattern_[p - 1] == '[' against the text
  // character at `n`; on success `p` ends just past the closing ']'.
  SetResult match_set(size_t &p, size_t n, int flags) const;

  bool match_star(size_t p, size_t n, int flags) const;

  std::string_view pattern_;
  std::string_view text_;
};

Matcher::SetResult Matcher::match_set(size_t &p, size_t n, int flags) const {
  const unsigned char c = fold(text_[n], flags);
  bool negate = false;
  if (p < pattern_.size() && (pattern_[p] == '!' || pattern_[p] == '^')) {
    negate = true;
    ++p;
  }
  bool matched = false;
  for (bool first = true;; first = false) {
    if (p >= pattern_.size())
      return SetResult::malformed;  // the pattern ends inside the set
    char low = pattern_[p++];
    if (low == ']' && !first)
      break;
    if (low == '\\' && escapes(flags)) {
      if (p >= pattern_.size())
        return SetResult::malformed;
      low = pattern_[p++];
    }
    char high = low;
    // A '-' right before the closing ']' is a member, not a range.
    if (p + 1 < pattern_.size() && pattern_[p] == '-' && pattern_[p + 1] != ']') {
      ++p;
      high = pattern_[p++];
      if (high == '\\' && escapes(flags)) {
        if (p >= pattern_.size())
          return SetResult::malformed;
        high = pattern_[p++];
      }
    }
    if (fold(low, flags) <= c && c <= fold(high, flags))
      matched = true;
  }
  return matched != negate ? SetResult::match : SetResult::no_match;
}

bool Matcher::match_star(size_t p, size_t n, int flags) const {
  if (hidden_period(n, flags))
    return false;
  // A run of '*' and '?' is taken together; each '?' takes one character.
  for (; p < pattern_.size() && (pattern_[p] == '*' || pattern_[p] == '?'); ++p) {
    if (pattern_[p] == '?') {
      if (n >= text_.size())
        return false;
      if ((flags & FNM_PATHNAME) != 0 && text_[n] == '/')
        return false;
      ++n;
    }
  }
  if (p == pattern_.size())
    return true;

  // Try the rest of the pattern wherever the text could continue it.
  char next = pattern_[p];
  if (next == '\\' && escapes(flags)) {
    if (p + 1 >= pattern_.size())
      return false;  // a trailing escape matches nothing
    next = pattern_[p + 1];
  }
  const bool any_position = pattern_[p] == '[';
  const unsigned char wanted = fold(next, flags);
  for (; n < text_.size(); ++n)
    if ((any_position || fold(text_[n], flags) == wanted) &&
        match(p, n, flags & ~FNM_PERIOD))
      return true;
  return false;
}

bool Matcher::match(size_t p, size_t n, int flags) const {
  while (p < pattern_.size()) {
    char c = pattern_[p++];
    switch (c) {
      case '?':
        if (!wildcard_may_take(n, flags))
          return false;
        break;
      case '*':
        return match_star(p, n, flags);
      case '[':
        if (!wildcard_may_take(n, flags) || match_set(p, n, flags) != SetResult::match)
          return false;
        break;
      case '\\':
        if (escapes(flags)) {
          if (p >= pattern_.size())
            return false;  // a trailing escape matches nothing
          c = pattern_[p++];
        }
        [[fallthrough]];
      default:
        if (n >= text_.size() || fold(text_[n], flags) != fold(c, flags))
          return false;
        break;
    }
    ++n;
  }
  return n == text_.size() || ((flags & FNM_LEADING_DIR) != 0 && text_[n] == '/');
}

}  // namespace

int fnmatch(const char *pattern, const char *text, int flags) {
  return Matcher(pattern, text).match(0, 0, flags) ? 0 : FNM_NOMATCH;
}

}  // namespace support
