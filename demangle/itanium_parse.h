// Helpers private to the Itanium demangler's parser: the bounds-checked
// reader over the mangled text, the nesting guard, and the routines the
// parser's source files call in one another.
#ifndef DEMANGLE_ITANIUM_PARSE_H
#define DEMANGLE_ITANIUM_PARSE_H

#include "demangle/itanium.h"

#include <array>
#include <cassert>
#include <climits>
#include <cstddef>
#include <string_view>

// --- Reading ---------------------------------------------------------------
// Every character of the input is read through these: past the end of the
// text they see NUL and never move.  They rely on what the state promises
// (see d_parse_state): next <= text_end, *text_end == '\0' and no NUL
// before it.  So the character at next is always readable and is NUL
// exactly at the end, and one more character can be read whenever the one
// at next is not NUL.  Every position change goes through d_advance, which
// clamps, or steps over a character seen to be other than NUL.

inline void d_check_reader_state([[maybe_unused]] const d_parse_state *di) {
  assert(di->next <= di->text_end && *di->text_end == '\0');
}

inline char d_peek_char(const d_parse_state *di) {
  d_check_reader_state(di);
  return *di->next;
}
inline char d_peek_at(const d_parse_state *di, ptrdiff_t offset) {
  d_check_reader_state(di);
  return offset < di->text_end - di->next ? di->next[offset] : '\0';
}
// The character after the next one: readable without a bounds test once
// the next one is not the final NUL.
inline char d_peek_next_char(const d_parse_state *di) {
  d_check_reader_state(di);
  return *di->next == '\0' ? '\0' : di->next[1];
}
inline ptrdiff_t d_remaining(const d_parse_state *di) {
  return di->text_end - di->next;
}
inline void d_advance(d_parse_state *di, ptrdiff_t count) {
  di->next += count < d_remaining(di) ? count : d_remaining(di);
}
// Steps over the character d_peek_char has just shown (never the NUL seen
// at the end).
inline void d_step_over_peeked(d_parse_state *di) {
  assert(*di->next != '\0');
  ++di->next;
}
// Reads one character; NUL at the end, without moving.
inline char d_next_char(d_parse_state *di) {
  const char c = d_peek_char(di);
  if (c != '\0')
    ++di->next;
  return c;
}
// Steps over c if it is the next character.
inline bool d_check_char(d_parse_state *di, char c) {
  if (c == '\0' || d_peek_char(di) != c)
    return false;
  ++di->next;
  return true;
}

inline bool d_is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool d_is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool d_is_upper(char c) { return c >= 'A' && c <= 'Z'; }
// The builtin type each single letter names, indexed by character; null
// for the other characters.  One load decides what the commonest types
// are, where a range test and a look-up would take two branches.
inline constexpr std::array<const d_builtin_type_info *, 256>
    kBuiltinTypeLetters = [] {
      std::array<const d_builtin_type_info *, 256> types{};
      for (char c = 'a'; c <= 'z'; ++c)
        if (cplus_demangle_builtin_types[c - 'a'].name != nullptr)
          types[static_cast<unsigned char>(c)] =
              &cplus_demangle_builtin_types[c - 'a'];
      return types;
    }();

inline const d_builtin_type_info *d_builtin_letter_type(char c) {
  return kBuiltinTypeLetters[static_cast<unsigned char>(c)];
}

// d_number's result for a value that does not fit an int.  No valid number
// has it: values are kept within -INT_MAX..INT_MAX.
inline constexpr int D_NUMBER_OVERFLOW = INT_MIN;

// Reads a run of decimal digits (none gives 0).  A value beyond INT_MAX
// gives D_NUMBER_OVERFLOW, the read position left at the digit that made it
// overflow.
inline unsigned d_digit_value(char c) {
  return static_cast<unsigned char>(c) - unsigned{'0'}; // above 9: no digit
}

inline int d_read_digits(d_parse_state *di) {
  d_check_reader_state(di);
  const char *p = di->next;
  // Most numbers have one or two digits: read those without a loop.  Each
  // character read after a digit is readable, as a digit is not the final
  // NUL, and that NUL is no digit, so it ends the run.
  const unsigned first = d_digit_value(p[0]);
  if (first > 9)
    return 0;
  const unsigned second = d_digit_value(p[1]);
  if (second > 9) {
    di->next = p + 1;
    return static_cast<int>(first);
  }
  long long value = first * 10 + second; // at most 10 x INT_MAX + 9
  for (p += 2;; ++p) {
    const unsigned digit = d_digit_value(*p);
    if (digit > 9)
      break;
    value = value * 10 + digit;
    if (value > INT_MAX) {
      di->next = p;
      return D_NUMBER_OVERFLOW;
    }
  }
  di->next = p;
  return static_cast<int>(value);
}

// d_number: an optional 'n' (negative), then the digits.
inline int d_read_number(d_parse_state *di) {
  if (d_check_char(di, 'n')) {
    const int value = d_read_digits(di);
    return value == D_NUMBER_OVERFLOW ? value : -value;
  }
  return d_read_digits(di);
}

// --- Nesting bound ---------------------------------------------------------
// The parser recurses once per nesting level of the input, and a 32766
// character name can nest that deep.  Every cycle of the recursion passes
// through cplus_demangle_type, d_expression, d_name, d_encoding or
// d_template_args, and each of them counts one level here.  Measured on
// inputs nested right up to the bound (pointers, arrays, templates, local
// names, expressions, casts...), the worst costs about 560 KiB of stack in
// the sanitizer build and 140 KiB in the release build (a whole call, parse
// and print, at most about 240 KiB and 650 KiB, the component arrays of
// names up to 1024 characters included): well inside the
// usual 8 MiB main-thread stack and a 1 MiB thread stack.  Real symbols
// nest a few dozen levels at most; one template argument level costs three.
inline constexpr int D_MAX_PARSE_NESTING = 1024;

class d_nesting_guard {
public:
  explicit d_nesting_guard(d_parse_state *di) : di_(di) { ++di_->depth; }
  ~d_nesting_guard() { --di_->depth; }
  d_nesting_guard(const d_nesting_guard &) = delete;
  d_nesting_guard &operator=(const d_nesting_guard &) = delete;
  bool too_deep() const { return di_->depth > D_MAX_PARSE_NESTING; }

private:
  d_parse_state *di_;
};

// Whether one more level fits: for reading a leaf (a builtin type) without
// a guard of its own where the guard would fail.
inline bool d_nesting_allows_leaf(const d_parse_state *di) {
  return di->depth < D_MAX_PARSE_NESTING;
}

// Second readings allowed in one parse (see d_restore_for_retry); real
// names need a handful.
inline constexpr int D_MAX_PARSE_RETRIES = 256;

// --- Constructors ----------------------------------------------------------

inline d_component *d_make_builtin_type(d_parse_state *di,
                                        const d_builtin_type_info *type) {
  if (type == nullptr)
    return nullptr;
  d_component *dc = d_make_empty(di, DC_BUILTIN_TYPE);
  if (dc != nullptr)
    dc->builtin = type;
  return dc;
}
d_component *d_make_operator(d_parse_state *di, const d_operator_info *op);
d_component *d_make_vendor_operator(d_parse_state *di, int args,
                                    d_component *name);
d_component *d_make_ctor(d_parse_state *di, int variant, d_component *name);
d_component *d_make_dtor(d_parse_state *di, int variant, d_component *name);
d_component *d_make_template_param(d_parse_state *di, long index);
d_component *d_make_function_param(d_parse_state *di, long index);
d_component *d_make_std_substitution(d_parse_state *di, const char *text,
                                     int len);
d_component *d_make_character(d_parse_state *di, int c);
d_component *d_make_lambda(d_parse_state *di, d_component *params,
                           int number);
d_component *d_make_default_arg(d_parse_state *di, d_component *name,
                                int index);
// DC_FLOATN_TYPE or DC_FLOATNX_TYPE of the given width.
d_component *d_make_sized_type(d_parse_state *di, d_comp_kind kind,
                               long bits);
// One of the four template-parameter declaration kinds other than packs.
d_component *d_make_param_decl(d_parse_state *di, d_comp_kind kind,
                               d_component *sub, int index);
d_component *d_make_unnamed_type(d_parse_state *di, long number);
d_component *d_make_fixed_point(d_parse_state *di, d_component *length,
                                bool accum, bool sat);
// A DC_NUMBER of the given value.
d_component *d_make_number(d_parse_state *di, long value);
// Reads a number from the input into a DC_NUMBER.
d_component *d_number_component(d_parse_state *di);

// d_make_comp for a kind whose operand rule is "left required", given no
// right operand: for callers whose kind comes from a table, where
// d_make_comp could not fold its rule away.  The tables check their kinds
// with d_rule_is_left.
inline d_component *d_make_wrapping_comp(d_parse_state *di, d_comp_kind kind,
                                         d_component *left) {
  if (left == nullptr)
    return nullptr;
  d_component *dc = d_make_empty(di, kind);
  if (dc != nullptr)
    dc->ops.left = left;
  return dc;
}

constexpr bool d_rule_is_left(d_comp_kind kind) {
  return d_operand_rules[kind] == d_operand_rule::left;
}

// --- Parser routines shared between the source files ----------------------

// d_cv_qualifiers once a qualifier letter is next.
d_component **d_cv_qualifier_chain(d_parse_state *di, d_component **slot,
                                   bool member_fn);

// A set of characters as a table indexed by character: one lookup in
// place of a chain of tests on the hottest paths.
using d_char_set = std::array<bool, 256>;

constexpr d_char_set d_make_char_set(std::string_view members) {
  d_char_set set{};
  for (const char c : members)
    set[static_cast<unsigned char>(c)] = true;
  return set;
}

inline bool d_in_set(const d_char_set &set, char c) {
  return set[static_cast<unsigned char>(c)];
}

inline constexpr d_char_set kCvQualifierLetters = d_make_char_set("rVK");

inline bool d_is_cv_qualifier(char c) {
  return d_in_set(kCvQualifierLetters, c);
}

// Reads 'r', 'V' and 'K' qualifiers into *slot, each wrapping the next, and
// returns the slot where the qualified entity goes (slot itself when there
// are none, the usual case); null on failure.
inline d_component **d_cv_qualifiers(d_parse_state *di, d_component **slot,
                                     bool member_fn) {
  if (!d_is_cv_qualifier(d_peek_char(di)))
    return slot;
  return d_cv_qualifier_chain(di, slot, member_fn);
}
d_component *d_ref_qualifier(d_parse_state *di, d_component *dc);
d_component *d_exprlist(d_parse_state *di, char terminator);
int d_discriminator(d_parse_state *di);
// A sequence id ([0-9A-Z]* '_', c its first character, already read): 0 for
// '_' alone, else its base-36 value plus 1; -1 when malformed.
long long d_seq_id(d_parse_state *di, char c);
int d_call_offset(d_parse_state *di, char kind);
d_component *d_clone_suffix(d_parse_state *di, d_component *encoding);
d_component *d_template_arg(d_parse_state *di);
// One template parameter declaration ("Ty", "Tn", "Tt", "Tp", "Tk");
// counts numbers the type, non-type and template template ones.
d_component *d_template_param_decl(d_parse_state *di, int counts[3]);
// Names that follow "sr", "dt" or "pt" in an expression, the forms that
// leave the name unresolved ([gs] sr ..., on, dn, simple ids).
d_component *d_unresolved_name(d_parse_state *di);
d_component *d_base_unresolved_name(d_parse_state *di);

// cplus_demangle_type for a nested name ('N'), the commonest type: the
// type's substitution candidate, read in one frame.
d_component *d_nested_name_type(d_parse_state *di);
// cplus_demangle_type for every other type.
d_component *d_composite_type(d_parse_state *di);

// The body of cplus_demangle_type, inlined where most types are read.
// Builtin types, which need nothing more, are read without a frame.
inline d_component *d_read_type(d_parse_state *di) {
  const char peek = d_peek_char(di);
  if (const d_builtin_type_info *builtin = d_builtin_letter_type(peek)) {
    if (!d_nesting_allows_leaf(di))
      return nullptr;
    d_step_over_peeked(di);
    return d_make_builtin_type(di, builtin);
  }
  if (peek == 'N')
    return d_nested_name_type(di);
  return d_composite_type(di);
}

// Appends element to a list of the given kind whose open end is *tail, and
// moves *tail on; false on failure (a null element included).
inline bool d_list_append(d_parse_state *di, d_comp_kind kind,
                          d_component **&tail, d_component *element) {
  if (element == nullptr)
    return false;
  *tail = d_make_comp(di, kind, element, nullptr);
  if (*tail == nullptr)
    return false;
  tail = &(*tail)->ops.right;
  return true;
}

// Reads elements with read(di) up to the terminator (stepped over), as a
// list of the given kind; no elements give one node with none.  Null on
// failure.
template <typename Read>
d_component *d_read_list(d_parse_state *di, d_comp_kind kind, char terminator,
                         Read read) {
  d_component *list = nullptr;
  d_component **tail = &list;
  while (!d_check_char(di, terminator))
    if (!d_list_append(di, kind, tail, read(di)))
      return nullptr;
  return list != nullptr ? list : d_make_comp(di, kind, nullptr, nullptr);
}

// True for the five member-function qualifier kinds.
inline bool d_is_this_qualifier(const d_component *dc) {
  switch (dc->kind) {
  case DC_RESTRICT_THIS:
  case DC_VOLATILE_THIS:
  case DC_CONST_THIS:
  case DC_REFERENCE_THIS:
  case DC_RVALUE_REFERENCE_THIS:
    return true;
  default:
    return false;
  }
}

#endif
