// Itanium C++ ABI demangler, parser half one: encodings, names, special
// names, numbers, substitutions and template arguments.
#include "demangle/itanium.h"
#include "demangle/itanium_parse.h"

#include <cstdint>
#include <string_view>

namespace {

struct standard_sub_info {
  char code;
  std::string_view simple;   // DEM_VERBOSE off
  std::string_view full;     // DEM_VERBOSE on, or before a structor
  std::string_view structor; // names a constructor or destructor; may be empty
};

constexpr standard_sub_info standard_subs[] = {
    {'t', "std", "std", {}},
    {'a', "std::allocator", "std::allocator", "allocator"},
    {'b', "std::basic_string", "std::basic_string", "basic_string"},
    {'s', "std::string",
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
     "basic_string"},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >",
     "basic_istream"},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >",
     "basic_ostream"},
    {'d', "std::iostream",
     "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"},
};

struct structor_code {
  char letter;   // 'C' or 'D'
  char variant;  // the character after it
  d_comp_kind kind;
  int number;
};

constexpr structor_code structor_codes[] = {
    {'C', '1', DC_CTOR, 1}, {'C', '2', DC_CTOR, 2}, {'C', '3', DC_CTOR, 3},
    {'C', '5', DC_CTOR, 4}, {'D', '0', DC_DTOR, 1}, {'D', '1', DC_DTOR, 2},
    {'D', '2', DC_DTOR, 3}, {'D', '5', DC_DTOR, 4},
    // The unified structors of current compilers.
    {'C', '4', DC_CTOR, 5}, {'D', '4', DC_DTOR, 5},
};

// Template parameter declarations of lambda signatures: the letter after
// 'T', the kind, and the counter that numbers the declaration's name.
enum class decl_counter { type, non_type, template_template };

struct param_decl_code {
  char code;
  d_comp_kind kind;
  decl_counter counter;
};

constexpr param_decl_code param_decl_codes[] = {
    {'y', DC_TYPE_PARAM_DECL, decl_counter::type},
    {'k', DC_CONSTRAINED_PARAM_DECL, decl_counter::type},
    {'n', DC_NON_TYPE_PARAM_DECL, decl_counter::non_type},
    {'t', DC_TEMPLATE_PARAM_DECL, decl_counter::template_template},
    {'p', DC_PARAM_PACK_DECL, decl_counter::type},
};

// Special names whose whole operand is one type or one name.
struct special_name_info {
  char prefix;   // 'T' or 'G'
  char code;
  d_comp_kind kind;
  bool operand_is_type; // else a name
};

constexpr special_name_info simple_special_names[] = {
    {'T', 'V', DC_VTABLE, true},     {'T', 'T', DC_VTT, true},
    {'T', 'I', DC_TYPEINFO, true},   {'T', 'S', DC_TYPEINFO_NAME, true},
    {'T', 'F', DC_TYPEINFO_FN, true}, {'T', 'J', DC_JAVA_CLASS, true},
    {'T', 'H', DC_TLS_INIT, false},  {'T', 'W', DC_TLS_WRAPPER, false},
    {'G', 'V', DC_GUARD, false},
};


bool d_is_param_decl_code(char c) {
  for (const param_decl_code &entry : param_decl_codes)
    if (entry.code == c)
      return true;
  return false;
}

d_component *d_make_fixed_name(d_parse_state *di, std::string_view text) {
  return d_make_name(di, text.data(), static_cast<int>(text.size()));
}

// The named component with its member-function qualifier wrappers removed.
d_component *d_strip_this_qualifiers(d_component *dc) {
  while (dc != nullptr && d_is_this_qualifier(dc))
    dc = d_left(dc);
  return dc;
}

// Whether the function named by dc, a name that denotes a template, is a
// constructor, destructor or conversion operator (which have no return
// type).
bool d_is_ctor_dtor_or_conversion(const d_component *dc) {
  while (dc != nullptr) {
    switch (dc->kind) {
    case DC_QUALIFIED_NAME:
    case DC_LOCAL_NAME:
      dc = d_right(dc);
      break;
    case DC_CTOR:
    case DC_DTOR:
    case DC_CAST:
      return true;
    default:
      return false;
    }
  }
  return false;
}

// A function's encoding carries its return type exactly when it names a
// template specialization that is not a structor or conversion.
bool d_has_return_type(const d_component *dc) {
  while (dc != nullptr) {
    switch (dc->kind) {
    case DC_LOCAL_NAME:
      dc = d_right(dc);
      break;
    case DC_RESTRICT_THIS:
    case DC_VOLATILE_THIS:
    case DC_CONST_THIS:
    case DC_REFERENCE_THIS:
    case DC_RVALUE_REFERENCE_THIS:
      dc = d_left(dc);
      break;
    case DC_TEMPLATE:
      return !d_is_ctor_dtor_or_conversion(d_left(dc));
    default:
      return false;
    }
  }
  return false;
}

d_component *d_special_name(d_parse_state *di);
d_component *d_nested_name(d_parse_state *di);
// d_name for a name that starts with 'N', counting d_name's nesting level.
__attribute__((always_inline)) inline d_component *
d_nested_name_level(d_parse_state *di);
d_component **d_member_qualifiers(d_parse_state *di, d_component **chain,
                                  d_component **ref_qualifier);
d_component *d_local_name(d_parse_state *di);
d_component *d_prefix(d_parse_state *di);
d_component *d_ctor_dtor_name(d_parse_state *di);
d_component *d_java_resource(d_parse_state *di);
d_component *d_lambda(d_parse_state *di);
d_component *d_structured_binding(d_parse_state *di);
d_component *d_module_entity(d_parse_state *di);

} // namespace

// --- Numbers ---------------------------------------------------------------

int d_number(d_parse_state *di) { return d_read_number(di); }

int d_compact_number(d_parse_state *di) {
  if (d_check_char(di, '_'))
    return 0;
  if (d_peek_char(di) == 'n')
    return -1;
  const int number = d_number(di);
  // The result is number + 1, and the printer adds one more to lambda and
  // default-argument numbers: keep both within an int.
  if (number < 0 || number >= INT_MAX - 1)
    return -1;
  if (!d_check_char(di, '_'))
    return -1;
  return number + 1;
}

int d_discriminator(d_parse_state *di) {
  if (!d_check_char(di, '_'))
    return 1;
  // Discriminators of 10 and above are written between two underscores.
  if (d_check_char(di, '_')) {
    if (!d_is_digit(d_peek_char(di)) || d_number(di) < 0)
      return 0;
    return d_check_char(di, '_') ? 1 : 0;
  }
  return d_number(di) < 0 ? 0 : 1;
}

int d_call_offset(d_parse_state *di, char kind) {
  if (kind == '\0')
    kind = d_next_char(di);
  if (kind == 'h') {
    if (d_number(di) == D_NUMBER_OVERFLOW)
      return 0;
  } else if (kind == 'v') {
    if (d_number(di) == D_NUMBER_OVERFLOW || !d_check_char(di, '_') ||
        d_number(di) == D_NUMBER_OVERFLOW)
      return 0;
  } else {
    return 0;
  }
  return d_check_char(di, '_') ? 1 : 0;
}

// --- Mangled names, encodings and function types --------------------------

namespace {

// Characters that end a parameter list: the end of the text, the end of
// the enclosing name or type, a clone suffix, and a requires-clause ('Q'),
// which follows the list it constrains.
constexpr d_char_set kParmlistEnd = d_make_char_set({"\0E.Q", 4});
// Those, and the ref-qualifiers that may end it too: what the list tests
// with one lookup before reading another parameter.
constexpr d_char_set kParmlistMayEnd = d_make_char_set({"\0E.QRO", 6});

// The body of d_parmlist, inlined into d_bare_function_type, which reads
// the parameters of nearly every function.
__attribute__((always_inline)) inline d_component *
d_read_parmlist(d_parse_state *di) {
  d_component *list = nullptr;
  d_component **tail = &list;
  for (;;) {
    const char peek = d_peek_char(di);
    if (d_in_set(kParmlistMayEnd, peek)) {
      if (d_in_set(kParmlistEnd, peek))
        break;
      // The function's own ref-qualifier ends the list.
      if (d_peek_next_char(di) == 'E')
        break;
    }
    if (!d_list_append(di, DC_ARGUMENT_LIST, tail, d_read_type(di)))
      return nullptr;
  }
  if (list == nullptr)
    return nullptr;
  // (void) is an empty list.
  if (d_right(list) == nullptr && d_left(list)->kind == DC_BUILTIN_TYPE &&
      d_left(list)->builtin->print == BP_VOID)
    list->ops.left = nullptr;
  return list;
}

// The body of d_bare_function_type, inlined into the encoding.
__attribute__((always_inline)) inline d_component *
d_read_bare_function_type(d_parse_state *di, int has_return_type) {
  if (d_check_char(di, 'J'))
    has_return_type = 1;
  d_component *return_type = nullptr;
  if (has_return_type) {
    return_type = d_read_type(di);
    if (return_type == nullptr)
      return nullptr;
  }
  d_component *params = d_read_parmlist(di);
  if (params == nullptr)
    return nullptr;
  return d_make_comp(di, DC_FUNCTION_TYPE, return_type, params);
}

// The body of d_encoding, inlined into the top level.
__attribute__((always_inline)) inline d_component *
d_read_encoding(d_parse_state *di, int top_level) {
  d_nesting_guard guard(di);
  if (guard.too_deep())
    return nullptr;
  const char peek = d_peek_char(di);
  if (peek == 'T' || peek == 'G')
    return d_special_name(di);

  // A nested name, the usual function name, is read here rather than
  // through d_name, at the nesting level d_name would count.
  d_component *dc = peek == 'N' ? d_nested_name_level(di) : d_name(di);
  if (dc != nullptr && top_level && !(di->options & DEM_PARAMS)) {
    // Without parameters the member-function qualifiers are not printed.
    dc = d_strip_this_qualifiers(dc);
    if (dc != nullptr && dc->kind == DC_LOCAL_NAME)
      dc->ops.right = d_strip_this_qualifiers(d_right(dc));
    return dc;
  }
  if (dc == nullptr || d_peek_char(di) == '\0' || d_peek_char(di) == 'E')
    return dc;
  d_component *type = d_read_bare_function_type(di, d_has_return_type(dc));
  if (type == nullptr)
    return nullptr;
  d_component *typed = d_make_comp(di, DC_TYPED_NAME, dc, type);
  // A trailing requires-clause.
  if (typed != nullptr && d_check_char(di, 'Q'))
    typed = d_make_comp(di, DC_REQUIRES, typed, d_expression(di));
  return typed;
}

} // namespace

d_component *d_parmlist(d_parse_state *di) { return d_read_parmlist(di); }

d_component *d_bare_function_type(d_parse_state *di, int has_return_type) {
  return d_read_bare_function_type(di, has_return_type);
}

d_component *d_encoding(d_parse_state *di, int top_level) {
  return d_read_encoding(di, top_level);
}

d_component *cplus_demangle_mangled_name(d_parse_state *di, int top_level) {
  // Inside a literal the leading underscore may be missing.
  if (!d_check_char(di, '_') && top_level)
    return nullptr;
  if (!d_check_char(di, 'Z'))
    return nullptr;
  d_component *dc = d_read_encoding(di, top_level);
  if (top_level && (di->options & DEM_PARAMS)) {
    while (dc != nullptr && d_peek_char(di) == '.') {
      const char after = d_peek_next_char(di);
      if (!d_is_lower(after) && after != '_' && !d_is_digit(after))
        break;
      dc = d_clone_suffix(di, dc);
    }
  }
  return dc;
}

d_component *d_clone_suffix(d_parse_state *di, d_component *encoding) {
  ptrdiff_t len = 0;
  if (d_peek_at(di, 0) == '.' &&
      (d_is_lower(d_peek_at(di, 1)) || d_peek_at(di, 1) == '_')) {
    len = 2;
    while (d_is_lower(d_peek_at(di, len)) || d_peek_at(di, len) == '_')
      ++len;
  }
  while (d_peek_at(di, len) == '.' && d_is_digit(d_peek_at(di, len + 1))) {
    len += 2;
    while (d_is_digit(d_peek_at(di, len)))
      ++len;
  }
  const char *start = di->next;
  d_advance(di, len);
  return d_make_comp(di, DC_CLONE, encoding,
                     d_make_name(di, start, static_cast<int>(len)));
}

namespace {

d_component *d_special_name(d_parse_state *di) {
  const char prefix = d_next_char(di);
  const char code = d_next_char(di);
  for (const special_name_info &info : simple_special_names) {
    if (info.prefix == prefix && info.code == code) {
      d_component *operand =
          info.operand_is_type ? cplus_demangle_type(di) : d_name(di);
      return d_make_comp(di, info.kind, operand, nullptr);
    }
  }
  if (prefix == 'T') {
    switch (code) {
    case 'h':
      if (!d_call_offset(di, 'h'))
        return nullptr;
      return d_make_comp(di, DC_THUNK, d_encoding(di, 0), nullptr);
    case 'v':
      if (!d_call_offset(di, 'v'))
        return nullptr;
      return d_make_comp(di, DC_VIRTUAL_THUNK, d_encoding(di, 0), nullptr);
    case 'c':
      if (!d_call_offset(di, '\0') || !d_call_offset(di, '\0'))
        return nullptr;
      return d_make_comp(di, DC_COVARIANT_THUNK, d_encoding(di, 0), nullptr);
    case 'A':
      // A template parameter object: the argument it holds.
      return d_make_comp(di, DC_TEMPLATE_PARAM_OBJECT, d_template_arg(di),
                         nullptr);
    case 'C': {
      d_component *derived = cplus_demangle_type(di);
      if (derived == nullptr || d_number(di) < 0 || !d_check_char(di, '_'))
        return nullptr;
      d_component *base = cplus_demangle_type(di);
      return d_make_comp(di, DC_CONSTRUCTION_VTABLE, base, derived);
    }
    default:
      return nullptr;
    }
  }
  if (prefix == 'G') {
    switch (code) {
    case 'R': {
      d_component *name = d_name(di);
      if (name == nullptr)
        return nullptr;
      // Current compilers number the temporaries of one object with an
      // optional base-36 sequence id and a closing '_'.
      int len = 0;
      while (d_is_digit(d_peek_at(di, len)) || d_is_upper(d_peek_at(di, len)))
        ++len;
      if (d_peek_at(di, len) != '_')
        return d_make_comp(di, DC_REFERENCE_TEMPORARY, name,
                           d_number_component(di));
      const long index = d_seq_id(di, d_next_char(di));
      if (index < 0)
        return nullptr;
      return d_make_comp(di, DC_REFERENCE_TEMPORARY, name,
                         d_make_number(di, index));
    }
    case 'A':
      return d_make_comp(di, DC_HIDDEN_ALIAS, d_encoding(di, 0), nullptr);
    case 'T': {
      const d_comp_kind kind = d_next_char(di) == 'n'
                                   ? DC_NONTRANSACTION_CLONE
                                   : DC_TRANSACTION_CLONE;
      return d_make_comp(di, kind, d_encoding(di, 0), nullptr);
    }
    case 'r':
      return d_java_resource(di);
    default:
      return nullptr;
    }
  }
  return nullptr;
}

// "Gr": a length, '_', then the resource name with "$S", "$_" and "$$"
// standing for '/', '.' and '$'.
d_component *d_java_resource(d_parse_state *di) {
  int len = d_number(di);
  if (len <= 1 || !d_check_char(di, '_'))
    return nullptr;
  --len;
  d_component *result = nullptr;
  while (len > 0) {
    const char c = d_peek_char(di);
    if (c == '\0')
      return nullptr;
    d_component *piece;
    if (c == '$') {
      char stands_for;
      switch (d_peek_next_char(di)) {
      case 'S':
        stands_for = '/';
        break;
      case '_':
        stands_for = '.';
        break;
      case '$':
        stands_for = '$';
        break;
      default:
        return nullptr;
      }
      d_advance(di, 2);
      len -= 2;
      piece = d_make_character(di, stands_for);
    } else {
      int run = 0;
      while (run < len && d_peek_at(di, run) != '\0' &&
             d_peek_at(di, run) != '$')
        ++run;
      piece = d_make_name(di, di->next, run);
      d_advance(di, run);
      len -= run;
    }
    if (piece == nullptr)
      return nullptr;
    result = result == nullptr
                 ? piece
                 : d_make_comp(di, DC_COMPOUND_NAME, result, piece);
    if (result == nullptr)
      return nullptr;
  }
  return d_make_comp(di, DC_JAVA_RESOURCE, result, nullptr);
}

} // namespace

// --- Names -----------------------------------------------------------------

d_component *d_name(d_parse_state *di) {
  if (d_peek_char(di) == 'N')
    return d_nested_name_level(di);
  d_nesting_guard guard(di);
  if (guard.too_deep())
    return nullptr;
  switch (d_peek_char(di)) {
  case 'Z':
    return d_local_name(di);
  case 'U':
    return d_unqualified_name(di);
  case 'S': {
    d_component *dc;
    bool from_substitution = false;
    if (d_peek_next_char(di) == 't') {
      d_advance(di, 2);
      dc = d_make_comp(di, DC_QUALIFIED_NAME, d_make_fixed_name(di, "std"),
                       d_unqualified_name(di));
    } else {
      dc = d_substitution(di, 0);
      from_substitution = true;
    }
    if (dc != nullptr && d_peek_char(di) == 'I') {
      if (!from_substitution && !d_push_substitution(di, dc))
        return nullptr;
      dc = d_make_comp(di, DC_TEMPLATE, dc, d_template_args(di));
    }
    return dc;
  }
  default: {
    d_component *dc = d_unqualified_name(di);
    if (dc != nullptr && d_peek_char(di) == 'I') {
      if (!d_push_substitution(di, dc))
        return nullptr;
      dc = d_make_comp(di, DC_TEMPLATE, dc, d_template_args(di));
    }
    return dc;
  }
  }
}

namespace {

// The identifier of a source name, given the length read before it.
__attribute__((always_inline)) inline d_component *
d_identifier(d_parse_state *di, int len) {
  if (len <= 0)
    return nullptr;
  d_component *result = nullptr;
  if (len <= d_remaining(di)) {
    const std::string_view id(di->next, static_cast<size_t>(len));
    di->next += len; // within the text: checked just above
    if ((di->options & DEM_JAVA) && d_peek_char(di) == '$')
      d_advance(di, 1);
    // The compiler's name for an anonymous namespace.  Its first
    // character is tested first: nearly every identifier fails that test,
    // where the length test would go either way.
    if (id[0] == '_' && id.size() >= 10 && id.substr(0, 8) == "_GLOBAL_" &&
        (id[8] == '.' || id[8] == '_' || id[8] == '$') && id[9] == 'N') {
      result = d_make_fixed_name(di, "(anonymous namespace)");
    } else {
      result = d_make_empty(di, DC_NAME);
      if (result != nullptr) {
        result->name.text = id.data();
        result->name.len = len;
      }
    }
  }
  di->last_name = result;
  return result;
}

// The body of d_source_name, inlined into the name parsers that call it for
// nearly every identifier.
__attribute__((always_inline)) inline d_component *
d_read_source_name(d_parse_state *di) {
  return d_identifier(di, d_read_number(di));
}

// ABI tags after an unqualified name: each 'B' and source name wraps it.
d_component *d_abi_tags(d_parse_state *di, d_component *result) {
  while (result != nullptr && d_check_char(di, 'B')) {
    // A tag does not name a class: constructors and destructors after it
    // take the name the tag follows.
    d_component *const named = di->last_name;
    result = d_make_comp(di, DC_TAGGED_NAME, result, d_source_name(di));
    di->last_name = named;
  }
  return result;
}

inline d_component *d_with_abi_tags(d_parse_state *di, d_component *result) {
  if (result != nullptr && d_peek_char(di) == 'B')
    return d_abi_tags(di, result);
  return result;
}

// d_unqualified_name without the ABI tags.
d_component *d_untagged_unqualified_name(d_parse_state *di) {
  const char peek = d_peek_char(di);
  if (d_is_digit(peek))
    return d_read_source_name(di);
  if (d_is_lower(peek)) {
    d_component *result = d_operator_name(di);
    if (result != nullptr && result->kind == DC_OPERATOR &&
        std::string_view(result->op->code) == "li")
      result = d_make_comp(di, DC_UNARY, result, d_source_name(di));
    return result;
  }
  if (peek == 'D' && d_peek_next_char(di) == 'C')
    return d_structured_binding(di);
  if (peek == 'C' || peek == 'D')
    return d_ctor_dtor_name(di);
  if (peek == 'W')
    return d_module_entity(di);
  if (peek == 'L') {
    d_advance(di, 1);
    d_component *result = d_source_name(di);
    if (result == nullptr || !d_discriminator(di))
      return nullptr;
    return result;
  }
  if (peek == 'U' && d_peek_next_char(di) == 'l') {
    // A closure type.  Like an unnamed type it is a substitution candidate
    // only as part of the prefix or type that contains it.
    return d_lambda(di);
  }
  if (peek == 'U' && d_peek_next_char(di) == 't') {
    d_advance(di, 2);
    const int number = d_compact_number(di);
    if (number < 0)
      return nullptr;
    return d_make_unnamed_type(di, number);
  }
  return nullptr;
}

// Letters that open the member-function qualifiers of a nested name: the
// cv-qualifiers and the ref-qualifiers, tested by one lookup since nearly
// every nested name is tested.
constexpr d_char_set kMemberQualifierLetters = d_make_char_set("rVKRO");

inline bool d_is_member_qualifier(char c) {
  return d_in_set(kMemberQualifierLetters, c);
}

// The member-function qualifiers at the start of a nested name: the
// cv-qualifiers, each wrapping the next, go to *chain, a ref-qualifier to
// *ref_qualifier.  Returns the slot where the name goes; null on failure.
d_component **d_member_qualifiers(d_parse_state *di, d_component **chain,
                                  d_component **ref_qualifier) {
  d_component **innermost = d_cv_qualifiers(di, chain, true);
  if (innermost == nullptr)
    return nullptr;
  if (d_peek_char(di) == 'R' || d_peek_char(di) == 'O') {
    *ref_qualifier = d_make_comp(di,
                                 d_next_char(di) == 'R'
                                     ? DC_REFERENCE_THIS
                                     : DC_RVALUE_REFERENCE_THIS,
                                 nullptr, nullptr);
    if (*ref_qualifier == nullptr)
      return nullptr;
  }
  return innermost;
}

__attribute__((always_inline)) inline d_component *
d_nested_name(d_parse_state *di) {
  if (!d_check_char(di, 'N'))
    return nullptr;
  d_component *chain = nullptr;
  d_component **innermost = nullptr;
  d_component *ref_qualifier = nullptr;
  const char peek = d_peek_char(di);
  if (d_is_member_qualifier(peek)) {
    innermost = d_member_qualifiers(di, &chain, &ref_qualifier);
    if (innermost == nullptr)
      return nullptr;
  }

  d_component *result = d_prefix(di);
  if (result == nullptr)
    return nullptr;
  if (innermost != nullptr) {
    *innermost = result;
    result = chain;
    if (ref_qualifier != nullptr) {
      ref_qualifier->ops.left = result;
      result = ref_qualifier;
    }
  }
  if (!d_check_char(di, 'E'))
    return nullptr;
  return result;
}

__attribute__((always_inline)) inline d_component *
d_nested_name_level(d_parse_state *di) {
  d_nesting_guard guard(di);
  if (guard.too_deep())
    return nullptr;
  return d_nested_name(di);
}

} // namespace

d_component *d_nested_name_type(d_parse_state *di) {
  // The levels cplus_demangle_type and d_name would count.
  d_nesting_guard type_level(di);
  d_nesting_guard name_level(di);
  if (name_level.too_deep())
    return nullptr;
  d_component *type = d_nested_name(di);
  if (!d_push_substitution(di, type))
    return nullptr;
  return type;
}

namespace {

// The pieces of a nested name other than source names, substitutions and
// template arguments.  Out of d_prefix's loop, so that its common cases
// stay a few predictable tests rather than one jump table, whose indirect
// branch is hard to predict.  Sets *skip for a lambda initializer's scope,
// which is not represented.
__attribute__((noinline)) d_component *
d_prefix_other_piece(d_parse_state *di, const d_component *result, bool *skip) {
  const char peek = d_peek_char(di);
  if (peek == 'D') {
    const char after = d_peek_next_char(di);
    return after == 'T' || after == 't' ? cplus_demangle_type(di)
                                        : d_unqualified_name(di);
  }
  if (d_is_lower(peek) || peek == 'U' || peek == 'C' || peek == 'L' ||
      peek == 'W')
    return d_unqualified_name(di);
  if (peek == 'T')
    return d_template_param(di);
  if (peek == 'M' && result != nullptr) {
    d_advance(di, 1);
    *skip = true;
  }
  return nullptr; // the end of the text included
}

// The scopes and the final name of a nested name, left to right; every
// scope built so far is a substitution candidate.
__attribute__((always_inline)) inline d_component *d_prefix(d_parse_state *di) {
  d_component *result = nullptr;
  for (;;) {
    const char peek = d_peek_char(di);
    bool template_args = false;
    bool from_substitution = false;
    d_component *piece;
    if (d_is_digit(peek)) {
      // The usual scope or member: a source name (its length cannot start
      // with 'n', a digit is next).
      piece = d_with_abi_tags(di, d_identifier(di, d_read_digits(di)));
    } else if (peek == 'I') {
      if (result == nullptr)
        return nullptr;
      template_args = true;
      piece = d_template_args(di);
    } else if (peek == 'S') {
      piece = d_substitution(di, 1);
      from_substitution = true;
    } else if (peek == 'E') {
      return result;
    } else {
      bool skip = false;
      piece = d_prefix_other_piece(di, result, &skip);
      if (skip)
        continue;
    }
    if (piece == nullptr)
      return nullptr;
    if (result == nullptr)
      result = piece;
    else if (template_args)
      result = d_make_comp(di, DC_TEMPLATE, result, piece);
    else
      result = d_make_comp(di, DC_QUALIFIED_NAME, result, piece);
    if (result == nullptr)
      return nullptr;
    // The whole name is no candidate here: the caller decides.
    if (d_peek_char(di) == 'E')
      return result;
    if (!from_substitution && !d_push_substitution(di, result))
      return nullptr;
  }
}

d_component *d_local_name(d_parse_state *di) {
  if (!d_check_char(di, 'Z'))
    return nullptr;
  d_component *function = d_encoding(di, 0);
  if (function == nullptr || !d_check_char(di, 'E'))
    return nullptr;

  if (d_check_char(di, 's')) {
    if (!d_discriminator(di))
      return nullptr;
    return d_make_comp(di, DC_LOCAL_NAME, function,
                       d_make_fixed_name(di, "string literal"));
  }

  int default_arg = -1;
  if (d_check_char(di, 'd')) {
    default_arg = d_compact_number(di);
    if (default_arg < 0)
      return nullptr;
  }
  d_component *entity = d_name(di);
  if (entity == nullptr)
    return nullptr;
  // Lambdas and unnamed types carry their own discriminators.
  if (entity->kind != DC_LAMBDA && entity->kind != DC_UNNAMED_TYPE &&
      !d_discriminator(di))
    return nullptr;
  if (default_arg >= 0)
    entity = d_make_default_arg(di, entity, default_arg);
  return d_make_comp(di, DC_LOCAL_NAME, function, entity);
}

// "Ul", the lambda's template parameter declarations and requires-clause
// if any, its parameter types, 'E' and its number.
d_component *d_lambda(d_parse_state *di) {
  d_advance(di, 2);
  d_component *head = nullptr;
  d_component **tail = &head;
  int counts[3] = {0, 0, 0};
  while (d_peek_char(di) == 'T' && d_is_param_decl_code(d_peek_next_char(di))) {
    if (!d_list_append(di, DC_TEMPLATE_ARGUMENT_LIST, tail,
                       d_template_param_decl(di, counts)))
      return nullptr;
  }
  d_component *head_requires = nullptr;
  if (head != nullptr && d_check_char(di, 'Q')) {
    head_requires = d_expression(di);
    if (head_requires == nullptr)
      return nullptr;
  }
  d_component *sig = d_parmlist(di);
  if (sig == nullptr)
    return nullptr;
  if (head != nullptr)
    sig = d_make_comp(di, DC_LAMBDA_SIGNATURE, head, sig);
  if (sig != nullptr && head_requires != nullptr)
    sig = d_make_comp(di, DC_REQUIRES, sig, head_requires);
  if (sig != nullptr && d_check_char(di, 'Q'))
    sig = d_make_comp(di, DC_REQUIRES, sig, d_expression(di));
  if (sig == nullptr || !d_check_char(di, 'E'))
    return nullptr;
  const int number = d_compact_number(di);
  if (number < 0)
    return nullptr;
  return d_make_lambda(di, sig, number);
}

// "DC", the names a structured binding declares, 'E'.
d_component *d_structured_binding(d_parse_state *di) {
  d_advance(di, 2);
  d_component *names =
      d_read_list(di, DC_ARGUMENT_LIST, 'E', d_source_name);
  if (names == nullptr || d_left(names) == nullptr)
    return nullptr;
  return d_make_comp(di, DC_STRUCTURED_BINDING, names, nullptr);
}

// A name attached to a named module: "W" [P] <source-name>, repeated, then
// the unqualified name.  Each module name so far is a substitution
// candidate.
d_component *d_module_entity(d_parse_state *di) {
  d_component *module = nullptr;
  while (d_check_char(di, 'W')) {
    const d_comp_kind kind =
        d_check_char(di, 'P') ? DC_MODULE_PARTITION : DC_MODULE_NAME;
    module = d_make_comp(di, kind, module, d_source_name(di));
    if (!d_push_substitution(di, module))
      return nullptr;
  }
  const char peek = d_peek_char(di);
  if (peek == 'W' || peek == '\0')
    return nullptr;
  return d_make_comp(di, DC_MODULE_ENTITY, d_unqualified_name(di), module);
}

d_component *d_ctor_dtor_name(d_parse_state *di) {
  if (di->last_name == nullptr)
    return nullptr;
  const char letter = d_peek_char(di);
  const char variant = d_peek_next_char(di);
  if (letter == 'C' && variant == 'I') {
    // An inheriting constructor: the base class it inherits from follows
    // (template arguments after it are the constructor's own); it is
    // shown as a constructor of the derived class.
    const char which = d_peek_at(di, 2);
    if (which != '1' && which != '2')
      return nullptr;
    d_advance(di, 3);
    d_component *const derived = di->last_name;
    d_component *base = d_is_digit(d_peek_char(di)) ? d_source_name(di)
                                                    : cplus_demangle_type(di);
    if (base == nullptr)
      return nullptr;
    di->last_name = derived;
    return d_make_ctor(di, which - '0', derived);
  }
  for (const structor_code &code : structor_codes) {
    if (code.letter == letter && code.variant == variant) {
      d_advance(di, 2);
      return code.kind == DC_CTOR
                 ? d_make_ctor(di, code.number, di->last_name)
                 : d_make_dtor(di, code.number, di->last_name);
    }
  }
  return nullptr;
}

} // namespace

d_component *d_unqualified_name(d_parse_state *di) {
  return d_with_abi_tags(di, d_untagged_unqualified_name(di));
}

d_component *d_source_name(d_parse_state *di) {
  return d_read_source_name(di);
}

// --- Substitutions and template arguments ----------------------------------

d_component *d_template_param_decl(d_parse_state *di, int counts[3]) {
  if (!d_check_char(di, 'T'))
    return nullptr;
  const char code = d_next_char(di);
  for (const param_decl_code &entry : param_decl_codes) {
    if (entry.code != code)
      continue;
    d_component *sub = nullptr;
    switch (entry.kind) {
    case DC_PARAM_PACK_DECL:
      return d_make_comp(di, DC_PARAM_PACK_DECL,
                         d_template_param_decl(di, counts), nullptr);
    case DC_CONSTRAINED_PARAM_DECL:
      sub = d_name(di);
      break;
    case DC_NON_TYPE_PARAM_DECL:
      sub = cplus_demangle_type(di);
      break;
    case DC_TEMPLATE_PARAM_DECL: {
      // Its own parameters are numbered apart from the enclosing ones.
      int inner_counts[3] = {0, 0, 0};
      d_component **tail = &sub;
      while (!d_check_char(di, 'E')) {
        if (d_peek_char(di) == 'Q') {
          d_advance(di, 1);
          if (d_expression(di) == nullptr || !d_check_char(di, 'E'))
            return nullptr;
          break;
        }
        if (!d_list_append(di, DC_TEMPLATE_ARGUMENT_LIST, tail,
                           d_template_param_decl(di, inner_counts)))
          return nullptr;
      }
      break;
    }
    default:
      break;
    }
    const int index = counts[static_cast<int>(entry.counter)]++;
    return d_make_param_decl(di, entry.kind, sub, index);
  }
  return nullptr;
}

long long d_seq_id(d_parse_state *di, char c) {
  if (c == '_')
    return 0;
  uint32_t id = 0;
  while (c != '_') {
    uint32_t value;
    if (d_is_digit(c))
      value = static_cast<uint32_t>(c - '0');
    else if (d_is_upper(c))
      value = static_cast<uint32_t>(c - 'A') + 10;
    else
      return -1;
    if (id > (UINT32_MAX - value) / 36)
      return -1;
    id = id * 36 + value;
    c = d_next_char(di);
  }
  return static_cast<long long>(id) + 1;
}

namespace {

// d_substitution after the 'S', for every form but the two short
// back-references.
__attribute__((noinline)) d_component *
d_substitution_body(d_parse_state *di, int prefix) {
  char c = d_next_char(di);
  if (c == '_' || d_is_digit(c) || d_is_upper(c)) {
    const long long index = d_seq_id(di, c);
    if (index < 0 || index >= di->next_sub)
      return nullptr;
    return di->subs[index];
  }

  // A constructor or destructor right after the abbreviation is named after
  // the full class, so it needs the long form.
  bool verbose = (di->options & DEM_VERBOSE) != 0;
  if (!verbose && prefix) {
    const char peek = d_peek_char(di);
    verbose = peek == 'C' || peek == 'D';
  }
  for (const standard_sub_info &entry : standard_subs) {
    if (entry.code != c)
      continue;
    if (!entry.structor.empty()) {
      di->last_name = d_make_std_substitution(
          di, entry.structor.data(), static_cast<int>(entry.structor.size()));
      if (di->last_name == nullptr)
        return nullptr;
    }
    const std::string_view text = verbose ? entry.full : entry.simple;
    return d_make_std_substitution(di, text.data(),
                                   static_cast<int>(text.size()));
  }
  return nullptr;
}

} // namespace

d_component *d_substitution(d_parse_state *di, int prefix) {
  if (!d_check_char(di, 'S'))
    return nullptr;
  // Most references are S_ or S<digit>_; they are read without a frame.
  const char c = d_peek_char(di);
  int index;
  if (c == '_') {
    d_step_over_peeked(di);
    index = 0;
  } else if (d_is_digit(c) && d_peek_next_char(di) == '_') {
    d_advance(di, 2);
    index = c - '0' + 1;
  } else {
    return d_substitution_body(di, prefix);
  }
  return index < di->next_sub ? di->subs[index] : nullptr;
}

d_component *d_template_param(d_parse_state *di) {
  if (!d_check_char(di, 'T'))
    return nullptr;
  const int index = d_compact_number(di);
  if (index < 0)
    return nullptr;
  return d_make_template_param(di, index);
}

namespace {

// The body of d_template_arg, inlined into the argument loop.
__attribute__((always_inline)) inline d_component *
d_read_template_arg(d_parse_state *di) {
  switch (d_peek_char(di)) {
  case 'X': {
    d_advance(di, 1);
    d_component *expr = d_expression(di);
    if (!d_check_char(di, 'E'))
      return nullptr;
    return expr;
  }
  case 'L':
    return d_expr_primary(di);
  case 'I':
  case 'J':
    return d_template_args(di);
  default:
    return d_read_type(di);
  }
}

} // namespace

d_component *d_template_args(d_parse_state *di) {
  d_nesting_guard guard(di);
  if (guard.too_deep())
    return nullptr;
  // Names read inside the arguments must not name a later structor.
  d_component *const saved_last_name = di->last_name;
  const char open = d_peek_char(di);
  if (open != 'I' && open != 'J')
    return nullptr;
  d_step_over_peeked(di);
  if (d_check_char(di, 'E'))
    return d_make_comp(di, DC_TEMPLATE_ARGUMENT_LIST, nullptr, nullptr);

  d_component *list = nullptr;
  d_component **tail = &list;
  do {
    if (list != nullptr && d_check_char(di, 'Q')) {
      // A requires-clause after the arguments.  It is read but not shown:
      // the list must stay a plain list for the template parameters that
      // refer to it.
      if (d_expression(di) == nullptr || !d_check_char(di, 'E'))
        return nullptr;
      break;
    }
    if (!d_list_append(di, DC_TEMPLATE_ARGUMENT_LIST, tail,
                       d_read_template_arg(di)))
      return nullptr;
  } while (!d_check_char(di, 'E'));
  di->last_name = saved_last_name;
  return list;
}

d_component *d_template_arg(d_parse_state *di) {
  return d_read_template_arg(di);
}
