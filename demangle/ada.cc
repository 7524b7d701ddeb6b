// Ada names: the parts of a name joined by ".", operator functions as quoted
// operator symbols, and the compiler's suffixes spelled as the Ada text they
// stand for.  A name that is not an Ada encoding comes back in angle
// brackets, so there is always text to print.
#include "demangle/demangle.h"
#include "demangle/legacy_internal.h"
#include "support/xmalloc.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

struct ada_entry {
  std::string_view encoded;
  std::string_view printed;
};

constexpr std::array<ada_entry, 19> kAdaOperators{{
    {"Oabs", "abs"},     {"Oand", "and"},      {"Omod", "mod"},
    {"Onot", "not"},     {"Oor", "or"},        {"Orem", "rem"},
    {"Oxor", "xor"},     {"Oeq", "="},         {"One", "/="},
    {"Olt", "<"},        {"Ole", "<="},        {"Ogt", ">"},
    {"Oge", ">="},       {"Oadd", "+"},        {"Osubtract", "-"},
    {"Oconcat", "&"},    {"Omultiply", "*"},   {"Odivide", "/"},
    {"Oexpon", "**"},
}};

// Texts after a triple underscore; each begins with the third underscore.
constexpr std::array<ada_entry, 5> kAdaSpecials{{
    {"_elabb", "'Elab_Body"},
    {"_elabs", "'Elab_Spec"},
    {"_size", "'Size"},
    {"_alignment", "'Alignment"},
    {"_assign", ".\":=\""},
}};

struct stream_attribute {
  char code;
  std::string_view printed;
};

constexpr std::array<stream_attribute, 4> kStreamAttributes{{
    {'R', "'Read"},
    {'W', "'Write"},
    {'I', "'Input"},
    {'O', "'Output"},
}};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns a heap copy of text from xmalloc with a NUL added after its size bytes, so the result
// can be printed as a C string.
char *copy_out(std::string_view text) {
  char *copy = static_cast<char *>(xmalloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Wraps a name that is not an Ada encoding so there is still text to print, for example "Foo"
// gives "<Foo>" from 3 extra bytes for the two brackets and the NUL; a name already starting with
// "<" is copied unchanged rather than wrapped again.
char *fallback(std::string_view name) {
  if (name.starts_with("<"))
    return copy_out(name);
  char *text = static_cast<char *>(xmalloc(name.size() + 3));
  text[0] = '<';
  std::memcpy(text + 1, name.data(), name.size());
  text[name.size() + 1] = '>';
  text[name.size() + 2] = '\0';
  return text;
}

// Decodes name into out; false when it is not an Ada encoding.
bool decode(std::string_view name, legacy::dstring &out) {
  std::size_t p = 0;
  // Lookahead past the end yields '\0', which no test below accepts, so the checks of at(1), at(2)
  // and at(3) need no separate bounds checks.
  const auto at = [&](std::size_t offset) {
    return p + offset < name.size() ? name[p + offset] : '\0';
  };
  const auto rest = [&] { return name.substr(p); };
  const auto skip_bn = [&] {
    while (at(0) == 'b' || at(0) == 'n')
      ++p;
  };

  for (;;) {
    // One entity: an identifier or an operator.
    if (is_lower(at(0))) {
      // Keeps a single underscore only when a lowercase letter or digit follows, so a run such as
      // "__" ends the identifier and is handled below.
      while (p < name.size()) {
        const char c = at(0);
        if (is_lower(c) || is_digit(c)) {
          out += c;
          ++p;
        } else if (c == '_' && (is_lower(at(1)) || is_digit(at(1)))) {
          out += c;
          ++p;
        } else {
          break;
        }
      }
    } else if (at(0) == 'O') {
      const ada_entry *match = nullptr;
      // Matched by prefix against the rest of the name, and the first entry that matches is used.
      for (const ada_entry &entry : kAdaOperators) {
        if (rest().starts_with(entry.encoded)) {
          match = &entry;
          break;
        }
      }
      if (match == nullptr)
        return false;
      out += '"';
      out.append(match->printed);
      out += '"';
      p += match->encoded.size();
    } else {
      return false;
    }

    // What follows the entity.
    if (at(0) == 'T') {
      // A trailing "TKB" is accepted with nothing printed, while "TK__" continues with a new part,
      // for example "pkgTK__f" gives "pkg.f".
      if (rest() == "TKB")
        return true;
      if (rest().starts_with("TK__")) {
        out += '.';
        p += 4;
        continue;
      }
      return false;
    }
    if (at(0) == 'E')
      return false;
    // A single final 'P' or 'N' ends the name and is accepted.
    if ((at(0) == 'P' || at(0) == 'N') && p + 1 == name.size())
      return true;
    if (at(0) == 'S' && p + 1 == name.size())
      return false;
    // An 'X' and any run of 'b' and 'n' after it are skipped and print nothing.
    if (at(0) == 'X') {
      ++p;
      skip_bn();
    }

    // For example "typeSR" gives "type'Read"; the code letter must be followed by '_' or the end.
    if (at(0) == 'S' && at(1) != '\0') {
      if (at(2) == '_' || at(2) == '\0') {
        const stream_attribute *match = nullptr;
        for (const stream_attribute &attribute : kStreamAttributes)
          if (attribute.code == at(1))
            match = &attribute;
        if (match == nullptr)
          return false;
        out.append(match->printed);
        p += 2;
      } else {
        return false;
      }
    } else if (at(0) == 'D') {
      // ".Adjust" and ".Finalize" end the decoding at once, and any text after the two letters is
      // ignored.
      if (at(1) == 'A') {
        out += ".Adjust";
        return true;
      }
      if (at(1) == 'F') {
        out += ".Finalize";
        return true;
      }
      return false;
    }

    if (at(0) == '_') {
      // "__" followed by digits is a suffix that is skipped, so "foo__2" prints "foo".
      if (at(1) == '_' && is_digit(at(2))) {
        p += 2;
        while (is_digit(at(0)) || (at(0) == '_' && is_digit(at(1))))
          ++p;
        if (at(0) == 'X') {
          ++p;
          skip_bn();
        }
      } else if (at(1) == '_' && at(2) == '_' && at(3) != '_') {
        // after starts at the third underscore, matching the table keys, for example "pkg___size"
        // gives "pkg'Size".
        const std::string_view after = name.substr(p + 2);
        for (const ada_entry &entry : kAdaSpecials) {
          if (after.starts_with(entry.encoded)) {
            out.append(entry.printed);
            return true;
          }
        }
        return false;
      } else if (at(1) == '_' && at(2) == '_') {
        return false;  // four underscores
      } else if (at(1) == '_') {
        out += '.';
        p += 2;
        continue;
      } else if (at(1) == 'B' || at(1) == 'E') {
        p += 2;
        while (is_digit(at(0)))
          ++p;
        return rest() == "s";
      } else {
        return false;
      }
    }

    if (at(0) == '.') {
      if (!is_digit(at(1)))
        return false;
      ++p;
      while (is_digit(at(0)))
        ++p;
    }
    // Any text not consumed by the steps above rejects the name.
    return p == name.size();
  }
}

}  // namespace

char *ada_demangle(const char *mangled, int /*options*/) {
  // The option word is not used, and a null pointer is read as an empty name, which falls back to
  // its bracketed form.
  std::string_view name = mangled != nullptr ? mangled : "";
  if (name.starts_with("_ada_"))
    name.remove_prefix(5);
  if (name.empty() || !is_lower(name[0]))
    return fallback(name);
  legacy::dstring out;
  // The extra 16 bytes leave room for the quotes and attribute texts added beyond the encoded
  // name's own characters.
  out.reserve(name.size() + 16);
  if (!decode(name, out))
    return fallback(name);
  return copy_out(out);
}
