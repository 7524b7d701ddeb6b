// Shared pieces of the old-scheme demangler: output strings, the cursor
// helpers, style tests, count readers, the remembered-type tables and the
// routines the name and type readers call in each other.
#ifndef DEMANGLE_LEGACY_INTERNAL_H
#define DEMANGLE_LEGACY_INTERNAL_H

#include "demangle/demangle.h"
#include "demangle/legacy.h"
#include "support/xmalloc.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace legacy {

using dstring =
    std::basic_string<char, std::char_traits<char>, checked_allocator<char>>;

// The cursor is the unread rest of a mangled text; peek never reads past it.
using cursor = std::string_view;

inline char peek(cursor text, std::size_t at = 0) {
  return at < text.size() ? text[at] : '\0';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// The marker characters; a marker test never matches the end of the text.
inline bool is_marker(char c) { return c == '$' || c == '.'; }
// "_GLOBAL_" marker "N" marker: the name of an anonymous namespace.
inline bool is_anonymous_namespace(std::string_view name) {
  return name.size() > 10 && name.starts_with("_GLOBAL_") &&
         is_marker(name[8]) && name[9] == 'N' && name[10] == name[8];
}
// The work left for the name being demangled, in units of about one
// character read (copies count one unit per sixteen bytes).  It is set when
// the outermost demangling of a name starts, from the name's length, so that
// the work per name stays linear in its length; retries of "__" separators,
// back-references and nested names all draw on it.  Once it is spent every
// reader fails and the name is not demangled.  Outside a demangling it is
// effectively unlimited.
inline long long work_left = LLONG_MAX / 2;
inline void charge_work(std::size_t units) {
  work_left -= static_cast<long long>(units);
}
inline void charge_copy(std::size_t bytes) { charge_work(bytes / 16 + 1); }
// Searching text for a string costs more than copying it.
inline void charge_scan(std::size_t bytes) { charge_work(bytes / 4 + 1); }
// Text printed by the Itanium-ABI demangler costs more than a copy.
inline void charge_printed(std::size_t bytes) { charge_work(bytes / 4); }
inline bool out_of_work() { return work_left < 0; }

inline void skip(cursor &text, std::size_t count = 1) {
  count = count < text.size() ? count : text.size();
  charge_work(count);
  text.remove_prefix(count);
}
inline void prepend(dstring &out, std::string_view text) {
  charge_copy(out.size() + text.size());
  out.insert(0, text.data(), text.size());
}

// A string built at both ends without moving what it holds: text put in
// front is kept reversed in its own buffer.
class two_ended {
public:
  void prepend(std::string_view text) {
    front_reversed_.append(text.rbegin(), text.rend());
  }
  void append(std::string_view text) { back_.append(text); }
  // The end that grows by appending, for routines that only append.
  dstring &back() { return back_; }
  bool empty() const { return front_reversed_.empty() && back_.empty(); }
  char first() const {
    return !front_reversed_.empty() ? front_reversed_.back()
                                    : back_.empty() ? '\0' : back_[0];
  }
  // Appends the whole text to out.
  void append_to(dstring &out) const {
    out.append(front_reversed_.rbegin(), front_reversed_.rend());
    out.append(back_);
  }

private:
  dstring front_reversed_;
  dstring back_;
};

inline bool has_style(const work_stuff *work, int bits) {
  return (work->options & bits) != 0;
}
inline bool kelp_or_auto(const work_stuff *work) {
  return has_style(work, DEM_KELP | DEM_AUTO);
}
inline bool arm_family(const work_stuff *work) {
  return has_style(work, DEM_LUCID | DEM_ARM | DEM_HP | DEM_EDG);
}
inline bool printing_params(const work_stuff *work) {
  return has_style(work, DEM_PARAMS);
}
inline bool printing_quals(const work_stuff *work) {
  return has_style(work, DEM_ANSI);
}
inline std::string_view scope_string(const work_stuff *work) {
  return has_style(work, DEM_JAVA) ? "." : "::";
}

// A NUL-terminated copy from the checked allocator.
char *copy_text(std::string_view text);
inline owned_text owned_copy(std::string_view text) {
  return owned_text(copy_text(text));
}

// Count readers; -1 (or false) means no count.
int consume_count(cursor &text);
int consume_count_with_underscores(cursor &text);
bool get_count(cursor &text, int *count);

// Remembered-type tables.
void remember_type(work_stuff *work, std::string_view text);
void remember_Ktype(work_stuff *work, std::string_view text);
int register_Btype(work_stuff *work);
void remember_Btype(work_stuff *work, std::string_view text, int index);
void forget_types(work_stuff *work);
const char *list_entry(const string_list &list, int index);  // "" for null

// Operator table, shared by operator names and template expressions.
struct operator_entry {
  std::string_view code;
  std::string_view printed;
};
const operator_entry *find_operator(std::string_view code);
const operator_entry *find_operator_prefix(std::string_view text);

// Guards against runaway input: nesting of the recursive readers and the
// total amount of text produced while demangling one name (nested calls of
// the dispatcher included).  A reader that trips either fails.
class nesting_guard {
public:
  nesting_guard();
  ~nesting_guard();
  nesting_guard(const nesting_guard &) = delete;
  nesting_guard &operator=(const nesting_guard &) = delete;
  explicit operator bool() const { return within_limit_; }

private:
  bool within_limit_;
};
bool charge_output(std::size_t length);
// Marks the start and end of the demangling of one name; the outermost
// start sets the limits from the name.
void enter_demangling(std::string_view name);
void leave_demangling();

// Whether text occurs in the mangled text from at to the end of the
// buffer that at lies in; for the outermost name this is answered without
// scanning again.
bool occurs_from(cursor from, std::string_view text);

// Type kinds reported by do_type.
enum type_kind { tk_none = 0, tk_pointer, tk_reference, tk_integral, tk_bool,
                 tk_char, tk_real };

// Names and argument lists.
bool demangle_signature(work_stuff *work, cursor &mangled, dstring &declp);
bool demangle_args(work_stuff *work, cursor &mangled, dstring &declp);
bool demangle_nested_args(work_stuff *work, cursor &mangled, dstring &declp);
bool do_arg(work_stuff *work, cursor &mangled, dstring &result);

// Types, qualified names and templates.
int do_type(work_stuff *work, cursor &mangled, dstring &result);
bool demangle_class_name(work_stuff *work, cursor &mangled, dstring &declp);
bool demangle_qualified(work_stuff *work, cursor &mangled, dstring &result,
                        bool isfuncname, bool append);
bool demangle_template(work_stuff *work, cursor &mangled, dstring &tname,
                       dstring *trawname, bool is_type, bool remember);
bool demangle_template_value_parm(work_stuff *work, cursor &mangled,
                                  dstring &s, int kind);
bool demangle_template_template_parm(work_stuff *work, cursor &mangled,
                                     dstring &tname);
bool demangle_expression(work_stuff *work, cursor &mangled, dstring &s,
                         int kind);
void demangle_arm_hp_template(work_stuff *work, cursor &mangled,
                              std::size_t n, dstring &declp);
bool snarf_numeric_literal(cursor &args, dstring &arg);
void string_append_template_idx(dstring &out, int index);
const char *qualifier_string(int quals);
int code_for_qualifier(char c);

// Demangles a length-prefixed embedded name through the dispatcher; appends
// the result, or the raw text when nothing accepts it.
void append_embedded_name(const work_stuff *work, std::string_view name,
                          dstring &out);

}  // namespace legacy

#endif
