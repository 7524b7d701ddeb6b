// Old-scheme types: fundamental types and their modifiers, pointers,
// references, arrays, functions and member pointers, class names, qualified
// names, back-references, templates of the kelp and ARM/HP/EDG forms and
// template values.
#include "demangle/legacy_internal.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace legacy {
namespace {

// One fundamental type: its code letter, its printed text, and the kind that fund_type returns,
// which later decides how a template value of this type is read.
struct fundamental_entry {
  char code;
  std::string_view printed;
  type_kind kind;
};

// Searched in order by fund_type and the first matching code wins; 'v' (void) is classed as
// integral like the integer types.
constexpr std::array<fundamental_entry, 11> kFundamentals{{
    {'v', "void", tk_integral},
    {'x', "long long", tk_integral},
    {'l', "long", tk_integral},
    {'i', "int", tk_integral},
    {'s', "short", tk_integral},
    {'b', "bool", tk_bool},
    {'c', "char", tk_char},
    {'w', "wchar_t", tk_char},
    {'r', "long double", tk_real},
    {'d', "double", tk_real},
    {'f', "float", tk_real},
}};

struct modifier_entry {
  char code;
  std::string_view printed;
};

// Sign and complex modifiers of fundamental types, printed after a blank.
constexpr std::array<modifier_entry, 3> kFundamentalModifiers{{
    {'U', "unsigned"},
    {'S', "signed"},
    {'J', "__complex"},
}};

// Indexed by a qualifier bit mask built from code_for_qualifier: 1 const, 2 volatile, 4
// __restrict. For example 3 gives "const volatile" and 5 gives "const __restrict".
constexpr std::array<std::string_view, 8> kQualifierTexts{{
    "",
    "const",
    "volatile",
    "const volatile",
    "__restrict",
    "const __restrict",
    "volatile __restrict",
    "const volatile __restrict",
}};

// Puts a blank only between words. For "Ui", "unsigned" goes in without a blank and "int" follows
// as "unsigned int".
void append_blank(two_ended &out) {
  if (!out.empty())
    out.append(" ");
}

// Copies a run of decimal digits and consumes it; a run of length zero leaves both the cursor and
// the output unchanged.
void append_digits(cursor &text, dstring &out) {
  while (is_digit(peek(text))) {
    out += text[0];
    skip(text);
  }
}

// "(" declarator ")" when the declarator starts with a pointer or reference,
// so that arrays and functions bind correctly.
void wrap_declarator(two_ended &decl) {
  // A pointer declarator must be wrapped before a suffix is added. "*" followed by an array
  // becomes "(*)[10]", so the type prints as "int (*)[10]" and not "int *[10]".
  if (decl.first() == '*' || decl.first() == '&') {
    decl.prepend("(");
    decl.append(")");
  }
}

// With no template argument list, any index is accepted and printed as T<n>; otherwise the index
// must be below the count. Callers reject negative indices before calling this.
bool known_template_index(const work_stuff *work, int index) {
  return !work->template_args || index < work->template_arg_count();
}

// An entry still null (a placeholder pushed by demangle_template before its argument is read)
// prints nothing.
void append_template_arg(const work_stuff *work, int index, dstring &out) {
  if (work->template_args) {
    const char *arg = (*work->template_args)[index];
    if (arg != nullptr)
      out += arg;
  } else {
    string_append_template_idx(out, index);
  }
}

// A template parameter reference: index and level, each a count with
// underscores; the level is not printed.
bool template_parm_reference(work_stuff *work, cursor &mangled, dstring &out) {
  // The index comes first, then the level, each either a single digit or "_digits_". "10" gives
  // index 1 and level 0; "_12_0" gives index 12.
  const int index = consume_count_with_underscores(mangled);
  if (index < 0 || !known_template_index(work, index) ||
      consume_count_with_underscores(mangled) < 0)
    return false;
  append_template_arg(work, index, out);
  return true;
}

// The width of a sized integer, read as hexadecimal until the first
// character that is not a hexadecimal digit.
unsigned hex_width(std::string_view digits) {
  // For example "40" gives 64 and "20" gives 32; fund_type prints these as "int64_t" and
  // "int32_t".
  std::uint64_t value = 0;
  for (const char c : digits) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    // Saturates once another digit would overflow 64 bits, so a long run of digits pins the value
    // instead of wrapping.
    value = value > (UINT64_MAX >> 4) ? UINT64_MAX : value * 16 + digit;
  }
  // Only the low bits survive the narrowing conversion to unsigned.
  return static_cast<unsigned>(value);
}

// A fundamental type with its modifiers; qualifiers go in front of what was
// read before them.
int fund_type(work_stuff *work, cursor &mangled, two_ended &result) {
  // Qualifiers, 'G' and the sign and complex modifiers may come in any order and may repeat. The
  // loop ends at the first character that is none of them.
  for (bool done = false; !done;) {
    const char c = peek(mangled);
    if (c == 'C' || c == 'V' || c == 'u') {
      // A qualifier goes in front of everything read so far. "UCi" gives "unsigned", then "const
      // unsigned", then "const unsigned int".
      if (printing_quals(work)) {
        if (!result.empty())
          result.prepend(" ");
        result.prepend(qualifier_string(code_for_qualifier(c)));
      }
      skip(mangled);
      continue;
    }
    if (c == 'G') {  // no meaning of its own, as in the modifier loop
      skip(mangled);
      continue;
    }
    done = true;
    for (const modifier_entry &modifier : kFundamentalModifiers) {
      if (modifier.code == c) {
        skip(mangled);
        append_blank(result);
        result.append(modifier.printed);
        done = false;
        break;
      }
    }
  }

  const char code = peek(mangled);
  // At the end of the text or at a '_', nothing is appended and the type counts as integral, so a
  // bare "U" prints "unsigned".
  if (code == '\0' || code == '_')
    return tk_integral;
  for (const fundamental_entry &entry : kFundamentals) {
    if (entry.code == code) {
      skip(mangled);
      append_blank(result);
      result.append(entry.printed);
      return entry.kind;
    }
  }
  // A sized integer is either "_", up to 36 hexadecimal digits and "_", or exactly the next two
  // characters. "I40" prints "int64_t" and "I_100_" prints "int256_t".
  if (code == 'I') {
    skip(mangled);
    std::string_view digits;
    if (peek(mangled) == '_') {
      skip(mangled);
      constexpr std::size_t kMostDigits = 36;
      // The closing underscore must fall within the first 37 characters, or the type fails.
      const std::size_t end = mangled.substr(0, kMostDigits + 1).find('_');
      if (end == cursor::npos)
        return tk_none;
      digits = mangled.substr(0, end);
      skip(mangled, end + 1);
    } else {
      // The two characters are taken without checking them; hex_width stops at the first one that
      // is not a hexadecimal digit.
      digits = mangled.substr(0, 2);
      skip(mangled, digits.size());
    }
    // Holds "int", at most ten decimal digits and "_t".
    char text[32];
    std::snprintf(text, sizeof text, "int%u_t", hex_width(digits));
    append_blank(result);
    result.append(text);
    return tk_integral;
  }
  // A length-prefixed class name. Its back-reference slot is registered before the name is read,
  // so it gets a lower index than any slot registered while reading; it is filled once the name is
  // known.
  if (is_digit(code)) {
    const int btype = register_Btype(work);
    dstring name;
    if (!demangle_class_name(work, mangled, name))
      return tk_none;
    remember_Btype(work, name, btype);
    append_blank(result);
    result.append(name);
    return tk_integral;
  }
  // A template class: demangle_template, called with remember set, registers its own
  // back-reference. No blank is placed in front here.
  if (code == 't') {
    dstring name;
    if (!demangle_template(work, mangled, name, nullptr, true, true))
      return tk_none;
    result.append(name);
    return tk_integral;
  }
  return tk_none;
}

// Builds the type in a two-ended buffer so that qualifiers can be put in front, then appends the
// whole to result.
int demangle_fund_type(work_stuff *work, cursor &mangled, dstring &result) {
  two_ended type;
  const int kind = fund_type(work, mangled, type);
  type.append_to(result);
  return kind;
}

// M (member function) and O (data member) pointers; the cursor is just past
// the letter.
bool member_pointer(work_stuff *work, cursor &mangled, two_ended &decl,
                    bool member) {
  // Builds "(Class" + scope + declarator + ")". "M3Foo" with declarator "*" gives "*)", then the
  // scope text from scope_string, then "Foo", then "(", printing as "(Foo::*)".
  decl.append(")");
  if (peek(mangled) != 'Q')
    decl.prepend(scope_string(work));
  const char c = peek(mangled);
  if (is_digit(c)) {
    const int n = consume_count(mangled);
    // The class name's length must fit in the remaining text.
    if (n < 0 || static_cast<std::size_t>(n) > mangled.size())
      return false;
    decl.prepend(mangled.substr(0, static_cast<std::size_t>(n)));
    skip(mangled, static_cast<std::size_t>(n));
  } else if (c == 'X' || c == 'Y') {
    dstring parm;
    do_type(work, mangled, parm);
    decl.prepend(parm);
  } else if (c == 't') {
    dstring name;
    if (!demangle_template(work, mangled, name, nullptr, true, false))
      return false;
    decl.prepend(name);
  } else if (c == 'Q') {
    // The class goes in front, followed by the scope: the declarator is
    // not empty (it holds the ")").
    dstring name;
    // The scope and the partly read name are put in front even when reading fails, before false is
    // returned.
    const bool success = demangle_qualified(work, mangled, name, false, true);
    decl.prepend(scope_string(work));
    decl.prepend(name);
    if (!success)
      return false;
  } else {
    return false;
  }
  decl.prepend("(");

  // A member function may carry one qualifier, then 'F' and its arguments, which go after the ")".
  // Both kinds must end with '_'. The qualifier is printed last, as in "(Foo::*)(int) const".
  int quals = 0;
  if (member) {
    const char q = peek(mangled);
    if (q == 'C' || q == 'V' || q == 'u') {
      quals |= code_for_qualifier(q);
      skip(mangled);
    }
    if (peek(mangled) != 'F')
      return false;
    skip(mangled);
    if (!demangle_nested_args(work, mangled, decl.back()))
      return false;
  }
  if (peek(mangled) != '_')
    return false;
  skip(mangled);
  if (printing_quals(work) && quals != 0) {
    append_blank(decl);
    decl.append(qualifier_string(quals));
  }
  return true;
}

// The forms read are: 'E' expression, 'Q'/'K' qualified name, "_m" negative count with an optional
// closing '_', "_digits_", 'm' negative count, or plain digits. "m5" gives "-5" and "_12_" gives
// "12".
bool demangle_integral_value(work_stuff *work, cursor &mangled, dstring &s) {
  const char c = peek(mangled);
  if (c == 'E')
    return demangle_expression(work, mangled, s, tk_integral);
  if (c == 'Q' || c == 'K')
    return demangle_qualified(work, mangled, s, false, true);
  int value;
  if (c == '_' && peek(mangled, 1) == 'm') {
    skip(mangled, 2);
    s += "-";
    value = consume_count(mangled);
    // The closing underscore is skipped only if a count was read before it.
    if (value >= 0 && peek(mangled) == '_')
      skip(mangled);
  } else if (c == '_') {
    value = consume_count_with_underscores(mangled);
  } else if (c == 'm') {
    skip(mangled);
    s += "-";
    value = consume_count(mangled);
  } else {
    value = consume_count(mangled);
  }
  if (value < 0)
    return false;
  // Sixteen bytes fit any int in decimal, sign included.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  s += text;
  return true;
}

// Called only when the current character is 'U' or 'S'. 'N' means negative digits, 'P' positive
// digits and 'M' the smallest int. "UP42" gives "42U" and "SN7" gives "-7".
bool hp_template_const_value(cursor &mangled, dstring &arg) {
  const bool is_unsigned = mangled[0] == 'U';
  skip(mangled);
  switch (peek(mangled)) {
  case 'N':
    arg += "-";
    [[fallthrough]];
  case 'P':
    skip(mangled);
    if (!is_digit(peek(mangled)))
      return false;
    append_digits(mangled, arg);
    break;
  case 'M':
    arg += "-2147483648";
    skip(mangled);
    break;
  default:
    return false;
  }
  if (is_unsigned)
    arg += "U";
  return true;
}

// 'A', a positive length, then a name of that length, printed as its address. A length of zero is
// rejected.
bool hp_template_literal(work_stuff *work, cursor &mangled, dstring &arg) {
  skip(mangled);  // the 'A'
  const int n = consume_count(mangled);
  if (n <= 0 || static_cast<std::size_t>(n) > mangled.size())
    return false;
  arg += "&";
  append_embedded_name(work, mangled.substr(0, static_cast<std::size_t>(n)),
                       arg);
  skip(mangled, static_cast<std::size_t>(n));
  return true;
}

// HP templates: the name is followed by X and the template arguments.
void hp_template(work_stuff *work, cursor &mangled, std::size_t n,
                 dstring &declp) {
  // The character at n is the 'X' checked by the caller, so n + 1 characters are skipped.
  std::string_view name = mangled.substr(0, n);
  if (const std::size_t open = name.find('<'); open != std::string_view::npos)
    name = name.substr(0, open);  // pseudo-arguments of a specialisation
  declp.append(name);
  skip(mangled, n + 1);
  // A value of -1 means not yet set; only the first template records where its "<" falls in declp.
  if (work->template_args_at == -1)
    work->template_args_at = static_cast<int>(declp.size());
  // DEM_PARAMS is added while the arguments are read. The loop has no early return, so the old
  // options are always restored.
  const int hold_options = work->options;
  work->options |= DEM_PARAMS;
  declp += "<";
  // Arguments are read until an unknown code, a failed argument, the end of the text or a '_',
  // with commas in between. The closing ">" is added even after a failure.
  for (;;) {
    dstring arg;
    bool complete;
    switch (peek(mangled)) {
    case 'T':
      skip(mangled);
      complete = do_type(work, mangled, arg) != tk_none;
      break;
    case 'U':
    case 'S':
      complete = hp_template_const_value(mangled, arg);
      break;
    case 'A':
      complete = hp_template_literal(work, mangled, arg);
      break;
    default:
      complete = false;
      break;
    }
    if (!complete)
      break;
    declp += arg;
    if (mangled.empty() || mangled[0] == '_')
      break;
    declp += ",";
  }
  declp += ">";
  if (peek(mangled) == '_')
    skip(mangled);
  work->options = hold_options;
}

// Looks for a parameterised-type anchor in the name of n characters; on
// success sets args_at to the start of the argument text.
bool anchor_fits(cursor whole, std::size_t at, std::size_t anchor_length,
                 std::size_t n, std::size_t *args_at) {
  // After the anchor there must be a count, then '_', with the count reaching exactly to n. With
  // "A__pt__3_ab" and n = 11: the anchor is at 1, the count 3 is read, the '_' is at 8, 8 + 3 =
  // 11, so args_at = 9 and the arguments are "ab".
  cursor after = whole.substr(at + anchor_length);
  const int length = consume_count(after);
  if (length <= 0)
    return false;
  const auto underscore = static_cast<std::size_t>(after.data() - whole.data());
  if (underscore + static_cast<std::size_t>(length) != n || peek(after) != '_')
    return false;
  *args_at = underscore + 1;
  return true;
}

// The first occurrence of an anchor in the rest of the text decides.  Only
// an anchor that starts within the name can fit, so the name is searched;
// beyond it, all that matters is whether the anchor occurs at all.
bool find_arm_template(const work_stuff *work, cursor whole, std::size_t n,
                       std::size_t *anchor, std::size_t *args_at) {
  // The window lets a form start at any character of the name and still be found whole; each
  // search is charged n units of work.
  const auto find_in_name = [&](std::string_view form) {
    charge_scan(n);
    return whole.substr(0, n + form.size() - 1).find(form);
  };
  // The ARM and HP styles know only the "__pt__" anchor.
  if (has_style(work, DEM_ARM | DEM_HP)) {
    *anchor = find_in_name("__pt__");
    if (*anchor != cursor::npos && anchor_fits(whole, *anchor, 6, n, args_at))
      return true;
  }
  // The forms are tried in order. The first one found inside the name decides, fitting or failing.
  // A form that first occurs only past the name ends the search with false; if it is absent
  // altogether, the next form is tried.
  if (has_style(work, DEM_AUTO | DEM_EDG)) {
    for (const std::string_view form : {"__tm__", "__ps__", "__pt__", "__S"}) {
      *anchor = find_in_name(form);
      if (*anchor != cursor::npos)
        return anchor_fits(whole, *anchor, form.size(), n, args_at);
      if (occurs_from(whole.substr(n), form))
        return false;  // it first occurs after the name
    }
  }
  return false;
}

// Reads the arguments of an ARM or EDG parameterised type.  Returns false
// when an argument made no progress: the caller then leaves the cursor.
bool arm_template_args(work_stuff *work, cursor args, dstring &declp) {
  // Each argument is "X" type "L" literal (printed as "(type)literal"), "L" literal, or a type,
  // and each is followed by a comma.
  while (!args.empty()) {
    dstring arg;
    bool complete = true;
    switch (args[0]) {
    case 'X': {
      skip(args);
      dstring type;
      if (do_type(work, args, type) == tk_none) {
        complete = false;
        break;
      }
      arg += "(";
      arg += type;
      arg += ")";
      if (peek(args) != 'L') {
        complete = false;
        break;
      }
      skip(args);
      complete = snarf_numeric_literal(args, arg);
      break;
    }
    case 'L':
      skip(args);
      complete = snarf_numeric_literal(args, arg);
      break;
    default: {
      const char *before = args.data();
      if (do_type(work, args, arg) == tk_none) {
        complete = false;
        break;
      }
      // A type that consumed nothing would loop forever, so reading stops here without closing the
      // list.
      if (args.data() == before)
        return false;
    }
    }
    if (!complete)
      break;
    declp += arg;
    declp += ",";
  }
  // The trailing comma is dropped only when all of the argument text was consumed.
  if (args.empty() && !declp.empty() && declp.back() == ',')
    declp.pop_back();
  declp += ">";
  return true;
}

}  // namespace

// Masking to three bits keeps every int within the eight texts.
const char *qualifier_string(int quals) {
  return kQualifierTexts[static_cast<std::size_t>(quals & 7)].data();
}

// The bits combine with "|". Any other letter gives 0, which prints as the empty text.
int code_for_qualifier(char c) {
  switch (c) {
  case 'C':
    return 1;
  case 'V':
    return 2;
  case 'u':
    return 4;
  default:
    return 0;
  }
}

// For example, index 3 gives "T3".
void string_append_template_idx(dstring &out, int index) {
  char text[16];
  std::snprintf(text, sizeof text, "T%d", index);
  out += text;
}

// The name is copied so the demangler gets a NUL-terminated string. Its result is freed after
// appending; if it fails or the work is spent, the raw mangled text is appended instead.
void append_embedded_name(const work_stuff *work, std::string_view name,
                          dstring &out) {
  // Each try of an embedded name counts at least its length; once the work
  // for the whole name is spent the name is not tried (the whole fails).
  charge_work(name.size());
  const dstring copy(name);
  char *demangled =
      out_of_work() ? nullptr : cplus_demangle(copy.c_str(), work->options);
  if (demangled != nullptr) {
    const std::string_view text(demangled);
    charge_copy(text.size());
    out.append(text);
    std::free(demangled);
  } else {
    out.append(name);
  }
}

// Runs in two phases. Prefix codes build the declarator in decl, then one base type goes into
// result, then " " and the declarator follow. The kind comes from the first pointer or reference
// prefix, else from a fundamental base type.
int do_type(work_stuff *work, cursor &mangled, dstring &result) {
  result.clear();
  // The guard charges entry work and counts nesting; beyond the limit the type fails.
  nesting_guard guard;
  if (!guard)
    return tk_none;

  // "PT1" with arg_types[1] = "i" gives decl "*", then reading switches into "i", producing "int
  // *".
  cursor text = mangled;
  bool switched = false;  // reading continues in a remembered type
  two_ended decl;         // what is printed after the base type
  int kind = tk_none;
  bool success = true;

  for (bool done = false; success && !done;) {
    const char c = peek(text);
    switch (c) {
    case 'P':
    case 'p':
      skip(text);
      if (!has_style(work, DEM_JAVA))
        decl.prepend("*");
      // Only the first prefix sets the kind, so "RPi" is a reference.
      if (kind == tk_none)
        kind = tk_pointer;
      break;
    case 'R':
      skip(text);
      decl.prepend("&");
      if (kind == tk_none)
        kind = tk_reference;
      break;
    case 'A':
      skip(text);
      // "A10_i" gives "int [10]"; after a pointer the declarator is wrapped first, giving "int
      // (*)[10]".
      wrap_declarator(decl);
      decl.append("[");
      // An empty dimension, as in "A_i", prints "[]".
      if (peek(text) != '_')
        success =
            demangle_template_value_parm(work, text, decl.back(), tk_integral);
      if (peek(text) == '_')
        skip(text);
      decl.append("]");
      break;
    case 'T': {
      skip(text);
      int index;
      if (!get_count(text, &index) || index >= work->arg_types.count()) {
        success = false;
        break;
      }
      // The caller's cursor is moved just past the first "T" reference. Later reading takes place
      // inside remembered text, which must never leak into mangled.
      if (!switched) {
        mangled = text;
        switched = true;
      }
      text = cursor(list_entry(work->arg_types, index));
      break;
    }
    case 'F':
      skip(text);
      wrap_declarator(decl);
      // The argument list follows the wrapped declarator and must be followed by '_' or by the end
      // of the text.
      if (!demangle_nested_args(work, text, decl.back()) ||
          (peek(text) != '_' && !text.empty())) {
        success = false;
        break;
      }
      if (peek(text) == '_')
        skip(text);
      break;
    case 'M':
    case 'O':
      skip(text);
      success = member_pointer(work, text, decl, c == 'M');
      break;
    case 'G':
      skip(text);
      break;
    case 'C':
    case 'V':
    case 'u':
      if (printing_quals(work)) {
        if (!decl.empty())
          decl.prepend(" ");
        decl.prepend(qualifier_string(code_for_qualifier(c)));
      }
      skip(text);
      break;
    default:
      done = true;
      break;
    }
  }

  if (success) {
    switch (peek(text)) {
    case 'Q':
    case 'K':
      success = demangle_qualified(work, text, result, false, true);
      break;
    case 'B': {
      skip(text);
      int index;
      // A slot that is registered but not yet filled prints as the empty text.
      if (!get_count(text, &index) || index >= work->back_types.count())
        success = false;
      else
        result += list_entry(work->back_types, index);
      break;
    }
    case 'X':
    case 'Y':
      skip(text);
      success = template_parm_reference(work, text, result);
      break;
    default: {
      const int fundamental = demangle_fund_type(work, text, result);
      if (fundamental == tk_none)
        success = false;
      else if (kind == tk_none)
        kind = fundamental;
    }
    }
  }

  // When the reading switched, text points into a remembered string, so mangled keeps the position
  // set at the switch.
  if (!switched)
    mangled = text;
  if (success && !decl.empty()) {
    result += " ";
    decl.append_to(result);
  }
  // The output charge counts the length plus one against the limit for the whole name; going over
  // fails the type and clears its text.
  if (!success || !charge_output(result.size())) {
    result.clear();
    return tk_none;
  }
  // The kind is still unset only for qualified names, back-references and template parameters,
  // which report integral.
  return kind == tk_none ? tk_integral : kind;
}

// "3Foo" gives n = 3; the template reader then checks for template forms and skips the n
// characters.
bool demangle_class_name(work_stuff *work, cursor &mangled, dstring &declp) {
  const int n = consume_count(mangled);
  if (n < 0 || static_cast<std::size_t>(n) > mangled.size())
    return false;
  demangle_arm_hp_template(work, mangled, static_cast<std::size_t>(n), declp);
  return true;
}

// Reads either 'K' (a remembered class name) or 'Q' and a component count. The back-reference slot
// is registered first, each growing prefix is remembered as a class name, and the whole is
// appended or put in front of result.
bool demangle_qualified(work_stuff *work, cursor &mangled, dstring &result,
                        bool isfuncname, bool append) {
  nesting_guard guard;
  if (!guard)
    return false;
  const int btype = register_Btype(work);
  // The name is repeated as a constructor or destructor name only when bit 1 of the matching state
  // is set. "Q23Foo3Bar" would then end with "Bar" again, with "~" for a destructor.
  isfuncname = isfuncname && ((work->ctor_state & 1) || (work->dtor_state & 1));

  dstring temp;       // the qualified name
  dstring last_name;  // its last component
  int qualifiers = 0;
  if (peek(mangled) == 'K') {
    skip(mangled);
    const int index = consume_count_with_underscores(mangled);
    if (index < 0 || index >= work->class_names.count())
      return false;
    temp = list_entry(work->class_names, index);
  } else if (peek(mangled) == 'Q') {
    // The count is one digit 1-9 with an optional '_' after it, or "_digits_" as in "Q_12_".
    const char count = peek(mangled, 1);
    if (count >= '1' && count <= '9') {
      qualifiers = count - '0';
      skip(mangled, 2);
      if (peek(mangled) == '_')
        skip(mangled);
    } else if (count == '_') {
      skip(mangled);
      qualifiers = consume_count_with_underscores(mangled);
      if (qualifiers < 0)
        return false;
    } else {
      return false;
    }
    // Every component takes at least one character.
    if (static_cast<std::size_t>(qualifiers) > mangled.size())
      return false;
  } else {
    return false;
  }

  bool success = true;
  while (qualifiers-- > 0) {
    bool remember_K = true;
    last_name.clear();
    // Each component may be preceded by a '_', which is skipped.
    if (peek(mangled) == '_')
      skip(mangled);
    if (peek(mangled) == 't') {
      success = demangle_template(work, mangled, temp, &last_name, true, false);
    } else if (peek(mangled) == 'K') {
      skip(mangled);
      const int index = consume_count_with_underscores(mangled);
      success = index >= 0 && index < work->class_names.count();
      if (success)
        temp += list_entry(work->class_names, index);
      // A component taken from the class names is already remembered, so it is not pushed again.
      remember_K = false;
    } else if (has_style(work, DEM_EDG)) {
      const int n = consume_count(mangled);
      success = n >= 0 && static_cast<std::size_t>(n) <= mangled.size();
      if (success) {
        append_embedded_name(
            work, mangled.substr(0, static_cast<std::size_t>(n)), temp);
        skip(mangled, static_cast<std::size_t>(n));
      }
    } else {
      success = do_type(work, mangled, last_name) != tk_none;
      if (success)
        temp += last_name;
    }
    if (!success)
      break;
    // After "Foo" and then "Bar", the pushed texts are "Foo" and then "Foo" + scope + "Bar".
    if (remember_K) {
      remember_Ktype(work, temp);
      if (!charge_output(temp.size())) {
        success = false;
        break;
      }
    }
    if (qualifiers > 0)
      temp.append(scope_string(work));
  }

  // The slot is filled even after a failure, with whatever text was read.
  remember_Btype(work, temp, btype);
  if (isfuncname) {
    temp.append(scope_string(work));
    if (work->dtor_state & 1)
      temp += "~";
    temp += last_name;
  }
  if (append) {
    result += temp;
  } else {
    if (!result.empty())
      temp.append(scope_string(work));
    // When prepending, a scope separator goes between the new text and a non-empty result.
    prepend(result, temp);
  }
  return success;
}

// For a type, the name (or a 'z' template parameter reference) is read, then the argument count
// and the arguments. Otherwise a fresh argument list of null placeholders records each argument's
// text, for later X/Y references. A Java "JArray" prints as element type followed by "[]".
bool demangle_template(work_stuff *work, cursor &mangled, dstring &tname,
                       dstring *trawname, bool is_type, bool remember) {
  nesting_guard guard;
  if (!guard)
    return false;
  skip(mangled);  // the 't' (or 'H')
  bool is_java_array = false;

  if (is_type) {
    if (peek(mangled) == 'z') {
      // 'z' and the character after it are skipped, then the index and level are read.
      skip(mangled, 2);
      const int index = consume_count_with_underscores(mangled);
      if (index < 0 || !known_template_index(work, index) ||
          consume_count_with_underscores(mangled) < 0)
        return false;
      append_template_arg(work, index, tname);
      if (trawname != nullptr)
        append_template_arg(work, index, *trawname);
    } else {
      const int length = consume_count(mangled);
      if (length <= 0 || static_cast<std::size_t>(length) > mangled.size())
        return false;
      const cursor name = mangled.substr(0, static_cast<std::size_t>(length));
      is_java_array =
          has_style(work, DEM_JAVA) && mangled.starts_with("JArray1Z");
      if (!is_java_array)
        tname.append(name);
      if (trawname != nullptr)
        trawname->append(name);
      skip(mangled, name.size());
    }
  }
  if (!is_java_array)
    tname += "<";

  int count;
  if (!get_count(mangled, &count))
    return false;
  // Every parameter takes at least one character.
  if (static_cast<std::size_t>(count) > mangled.size())
    return false;
  if (!is_type) {
    // emplace replaces any argument list left by an earlier template.
    string_list &args = work->template_args.emplace();
    for (int i = 0; i < count; ++i)
      args.push(nullptr);
  }

  bool success = false;
  for (int i = 0; i < count; ++i) {
    if (i > 0)
      tname += ", ";
    const char c = peek(mangled);
    if (c == 'Z') {
      skip(mangled);
      dstring type;
      success = do_type(work, mangled, type) != tk_none;
      if (!success)
        break;
      tname += type;
      if (!is_type)
        work->template_args->set(i, owned_copy(type));
    } else if (c == 'z') {
      skip(mangled);
      success = demangle_template_template_parm(work, mangled, tname);
      if (!success)
        break;
      const int length = consume_count(mangled);
      if (length > 0 && static_cast<std::size_t>(length) <= mangled.size()) {
        const cursor name = mangled.substr(0, static_cast<std::size_t>(length));
        tname += " ";
        tname.append(name);
        if (!is_type)
          work->template_args->set(i, owned_copy(name));
        skip(mangled, name.size());
      }
    } else {
      dstring type;
      const int kind = do_type(work, mangled, type);
      success = kind != tk_none;
      if (!success)
        break;
      if (is_type) {
        success = demangle_template_value_parm(work, mangled, tname, kind);
      } else {
        dstring value;
        success = demangle_template_value_parm(work, mangled, value, kind);
        if (success) {
          work->template_args->set(i, owned_copy(value));
          tname += value;
        }
      }
      if (!success)
        break;
    }
  }

  if (is_java_array) {
    tname += "[]";
  } else {
    // A blank keeps nested closers apart, as in "Foo<Bar<int> >".
    if (!tname.empty() && tname.back() == '>')
      tname += " ";
    tname += ">";
  }
  // The whole template text, closing ">" included, becomes a new back-reference entry.
  if (is_type && remember) {
    const int btype = register_Btype(work);
    remember_Btype(work, tname, btype);
  }
  return success;
}

// How the value is read depends on the kind of the parameter's type as returned by do_type; a 'Y'
// reference is resolved whatever that kind is.
bool demangle_template_value_parm(work_stuff *work, cursor &mangled,
                                  dstring &s, int kind) {
  nesting_guard guard;
  if (!guard)
    return false;
  if (peek(mangled) == 'Y') {
    skip(mangled);
    return template_parm_reference(work, mangled, s);
  }
  switch (kind) {
  case tk_integral:
    return demangle_integral_value(work, mangled, s);
  case tk_char: {
    if (peek(mangled) == 'm') {
      s += "-";
      skip(mangled);
    }
    s += "'";
    // The character's code is read as a decimal count and its low eight bits are printed, so "97"
    // gives 'a'. A zero or missing count fails.
    const int value = consume_count(mangled);
    if (value <= 0)
      return false;
    const char c = static_cast<char>(value & 0xff);
    if (c != '\0')
      s += c;
    s += "'";
    return true;
  }
  case tk_bool: {
    // Only 0 and 1 are accepted; missing digits give -1 and fail.
    const int value = consume_count(mangled);
    if (value == 0)
      s += "false";
    else if (value == 1)
      s += "true";
    else
      return false;
    return true;
  }
  // The digits, optional fraction and exponent are copied as they stand; this path succeeds even
  // when no digits are present.
  case tk_real:
    if (peek(mangled) == 'E')
      return demangle_expression(work, mangled, s, kind);
    if (peek(mangled) == 'm') {
      s += "-";
      skip(mangled);
    }
    append_digits(mangled, s);
    if (peek(mangled) == '.') {
      s += ".";
      skip(mangled);
      append_digits(mangled, s);
    }
    if (peek(mangled) == 'e') {
      s += "e";
      skip(mangled);
      append_digits(mangled, s);
    }
    return true;
  case tk_pointer:
  case tk_reference: {
    if (peek(mangled) == 'Q')
      return demangle_qualified(work, mangled, s, false, true);
    // A length of 0 prints "0". Otherwise the embedded name is printed, with "&" in front for a
    // pointer only.
    const int length = consume_count(mangled);
    if (length < 0 || static_cast<std::size_t>(length) > mangled.size())
      return false;
    if (length == 0) {
      s += "0";
      return true;
    }
    if (kind == tk_pointer)
      s += "&";
    append_embedded_name(work, mangled.substr(0, static_cast<std::size_t>(length)),
                         s);
    skip(mangled, static_cast<std::size_t>(length));
    return true;
  }
  default:
    return false;
  }
}

// Reads "E" operand, then operator and operand pairs, until "W". "E1pl2W" gives "(1 + 2)".
// Operators are matched by prefix in table order, so the first listed code that begins the text
// wins.
bool demangle_expression(work_stuff *work, cursor &mangled, dstring &s,
                         int kind) {
  nesting_guard guard;
  if (!guard)
    return false;
  s += "(";
  skip(mangled);  // the 'E'
  bool need_operator = false;
  while (peek(mangled) != 'W') {
    // Reaching the end of the text before 'W' fails the expression, so the loop cannot run
    // forever.
    if (mangled.empty())
      return false;
    if (need_operator) {
      const operator_entry *entry = find_operator_prefix(mangled);
      if (entry == nullptr)
        return false;
      s += " ";
      s.append(entry->printed);
      s += " ";
      skip(mangled, entry->code.size());
    }
    need_operator = true;
    if (!demangle_template_value_parm(work, mangled, s, kind))
      return false;
  }
  s += ")";
  skip(mangled);
  return true;
}

// Prints "template <" parameters "> class": 'Z' prints "class", 'z' nests, anything else is a
// type. An unreadable count gives "template <> class" and still succeeds.
bool demangle_template_template_parm(work_stuff *work, cursor &mangled,
                                     dstring &tname) {
  nesting_guard guard;
  if (!guard)
    return false;
  tname += "template <";
  bool success = true;
  int count;
  if (get_count(mangled, &count)) {
    for (int i = 0; i < count; ++i) {
      if (i > 0)
        tname += ", ";
      const char c = peek(mangled);
      if (c == 'Z') {
        skip(mangled);
        tname += "class";
      } else if (c == 'z') {
        skip(mangled);
        success = demangle_template_template_parm(work, mangled, tname);
        if (!success)
          break;
      } else {
        dstring type;
        success = do_type(work, mangled, type) != tk_none;
        if (!success)
          break;
        tname += type;
      }
    }
  }
  // tname is never empty here, since "template <" was appended above.
  if (tname.back() == '>')
    tname += " ";
  tname += "> class";
  return success;
}

// An optional sign ('+' is dropped), then at least one digit.
bool snarf_numeric_literal(cursor &args, dstring &arg) {
  if (peek(args) == '-') {
    arg += "-";
    skip(args);
  } else if (peek(args) == '+') {
    skip(args);
  }
  if (!is_digit(peek(args)))
    return false;
  append_digits(args, arg);
  return true;
}

// A name of n characters followed by 'X' in the HP style is an HP template. A fitting anchor gives
// prefix plus "<arguments>"; an anonymous namespace prints "{anonymous}"; anything else prints
// verbatim.
void demangle_arm_hp_template(work_stuff *work, cursor &mangled,
                              std::size_t n, dstring &declp) {
  if (has_style(work, DEM_HP) && peek(mangled, n) == 'X') {
    hp_template(work, mangled, n, declp);
    return;
  }
  std::size_t anchor = 0;
  std::size_t args_at = 0;
  const std::string_view name = mangled.substr(0, n);
  if (find_arm_template(work, mangled, n, &anchor, &args_at)) {
    declp.append(mangled.substr(0, anchor));
    if (work->template_args_at == -1)
      work->template_args_at = static_cast<int>(declp.size());
    const int hold_options = work->options;
    work->options |= DEM_PARAMS;
    declp += "<";
    // The argument text runs from args_at up to the end of the name.
    const bool progressed =
        arm_template_args(work, mangled.substr(args_at, n - args_at), declp);
    work->options = hold_options;
    // When no progress was made the cursor is left unmoved, even though "<" and any arguments
    // already read remain in declp.
    if (!progressed)
      return;
  } else if (is_anonymous_namespace(name)) {
    declp += "{anonymous}";
  } else {
    // A plain name with the position still unset records position 0.
    if (work->template_args_at == -1)
      work->template_args_at = 0;
    declp.append(name);
  }
  skip(mangled, n);
}

}  // namespace legacy
