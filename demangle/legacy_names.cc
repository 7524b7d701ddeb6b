// Old-scheme names: the entry, the prefix analysis, the special names of the
// kelp scheme, the choice of the "__" separator, function and operator
// names, the type-part state machine and argument lists.
#include "demangle/legacy_internal.h"

#include <algorithm>
#include <cstdio>

namespace legacy {
namespace {

// Followed by a marker, a kind letter and the same marker again. demangle_prefix reads the kind at
// index 9, so "_GLOBAL_$I$" leaves the keyed name after 11 characters.
constexpr std::string_view kGlobalPrefix = "_GLOBAL_";

// Returns the index of the first '$' or '.', or npos. Each search is charged for the characters it
// examines, so repeated searches draw on the work of the name.
std::size_t find_marker(cursor text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (is_marker(text[i])) {
      charge_scan(i);
      return i;
    }
  charge_scan(text.size());
  return cursor::npos;
}

// Virtual tables of the ARM family: "__vtbl__" and length-prefixed names.
bool arm_special(cursor &mangled, dstring &declp) {
  constexpr std::string_view kVtbl = "__vtbl__";
  if (!mangled.starts_with(kVtbl))
    return false;
  // A first pass over a copy checks that the rest consists of length-prefixed parts, each
  // optionally followed by "__". A count that overruns the text fails before the cursor or the
  // output changes.
  cursor check = mangled.substr(kVtbl.size());
  while (!check.empty()) {
    const int n = consume_count(check);
    if (n < 0 || static_cast<std::size_t>(n) > check.size())
      return false;
    skip(check, static_cast<std::size_t>(n));
    if (check.starts_with("__"))
      skip(check, 2);
  }
  skip(mangled, kVtbl.size());
  // The parts are prepended, so they come out last first. "__vtbl__3Foo__3Bar" gives "Foo", then
  // "::Foo", then "Bar::Foo", and finally "Bar::Foo virtual table".
  while (!mangled.empty()) {
    // The first pass guarantees a valid count here.
    const auto n = static_cast<std::size_t>(consume_count(mangled));
    prepend(declp, mangled.substr(0, n));
    skip(mangled, n);
    if (mangled.starts_with("__")) {
      prepend(declp, "::");
      skip(mangled, 2);
    }
  }
  declp += " virtual table";
  return true;
}

// "_vt$..." and "__vt_...": a virtual table of the kelp scheme.
bool kelp_virtual_table(work_stuff *work, cursor &mangled, dstring &declp) {
  // Where the next marker is, found again only once the cursor passes it.
  const char *next_marker = nullptr;
  // Searches again only when no marker is cached or when the cursor has moved past the cached one,
  // so text between distant markers is not scanned twice. npos means no marker remains.
  const auto marker_ahead = [&]() -> std::size_t {
    if (next_marker == nullptr || next_marker < mangled.data()) {
      const std::size_t at = find_marker(mangled);
      next_marker = at == cursor::npos ? mangled.data() + mangled.size()
                                       : mangled.data() + at;
    }
    if (next_marker == mangled.data() + mangled.size())
      return cursor::npos;
    return static_cast<std::size_t>(next_marker - mangled.data());
  };
  // Each pass reads one part, which must then end at a marker or at the end of the text.
  // "3Foo$3Bar" appends "Foo", turns the '$' into the scope string and appends "Bar", giving
  // "Foo::Bar virtual table".
  while (!mangled.empty()) {
    const char c = mangled[0];
    bool success = true;
    if (c == 'Q' || c == 'K') {
      success = demangle_qualified(work, mangled, declp, false, true);
    } else if (c == 't') {
      success = demangle_template(work, mangled, declp, nullptr, true, true);
    } else if (is_digit(c)) {
      const int n = consume_count(mangled);
      if (n >= 0 && static_cast<std::size_t>(n) <= mangled.size()) {
        declp.append(mangled.substr(0, static_cast<std::size_t>(n)));
        skip(mangled, static_cast<std::size_t>(n));
      }
    } else {
      // A plain part runs up to the next marker, or to the end when no marker is left; npos is
      // clamped to the size.
      const std::size_t n = std::min(marker_ahead(), mangled.size());
      declp.append(mangled.substr(0, n));
      skip(mangled, n);
    }
    if (!success)
      return false;
    const std::size_t marker = marker_ahead();
    if (marker == cursor::npos)
      continue;
    // A part that stops short of the next marker leaves text that fits no part, so the whole name
    // fails.
    if (marker != 0)
      return false;
    declp.append(scope_string(work));
    skip(mangled);
  }
  declp += " virtual table";
  return true;
}

// "_3Foo$bar": a static data member.
bool kelp_static_member(work_stuff *work, cursor &mangled, dstring &declp) {
  skip(mangled);  // the '_'
  // The marker is located before the class part is read. After reading, the cursor must stand
  // exactly on it.
  std::size_t marker_at = find_marker(mangled);
  const char *marker = marker_at == cursor::npos ? nullptr
                                                  : mangled.data() + marker_at;
  bool success = true;
  // The caller has checked that a digit, 'Q' or 't' follows the underscore, so the text here is
  // not empty.
  switch (mangled[0]) {
  case 'Q':
    success = demangle_qualified(work, mangled, declp, false, true);
    break;
  case 't':
    success = demangle_template(work, mangled, declp, nullptr, true, true);
    break;
  default: {
    const int n = consume_count(mangled);
    if (n < 0 || static_cast<std::size_t>(n) > mangled.size())
      return false;
    const cursor name = mangled.substr(0, static_cast<std::size_t>(n));
    skip(mangled, name.size());
    // An anonymous-namespace name carries markers of its own, so the marker that ends the class is
    // searched for again after it.
    if (is_anonymous_namespace(name)) {
      declp += "{anonymous}";
      marker_at = find_marker(mangled);
      marker = marker_at == cursor::npos ? nullptr : mangled.data() + marker_at;
    } else {
      declp.append(name);
    }
  }
  }
  // Everything after the marker is the member name and is appended verbatim: "_3Foo$bar" gives
  // "Foo::bar" in the "::" style.
  if (!success || marker == nullptr || marker != mangled.data())
    return false;
  skip(mangled);
  declp.append(scope_string(work));
  declp.append(mangled);
  skip(mangled, mangled.size());
  return true;
}

bool kelp_thunk(work_stuff *work, cursor &mangled, dstring &declp) {
  // Skips "__thunk_", reads the delta and skips the single character after it. The rest is
  // demangled as a whole name by a nested call that shares the same work state and work budget.
  skip(mangled, 8);
  const int delta = consume_count(mangled);
  if (delta < 0 || mangled.empty())
    return false;
  skip(mangled);
  charge_copy(mangled.size());
  // The nested entry takes a C string, but the cursor is a view with no terminator of its own.
  const dstring rest(mangled);
  char *method = internal_cplus_demangle(work, rest.c_str());
  if (method == nullptr)
    return false;
  // The fixed text plus a signed int fits within 64 bytes. The delta is printed negated, so a
  // delta of 4 reads "delta:-4".
  char text[64];
  std::snprintf(text, sizeof text, "virtual function thunk (delta:%d) for ",
                -delta);
  declp += text;
  declp += method;
  std::free(method);
  skip(mangled, mangled.size());
  return true;
}

bool kelp_type_info(work_stuff *work, cursor &mangled, dstring &declp) {
  // The caller matched "__ti" or "__tf": 'i' names a type_info node and 'f' a type_info function.
  // The type must consume all of the remaining text.
  const bool node = mangled[3] == 'i';
  skip(mangled, 4);
  bool success;
  switch (peek(mangled)) {
  case 'Q':
  case 'K':
    success = demangle_qualified(work, mangled, declp, false, true);
    break;
  case 't':
    success = demangle_template(work, mangled, declp, nullptr, true, true);
    break;
  default: {
    dstring type;
    success = do_type(work, mangled, type) != tk_none;
    declp += type;
  }
  }
  if (!success || !mangled.empty())
    return false;
  declp += node ? " type_info node" : " type_info function";
  return true;
}

// The special names of the kelp scheme.  On failure the cursor and the
// output are left as they were; the work state keeps what was recorded.
bool kelp_special(work_stuff *work, cursor &mangled, dstring &declp) {
  // Works on copies of the cursor and the output and commits both only on success, so
  // demangle_prefix can start again from the same place.
  cursor text = mangled;
  charge_copy(declp.size());
  dstring out = declp;
  bool success;
  // "_$_" or "_._" only marks a destructor as pending and consumes three characters. The class and
  // arguments after it are left for the signature reader.
  if (peek(text) == '_' && is_marker(peek(text, 1)) && peek(text, 2) == '_') {
    skip(text, 3);
    work->dtor_state += 1;
    success = true;
  } else if (text.starts_with("__vt_")) {
    skip(text, 5);
    success = kelp_virtual_table(work, text, out);
  } else if (text.starts_with("_vt") && is_marker(peek(text, 3))) {
    skip(text, 4);
    success = kelp_virtual_table(work, text, out);
  } else if (peek(text) == '_' &&
             (is_digit(peek(text, 1)) || peek(text, 1) == 'Q' ||
              peek(text, 1) == 't') &&
             find_marker(text) != cursor::npos) {
    // A static member needs a marker somewhere ahead to separate the class from the member.
    success = kelp_static_member(work, text, out);
  } else if (text.starts_with("__thunk_")) {
    success = kelp_thunk(work, text, out);
  } else if (text.starts_with("__t") &&
             (peek(text, 3) == 'i' || peek(text, 3) == 'f')) {
    success = kelp_type_info(work, text, out);
  } else {
    success = false;
  }
  if (success) {
    mangled = text;
    declp = std::move(out);
  }
  return success;
}

// Moves the name before the "__" at separator into declp and consumes both, then recognises
// constructors, destructors, operators and conversion operators from the result. It fails only
// when the result is exactly ".".
bool demangle_function_name(work_stuff *work, cursor &mangled, dstring &declp,
                            std::size_t separator) {
  // Every "__" of a long name may be tried, each copying the name before
  // it and moving past it; that is cheap enough to count a unit per
  // kilobyte.
  charge_work(separator / 1024);
  declp.append(mangled.substr(0, separator));
  mangled.remove_prefix(std::min(separator + 2, mangled.size()));

  if (has_style(work, DEM_HP) && peek(mangled) == 'X')
    demangle_arm_hp_template(work, mangled, 0, declp);

  if (arm_family(work)) {
    // In the ARM family, "__ct" and "__dt" only mark a constructor or destructor as pending and
    // leave declp empty; the class step later writes the class name there. The comparison is with
    // all of declp.
    if (declp == "__ct" || declp == "__dt") {
      (declp == "__ct" ? work->ctor_state : work->dtor_state) += 1;
      declp.clear();
      return true;
    }
  }

  // The view stays valid until declp is reassigned, and each branch finishes reading it first.
  // "op", a marker, "assign_" and an operator code print as "operator" followed by the table text
  // and "="; without "assign_" the "=" is left off.
  const std::string_view name(declp);
  if (name.size() >= 3 && name.starts_with("op") && is_marker(name[2])) {
    if (name.size() >= 10 && name.substr(3, 7) == "assign_") {
      if (const operator_entry *entry = find_operator(name.substr(10))) {
        dstring text("operator");
        text.append(entry->printed);
        text += "=";
        declp = std::move(text);
      }
    } else if (const operator_entry *entry = find_operator(name.substr(3))) {
      dstring text("operator");
      text.append(entry->printed);
      declp = std::move(text);
    }
  } else if (name.size() >= 5 && name.starts_with("type") &&
             is_marker(name[4])) {
    // The encoded type is copied out because declp, which holds it, is replaced by the result.
    const dstring encoded(name.substr(5));
    cursor text(encoded);
    dstring type;
    if (do_type(work, text, type) != tk_none) {
      declp = "operator ";
      declp += type;
    }
  } else if (name.starts_with("__op")) {
    const dstring encoded(name.substr(4));
    cursor text(encoded);
    dstring type;
    if (do_type(work, text, type) != tk_none) {
      declp = "operator ";
      declp += type;
    }
  } else if (name.size() >= 4 && name.starts_with("__") && is_lower(name[2]) &&
             is_lower(name[3])) {
    // Only "__" plus two lowercase letters, or plus three letters starting with 'a', is looked up.
    // Other names of this shape stay as they are.
    const operator_entry *entry = nullptr;
    if (name.size() == 4)
      entry = find_operator(name.substr(2));
    else if (name.size() == 5 && name[2] == 'a')
      entry = find_operator(name.substr(2));
    if (entry != nullptr) {
      dstring text("operator");
      text.append(entry->printed);
      declp = std::move(text);
    }
  }
  return declp != ".";
}

// Finds the next "__" at or after from and moves to the last pair of its
// run of underscores.
std::size_t find_separator(cursor text, std::size_t from) {
  // Within a run of underscores the separator is the last two. In "a___b" the search stops at 1
  // and the loop moves to 2, so the name keeps "a_". Only the span from `from` to the hit is
  // charged.
  std::size_t at = text.find("__", from);
  const std::size_t scanned_to = at == cursor::npos ? text.size() : at;
  charge_scan(scanned_to - std::min(from, scanned_to));
  if (at == cursor::npos)
    return at;
  while (peek(text, at + 2) == '_')
    ++at;
  return at;
}

bool iterate_demangle_function(work_stuff *work, cursor &mangled,
                               dstring &declp, std::size_t separator) {
  // With no text after the separator there is no signature, so the name fails.
  if (separator + 2 >= mangled.size())
    return false;
  // In the ARM family, or when no later "__" exists, only this separator is tried, and the caller
  // reads the signature.
  if (arm_family(work) ||
      find_separator(mangled, separator + 2) == cursor::npos)
    return demangle_function_name(work, mangled, declp, separator);

  // Names and types may themselves hold "__": try each pair in turn,
  // restoring everything after a failed candidate.  Each try draws on the
  // work left for the name, which stops the tries of a crafted name.
  const cursor saved_mangled = mangled;
  charge_copy(declp.size());
  const dstring saved_decl = declp;
  // A deep copy is needed because a failed try may have remembered types and class names that the
  // next try must not see.
  work_stuff saved{};
  work_stuff_copy_to_from(&saved, work);
  bool success = false;
  // The loop ends on success, when no further "__" has text after it, or once the work is spent.
  while (separator != cursor::npos && separator + 2 < mangled.size() &&
         !out_of_work()) {
    if (demangle_function_name(work, mangled, declp, separator) &&
        demangle_signature(work, mangled, declp)) {
      success = true;
      break;
    }
    mangled = saved_mangled;
    charge_copy(saved_decl.size());
    declp = saved_decl;
    work_stuff_copy_to_from(work, &saved);
    separator = find_separator(mangled, separator + 2);
  }
  // The copy owns its tables, so both release calls are needed whichever way the loop ended.
  delete_non_B_K_work_stuff(&saved);
  squangle_mop_up(&saved);
  return success;
}

bool demangle_prefix(work_stuff *work, cursor &mangled, dstring &declp) {
  bool success = true;
  // The import-stub prefix needs at least one character after its six.
  if (mangled.size() >= 7 &&
      (mangled.starts_with("_imp__") || mangled.starts_with("__imp_"))) {
    skip(mangled, 6);
    work->imported = 1;
  } else if (mangled.size() >= 11 && mangled.starts_with(kGlobalPrefix) &&
             is_marker(mangled[8]) && mangled[10] == mangled[8]) {
    // 'D' and 'I' set the destructor or constructor state to 2 (global) and try the keyed name as
    // a kelp special name first, in any style. Other kinds go to the separator search over the
    // whole text.
    const char kind = mangled[9];
    if (kind == 'D' || kind == 'I') {
      (kind == 'D' ? work->dtor_state : work->ctor_state) = 2;
      skip(mangled, 11);
      if (kelp_special(work, mangled, declp))
        return true;
    }
  } else if (has_style(work, DEM_ARM | DEM_HP | DEM_EDG)) {
    // "__std__" and "__sti__" set the same global destructor and constructor states in the ARM, HP
    // and EDG styles.
    if (mangled.starts_with("__std__")) {
      work->dtor_state = 2;
      skip(mangled, 7);
    } else if (mangled.starts_with("__sti__")) {
      work->ctor_state = 2;
      skip(mangled, 7);
    }
  }

  const std::size_t separator = find_separator(mangled, 0);
  if (separator == cursor::npos) {
    success = false;
  } else {
    const char after = peek(mangled, separator + 2);
    const bool type_start = is_digit(after) || after == 'Q' || after == 't' ||
                            after == 'K' || after == 'H';
    // A name that opens with "__" followed by a type start has no function name. In the Lucid, ARM
    // and HP styles a digit there means a local variable: its count is dropped and the rest is
    // copied verbatim. Otherwise it is a constructor, pending outside the ARM family, whose class
    // the signature supplies.
    if (separator == 0 && type_start) {
      if (has_style(work, DEM_LUCID | DEM_ARM | DEM_HP) && is_digit(after)) {
        // A local variable: "__" count name.
        skip(mangled, 2);
        consume_count(mangled);
        declp.append(mangled);
        skip(mangled, mangled.size());
      } else {
        if (!arm_family(work))
          work->ctor_state += 1;
        skip(mangled, 2);
      }
    } else if ((has_style(work, DEM_ARM) &&
                mangled.substr(separator + 2, 2) == "pt") ||
               (has_style(work, DEM_EDG) &&
                (mangled.substr(separator + 2, 2) == "tm" ||
                 mangled.substr(separator + 2, 2) == "ps" ||
                 mangled.substr(separator + 2, 2) == "pt"))) {
      // An ARM or EDG template name is read over the whole remaining length.
      demangle_arm_hp_template(work, mangled, mangled.size(), declp);
    } else if (separator == 0) {
      // Leading underscores belong to the name, so "__foo__Fv" is tried with its separator at
      // index 5.
      if (!(arm_family(work) && arm_special(mangled, declp))) {
        std::size_t start = 0;
        while (peek(mangled, start) == '_')
          ++start;
        const std::size_t next = mangled.find("__", start);
        if (next == cursor::npos || next + 2 >= mangled.size())
          success = false;
        else
          success = iterate_demangle_function(work, mangled, declp, next);
      }
    } else if (separator + 2 < mangled.size()) {
      success = iterate_demangle_function(work, mangled, declp, separator);
    } else {
      success = false;
    }
  }

  // A global constructor or destructor whose keyed name cannot be parsed keeps that name verbatim.
  // "_GLOBAL_$I$foo" leaves "foo", which the dispatcher turns into "global constructors keyed to
  // foo".
  if (!success && (work->ctor_state == 2 || work->dtor_state == 2)) {
    declp.append(mangled);
    skip(mangled, mangled.size());
    success = true;
  }
  return success;
}

// The class step of the type part: a class name that qualifies the function
// name, or completes a pending constructor or destructor.
bool demangle_class(work_stuff *work, cursor &mangled, dstring &declp) {
  // The back-reference slot is reserved before the class name is read, and it is filled once the
  // name is known.
  const int btype = register_Btype(work);
  dstring class_name;
  if (!demangle_class_name(work, mangled, class_name))
    return false;
  if ((work->ctor_state & 1) || (work->dtor_state & 1)) {
    // A pending constructor or destructor is named after the class without its template arguments,
    // when a start inside the name was recorded (0 and -1 mean none).
    std::string_view bare(class_name);
    if (work->template_args_at != 0 && work->template_args_at != -1 &&
        static_cast<std::size_t>(work->template_args_at) < bare.size())
      bare = bare.substr(0, static_cast<std::size_t>(work->template_args_at));
    prepend(declp, bare);
    if (work->dtor_state & 1) {
      prepend(declp, "~");
      work->dtor_state -= 1;
    } else {
      work->ctor_state -= 1;
    }
  }
  remember_Ktype(work, class_name);
  // The class text counts against the output limit of the name; exceeding the limit fails the
  // class step.
  if (!charge_output(class_name.size()))
    return false;
  remember_Btype(work, class_name, btype);
  // With a constructor pending and class "Foo", declp goes from "" to "Foo", then "::Foo", then
  // "Foo::Foo". A pending destructor gives "Foo::~Foo".
  prepend(declp, scope_string(work));
  prepend(declp, class_name);
  return true;
}

// Returns the mangled text consumed since start. start must point into the same buffer as rest, at
// or before it.
std::string_view text_between(const char *start, cursor rest) {
  return std::string_view(start, static_cast<std::size_t>(rest.data() - start));
}

}  // namespace

// Reads the type part after the function name one letter at a time, until the text ends or a step
// fails. Branches print into declp and may remember the mangled text they read for later T and N
// references.
bool demangle_signature(work_stuff *work, cursor &mangled, dstring &declp) {
  bool success = true;
  bool func_done = false;
  bool expect_func = false;
  bool expect_return_type = false;
  // Keeps the start of a type across leading 'S', 'C', 'V' or 'u' letters, so the remembered text
  // of the class that follows includes them.
  const char *held = nullptr;  // start of the current type, if any

  while (success && !mangled.empty()) {
    switch (mangled[0]) {
    case 'Q': {
      const char *start = mangled.data();
      success = demangle_qualified(work, mangled, declp, true, false);
      // Only a 'Q' name is remembered; a 'K' name is not.
      if (success)
        remember_type(work, text_between(start, mangled));
      // In the kelp and auto styles the argument list follows the class directly; it is read after
      // the switch.
      if (kelp_or_auto(work))
        expect_func = true;
      held = nullptr;
      break;
    }
    case 'K':
      success = demangle_qualified(work, mangled, declp, true, false);
      if (kelp_or_auto(work))
        expect_func = true;
      held = nullptr;
      break;
    case 'S':
      work->is_static = 1;
      if (held == nullptr)
        held = mangled.data();
      skip(mangled);
      break;
    case 'C':
    case 'V':
    case 'u':
      work->member_quals |= code_for_qualifier(mangled[0]);
      if (held == nullptr)
        held = mangled.data();
      skip(mangled);
      break;
    case 'L':
      // In the HP style, 'L' and the text up to the next underscore are skipped.
      if (has_style(work, DEM_HP)) {
        const std::size_t underscore = mangled.find('_');
        if (underscore == cursor::npos)
          success = false;
        else
          skip(mangled, underscore + 1);
      } else {
        success = false;
      }
      break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      if (held == nullptr)
        held = mangled.data();
      // Clears any template-argument start left by an earlier class, so demangle_class cuts the
      // name only when a new start is recorded.
      work->template_args_at = -1;
      success = demangle_class(work, mangled, declp);
      if (success)
        remember_type(work, text_between(held, mangled));
      // An 'F' after the class is handled by its own case, so the argument list is not read twice.
      if (has_style(work, DEM_KELP | DEM_AUTO | DEM_EDG) &&
          peek(mangled) != 'F')
        expect_func = true;
      held = nullptr;
      break;
    case 'B': {
      dstring scope;
      // A back-referenced type becomes a scope prefix of the name.
      success = do_type(work, mangled, scope) != tk_none;
      if (success) {
        scope.append(scope_string(work));
        prepend(declp, scope);
      }
      held = nullptr;
      expect_func = true;
      break;
    }
    case 'F':
      held = nullptr;
      func_done = true;
      skip(mangled);
      if (arm_family(work))
        forget_types(work);
      success = demangle_args(work, mangled, declp);
      // In the auto and EDG styles the arguments may be followed by '_' and a return type, which
      // is read and then discarded.
      if (success && has_style(work, DEM_AUTO | DEM_EDG) &&
          peek(mangled) == '_') {
        skip(mangled);
        dstring return_type;
        success = do_type(work, mangled, return_type) != tk_none;
      }
      break;
    case 't': {
      if (held == nullptr)
        held = mangled.data();
      dstring tname, trawname;
      // The template's printed name plus the scope string is prepended. A pending destructor is
      // completed by appending "~" and the template's raw name.
      success = demangle_template(work, mangled, tname, &trawname, true, true);
      if (success)
        remember_type(work, text_between(held, mangled));
      tname.append(scope_string(work));
      prepend(declp, tname);
      if (work->dtor_state & 1) {
        prepend(trawname, "~");
        declp += trawname;
        work->dtor_state -= 1;
      }
      if ((work->ctor_state & 1) || (work->dtor_state & 1)) {
        declp += trawname;
        work->ctor_state -= 1;
      }
      held = nullptr;
      expect_func = true;
      break;
    }
    case '_':
      // After an 'H' template, '_' introduces a return type, which is printed in front with a
      // trailing space.
      if (kelp_or_auto(work) && expect_return_type) {
        skip(mangled);
        dstring return_type;
        success = do_type(work, mangled, return_type) != tk_none;
        if (!return_type.empty()) {
          return_type += " ";
          prepend(declp, return_type);
        }
      } else if (has_style(work, DEM_HP)) {
        // An alternate entry point number.
        skip(mangled);
        while (is_digit(peek(mangled)))
          skip(mangled);
      } else {
        success = false;
      }
      break;
    case 'H':
      // A kelp or auto 'H' prints its template arguments into declp without remembering them. A
      // return type is expected unless a constructor is pending.
      if (kelp_or_auto(work)) {
        success = demangle_template(work, mangled, declp, nullptr, false, false);
        if (!(work->ctor_state & 1))
          expect_return_type = true;
        skip(mangled);
        break;
      }
      [[fallthrough]];
    default:
      // In the kelp and auto styles any other letter starts the argument list directly.
      if (kelp_or_auto(work)) {
        func_done = true;
        success = demangle_args(work, mangled, declp);
      } else {
        success = false;
      }
      break;
    }

    // Arguments follow a class in the kelp, auto or EDG styles, a 'B' scope or a 't' template. The
    // Lucid, ARM and EDG styles call forget_types first.
    if (success && expect_func) {
      func_done = true;
      if (has_style(work, DEM_LUCID | DEM_ARM | DEM_EDG))
        forget_types(work);
      success = demangle_args(work, mangled, declp);
      expect_func = false;
    }
  }

  // A kelp or auto name whose type part held only qualifier letters still gets an argument list.
  if (success && !func_done && kelp_or_auto(work))
    success = demangle_args(work, mangled, declp);
  if (success && printing_params(work)) {
    if (work->is_static)
      declp += " static";
    if (work->member_quals != 0) {
      if (!declp.empty())
        declp += " ";
      declp += qualifier_string(work->member_quals);
    }
  }
  return success;
}

bool do_arg(work_stuff *work, cursor &mangled, dstring &result) {
  // "n" plus a count repeats the previous argument that many times. A count above 9 must be closed
  // by '_' ("n12_"); a count of 9 or less needs no '_' ("n3").
  if (work->repeats_left <= 0 && peek(mangled) == 'n') {
    skip(mangled);
    const int count = consume_count(mangled);
    if (count <= 0)
      return false;
    work->repeats_left = count;
    if (count > 9) {
      if (peek(mangled) != '_')
        return false;
      skip(mangled);
    }
  }
  // Repetitions are served one per call from last_arg: "n2" emits one copy now and leaves one for
  // the caller's loop.
  if (work->repeats_left > 0) {
    work->repeats_left -= 1;
    if (work->last_arg == nullptr)
      return false;
    result = work->last_arg.get();
    return charge_output(result.size());
  }

  const char *start = mangled.data();
  dstring type;
  const bool success = do_type(work, mangled, type) != tk_none;
  // last_arg is replaced even when the type fails, with whatever text was read so far.
  work->last_arg = owned_copy(type);
  if (!success)
    return false;
  result = type;
  // The mangled text is remembered, not the printed form, so a later T reads it again through
  // do_type.
  remember_type(work, text_between(start, mangled));
  return charge_output(result.size());
}

bool demangle_args(work_stuff *work, cursor &mangled, dstring &declp) {
  const bool print = printing_params(work);
  bool need_comma = false;
  if (print) {
    declp += "(";
    // An empty list prints as "(void)".
    if (mangled.empty())
      declp += "void";
  }

  auto emit = [&](cursor &from) {
    dstring arg;
    if (!do_arg(work, from, arg))
      return false;
    if (print) {
      if (need_comma)
        declp += ", ";
      declp += arg;
    }
    need_comma = true;
    return true;
  };

  // The list ends at '_' or 'e', unless repetitions from an 'n' are still owed.
  while ((!mangled.empty() && mangled[0] != '_' && mangled[0] != 'e') ||
         work->repeats_left > 0) {
    const char c = peek(mangled);
    if (c == 'N' || c == 'T') {
      skip(mangled);
      int repeat = 1;
      // "T" repeats one remembered type; "N" first reads a repeat count, then the index.
      if (c == 'N' && !get_count(mangled, &repeat))
        return false;
      int index;
      // In the HP, ARM and EDG styles, once ten or more types are remembered, the index may have
      // several digits and must be positive.
      if (has_style(work, DEM_HP | DEM_ARM | DEM_EDG) &&
          work->arg_types.count() >= 10) {
        index = consume_count(mangled);
        if (index <= 0)
          return false;
      } else if (!get_count(mangled, &index)) {
        return false;
      }
      // ARM-family indices count from 1.
      if (arm_family(work))
        --index;
      if (index < 0 || index >= work->arg_types.count())
        return false;
      // With "N3", repeat goes 2, 1, 0 and emits three copies, each read again from the remembered
      // mangled text. Owed 'n' repetitions are drained first without touching repeat.
      while (work->repeats_left > 0 || --repeat >= 0) {
        cursor remembered(list_entry(work->arg_types, index));
        if (!emit(remembered))
          return false;
      }
    } else if (!emit(mangled)) {
      return false;
    }
  }

  // The ellipsis follows with a bare comma: one argument A followed by 'e' prints "(A,...)".
  if (peek(mangled) == 'e') {
    skip(mangled);
    if (print) {
      if (need_comma)
        declp += ",";
      declp += "...";
    }
  }
  if (print)
    declp += ")";
  return true;
}

bool demangle_nested_args(work_stuff *work, cursor &mangled, dstring &declp) {
  // A nested list is not remembered, and it must not take or disturb the outer list's last
  // argument and owed repetitions, which are restored afterwards.
  work->no_remember_depth += 1;
  owned_text saved_last_arg = std::move(work->last_arg);
  const int saved_repeats = work->repeats_left;
  work->repeats_left = 0;
  const bool success = demangle_args(work, mangled, declp);
  work->last_arg = std::move(saved_last_arg);
  work->repeats_left = saved_repeats;
  work->no_remember_depth -= 1;
  return success;
}

}  // namespace legacy

using namespace legacy;

char *internal_cplus_demangle(work_stuff *work, const char *mangled) {
  // Null and empty names fail at once, before the guard or the work limits are touched, so no
  // leave_demangling call is owed.
  if (mangled == nullptr || *mangled == '\0')
    return nullptr;
  nesting_guard guard;
  // Too deep a nesting of dispatcher calls fails here, also before enter_demangling.
  if (!guard)
    return nullptr;
  enter_demangling(mangled);

  // A nested call, as from kelp_thunk, shares work with a demangling in progress. The outer name's
  // constructor, destructor, static and qualifier state is therefore saved and restored on return.
  const int saved_ctor = work->ctor_state;
  const int saved_dtor = work->dtor_state;
  const int saved_static = work->is_static;
  const int saved_quals = work->member_quals;
  work->ctor_state = 0;
  work->dtor_state = 0;
  work->member_quals = 0;
  work->imported = 0;

  cursor text(mangled);
  dstring declp;
  // Kelp special names are tried first in the kelp and auto styles. Otherwise, or when they fail,
  // the prefix analysis reads the name, and the signature reader reads whatever it leaves.
  bool success = kelp_or_auto(work) && kelp_special(work, text, declp);
  if (!success)
    success = demangle_prefix(work, text, declp);
  if (success && !text.empty())
    success = demangle_signature(work, text, declp);

  // State 2 marks a global constructor or destructor. Only one prefix is added: the constructor
  // wins over the destructor, and both win over an import stub.
  if (work->ctor_state == 2) {
    prepend(declp, "global constructors keyed to ");
    work->ctor_state = 0;
  } else if (work->dtor_state == 2) {
    prepend(declp, "global destructors keyed to ");
    work->dtor_state = 0;
  } else if (work->imported == 1) {
    prepend(declp, "import stub for ");
    work->imported = 0;
  }

  // A name that used up its work fails as a whole, whatever its parts said.
  if (out_of_work())
    success = false;
  // The argument types, template arguments and last argument are cleared for every name; class
  // names and back-reference types stay in work.
  delete_non_B_K_work_stuff(work);
  work->ctor_state = saved_ctor;
  work->dtor_state = saved_dtor;
  work->is_static = saved_static;
  work->member_quals = saved_quals;
  leave_demangling();
  // The result comes from the checked allocator, and the caller releases it with free, as
  // kelp_thunk does.
  return success ? copy_text(declp) : nullptr;
}
