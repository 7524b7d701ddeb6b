// Itanium C++ ABI demangler, parser half two: types, function types,
// operator names and expressions.
#include "demangle/itanium.h"
#include "demangle/itanium_parse.h"

#include <string_view>

namespace {

// The two-letter codes after 'D' that name builtin types, with their
// table index.
struct d_builtin_code {
  char code;
  int index;
};

constexpr d_builtin_code d_builtin_codes[] = {
    {'f', 26}, {'d', 27}, {'e', 28}, {'h', 29},
    {'s', 30}, {'i', 31}, {'n', 32},
};

// One-letter type modifiers and the kind that wraps the modified type.
struct d_modifier_code {
  char code;
  d_comp_kind kind;
};

constexpr d_modifier_code d_modifier_codes[] = {
    {'O', DC_RVALUE_REFERENCE}, {'P', DC_POINTER}, {'R', DC_REFERENCE},
    {'C', DC_COMPLEX},          {'G', DC_IMAGINARY},
};

bool d_is_builtin_letter(char c) {
  return d_is_lower(c) && cplus_demangle_builtin_types[c - 'a'].name != nullptr;
}

bool d_code_is(const d_component *op, std::string_view code) {
  return op->kind == DC_OPERATOR && std::string_view(op->op->code) == code;
}

d_component *d_qualified_type(d_parse_state *di);
d_component *d_d_type(d_parse_state *di, bool *push);
d_component *d_array_type(d_parse_state *di);
d_component *d_operator_expression(d_parse_state *di);

} // namespace

// --- Types -----------------------------------------------------------------

d_component *cplus_demangle_type(d_parse_state *di) {
  d_nesting_guard guard(di);
  if (guard.too_deep())
    return nullptr;

  const char peek = d_peek_char(di);
  if (peek == 'r' || peek == 'V' || peek == 'K')
    return d_qualified_type(di);
  if (d_is_builtin_letter(peek)) {
    d_advance(di, 1);
    return d_make_builtin_type(di, &cplus_demangle_builtin_types[peek - 'a']);
  }

  d_component *result = nullptr;
  bool push = true;
  switch (peek) {
  case 'u':
    d_advance(di, 1);
    result = d_make_comp(di, DC_VENDOR_TYPE, d_source_name(di), nullptr);
    break;
  case 'F':
    result = d_function_type(di);
    break;
  case '0': case '1': case '2': case '3': case '4':
  case '5': case '6': case '7': case '8': case '9':
  case 'N':
  case 'Z':
    result = d_name(di);
    break;
  case 'A':
    result = d_array_type(di);
    break;
  case 'M': {
    d_advance(di, 1);
    d_component *class_type = cplus_demangle_type(di);
    if (class_type == nullptr)
      return nullptr;
    d_component *member_type = cplus_demangle_type(di);
    if (member_type == nullptr)
      return nullptr;
    result = d_make_comp(di, DC_MEMBER_POINTER_TYPE, class_type, member_type);
    break;
  }
  case 'T':
    result = d_template_param(di);
    if (result != nullptr && d_peek_char(di) == 'I') {
      if (!d_push_substitution(di, result))
        return nullptr;
      result = d_make_comp(di, DC_TEMPLATE, result, d_template_args(di));
    }
    break;
  case 'S': {
    const char after = d_peek_next_char(di);
    if (after == '_' || d_is_digit(after) || d_is_upper(after)) {
      result = d_substitution(di, 0);
      if (result != nullptr && d_peek_char(di) == 'I')
        result = d_make_comp(di, DC_TEMPLATE, result, d_template_args(di));
      else
        push = false; // already recorded
    } else {
      result = d_name(di);
      if (result != nullptr && result->kind == DC_STD_SUBSTITUTION)
        push = false;
    }
    break;
  }
  case 'O':
  case 'P':
  case 'R':
  case 'C':
  case 'G':
    d_advance(di, 1);
    for (const d_modifier_code &modifier : d_modifier_codes) {
      if (modifier.code == peek) {
        result = d_make_comp(di, modifier.kind, cplus_demangle_type(di),
                             nullptr);
        break;
      }
    }
    break;
  case 'U': {
    d_advance(di, 1);
    d_component *qualifier = d_source_name(di);
    if (qualifier == nullptr)
      return nullptr;
    result = d_make_comp(di, DC_VENDOR_QUALIFIER, cplus_demangle_type(di),
                         qualifier);
    break;
  }
  case 'D':
    result = d_d_type(di, &push);
    break;
  default:
    return nullptr;
  }
  if (result == nullptr)
    return nullptr;
  if (push && !d_push_substitution(di, result))
    return nullptr;
  return result;
}

namespace {

// 'r', 'V', 'K' and the type or function type they qualify.
d_component *d_qualified_type(d_parse_state *di) {
  d_component *result = nullptr;
  d_component **innermost = d_cv_qualifiers(di, &result, false);
  if (innermost == nullptr)
    return nullptr;
  *innermost = d_peek_char(di) == 'F' ? d_function_type(di)
                                      : cplus_demangle_type(di);
  if (*innermost == nullptr)
    return nullptr;
  // A function type's ref-qualifier goes outside its cv-qualifiers.
  if ((*innermost)->kind == DC_REFERENCE_THIS ||
      (*innermost)->kind == DC_RVALUE_REFERENCE_THIS) {
    d_component *ref = *innermost;
    *innermost = d_left(ref);
    ref->ops.left = result;
    result = ref;
  }
  if (!d_push_substitution(di, result))
    return nullptr;
  return result;
}

// The types that start with 'D'.  Clears *push for those that are not
// substitution candidates.
d_component *d_d_type(d_parse_state *di, bool *push) {
  d_advance(di, 1);
  const char code = d_next_char(di);
  for (const d_builtin_code &builtin : d_builtin_codes) {
    if (builtin.code == code) {
      *push = false;
      return d_make_builtin_type(
          di, &cplus_demangle_builtin_types[builtin.index]);
    }
  }
  switch (code) {
  case 'T':
  case 't': {
    d_component *result =
        d_make_comp(di, DC_DECLTYPE, d_expression(di), nullptr);
    if (result == nullptr || d_next_char(di) != 'E')
      return nullptr;
    return result;
  }
  case 'p':
    return d_make_comp(di, DC_PACK_EXPANSION, cplus_demangle_type(di),
                       nullptr);
  case 'a':
    *push = false;
    return d_make_name(di, "auto", 4);
  case 'F': {
    // Fixed point: [integral bits] length type, fractional bits, 's' for
    // saturating.  The bit counts are not shown.
    *push = false;
    const bool accum = d_is_digit(d_peek_char(di));
    if (accum && d_number(di) == D_NUMBER_OVERFLOW)
      return nullptr;
    d_component *length = cplus_demangle_type(di);
    if (length == nullptr || d_number(di) == D_NUMBER_OVERFLOW)
      return nullptr;
    const bool sat = d_next_char(di) == 's';
    return d_make_fixed_point(di, length, accum, sat);
  }
  case 'v': {
    d_component *dimension;
    if (d_check_char(di, '_'))
      dimension = d_expression(di);
    else
      dimension = d_number_component(di);
    if (dimension == nullptr || !d_check_char(di, '_'))
      return nullptr;
    return d_make_comp(di, DC_VECTOR_TYPE, dimension, cplus_demangle_type(di));
  }
  default:
    return nullptr;
  }
}

d_component *d_array_type(d_parse_state *di) {
  if (!d_check_char(di, 'A'))
    return nullptr;
  d_component *dimension = nullptr;
  if (d_peek_char(di) == '_') {
    // No bound.
  } else if (d_is_digit(d_peek_char(di))) {
    int len = 0;
    while (d_is_digit(d_peek_at(di, len)))
      ++len;
    dimension = d_make_name(di, di->next, len);
    d_advance(di, len);
    if (dimension == nullptr)
      return nullptr;
  } else {
    dimension = d_expression(di);
    if (dimension == nullptr)
      return nullptr;
  }
  if (!d_check_char(di, '_'))
    return nullptr;
  return d_make_comp(di, DC_ARRAY_TYPE, dimension, cplus_demangle_type(di));
}

} // namespace

d_component **d_cv_qualifiers(d_parse_state *di, d_component **slot,
                              bool member_fn) {
  d_component **const first = slot;
  for (;;) {
    d_comp_kind kind;
    switch (d_peek_char(di)) {
    case 'r':
      kind = member_fn ? DC_RESTRICT_THIS : DC_RESTRICT;
      break;
    case 'V':
      kind = member_fn ? DC_VOLATILE_THIS : DC_VOLATILE;
      break;
    case 'K':
      kind = member_fn ? DC_CONST_THIS : DC_CONST;
      break;
    default:
      kind = DC_NAME;
      break;
    }
    if (kind == DC_NAME)
      break;
    d_advance(di, 1);
    *slot = d_make_comp(di, kind, nullptr, nullptr);
    if (*slot == nullptr)
      return nullptr;
    slot = &(*slot)->ops.left;
  }
  // Qualifiers in front of a function type qualify the function itself.
  if (!member_fn && d_peek_char(di) == 'F') {
    for (d_component **p = first; p != slot; p = &(*p)->ops.left) {
      switch ((*p)->kind) {
      case DC_RESTRICT:
        (*p)->kind = DC_RESTRICT_THIS;
        break;
      case DC_VOLATILE:
        (*p)->kind = DC_VOLATILE_THIS;
        break;
      case DC_CONST:
        (*p)->kind = DC_CONST_THIS;
        break;
      default:
        break;
      }
    }
  }
  return slot;
}

d_component *d_ref_qualifier(d_parse_state *di, d_component *dc) {
  if (dc == nullptr)
    return nullptr;
  if (d_check_char(di, 'R'))
    return d_make_comp(di, DC_REFERENCE_THIS, dc, nullptr);
  if (d_check_char(di, 'O'))
    return d_make_comp(di, DC_RVALUE_REFERENCE_THIS, dc, nullptr);
  return dc;
}

d_component *d_function_type(d_parse_state *di) {
  if (!d_check_char(di, 'F'))
    return nullptr;
  d_check_char(di, 'Y'); // extern "C": not shown
  d_component *result =
      d_ref_qualifier(di, d_bare_function_type(di, 1));
  if (result == nullptr || !d_check_char(di, 'E'))
    return nullptr;
  return result;
}

d_component *d_bare_function_type(d_parse_state *di, int has_return_type) {
  if (d_check_char(di, 'J'))
    has_return_type = 1;
  d_component *return_type = nullptr;
  if (has_return_type) {
    return_type = cplus_demangle_type(di);
    if (return_type == nullptr)
      return nullptr;
  }
  d_component *params = d_parmlist(di);
  if (params == nullptr)
    return nullptr;
  return d_make_comp(di, DC_FUNCTION_TYPE, return_type, params);
}

d_component *d_parmlist(d_parse_state *di) {
  d_component *list = nullptr;
  d_component **tail = &list;
  for (;;) {
    const char peek = d_peek_char(di);
    if (peek == '\0' || peek == 'E' || peek == '.')
      break;
    // The function's own ref-qualifier ends the list.
    if ((peek == 'R' || peek == 'O') && d_peek_next_char(di) == 'E')
      break;
    d_component *type = cplus_demangle_type(di);
    if (type == nullptr)
      return nullptr;
    *tail = d_make_comp(di, DC_ARGUMENT_LIST, type, nullptr);
    if (*tail == nullptr)
      return nullptr;
    tail = &(*tail)->ops.right;
  }
  if (list == nullptr)
    return nullptr;
  // (void) is an empty list.
  if (d_right(list) == nullptr && d_left(list)->kind == DC_BUILTIN_TYPE &&
      d_left(list)->builtin->print == BP_VOID)
    list->ops.left = nullptr;
  return list;
}

// --- Operators and expressions ---------------------------------------------

d_component *d_operator_name(d_parse_state *di) {
  const char c1 = d_next_char(di);
  const char c2 = d_next_char(di);
  if (c1 == 'v' && d_is_digit(c2))
    return d_make_vendor_operator(di, c2 - '0', d_source_name(di));
  if (c1 == 'c' && c2 == 'v')
    return d_make_comp(di, DC_CAST, cplus_demangle_type(di), nullptr);

  const char code[2] = {c1, c2};
  const std::string_view wanted(code, 2);
  int low = 0;
  int high = D_OPERATOR_COUNT;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const std::string_view candidate(cplus_demangle_operators[middle].code);
    if (candidate == wanted)
      return d_make_operator(di, &cplus_demangle_operators[middle]);
    if (candidate < wanted)
      low = middle + 1;
    else
      high = middle;
  }
  return nullptr;
}

d_component *d_expression(d_parse_state *di) {
  d_nesting_guard guard(di);
  if (guard.too_deep())
    return nullptr;

  const char peek = d_peek_char(di);
  const char after = d_peek_next_char(di);
  if (peek == 'L')
    return d_expr_primary(di);
  if (peek == 'T')
    return d_template_param(di);
  if (peek == 's' && after == 'r') {
    d_advance(di, 2);
    d_component *type = cplus_demangle_type(di);
    d_component *name = d_unqualified_name(di);
    if (type == nullptr || name == nullptr)
      return nullptr;
    if (d_peek_char(di) == 'I')
      name = d_make_comp(di, DC_TEMPLATE, name, d_template_args(di));
    return d_make_comp(di, DC_QUALIFIED_NAME, type, name);
  }
  if (peek == 's' && after == 'p') {
    d_advance(di, 2);
    return d_make_comp(di, DC_PACK_EXPANSION, d_expression(di), nullptr);
  }
  if (peek == 'f' && after == 'p') {
    d_advance(di, 2);
    if (d_check_char(di, 'T'))
      return d_make_function_param(di, 0);
    const int index = d_compact_number(di);
    if (index < 0)
      return nullptr;
    return d_make_function_param(di, static_cast<long>(index) + 1);
  }
  if (d_is_digit(peek) || (peek == 'o' && after == 'n')) {
    if (peek == 'o')
      d_advance(di, 2);
    d_component *name = d_unqualified_name(di);
    if (name == nullptr)
      return nullptr;
    if (d_peek_char(di) == 'I')
      return d_make_comp(di, DC_TEMPLATE, name, d_template_args(di));
    return name;
  }
  if ((peek == 'i' || peek == 't') && after == 'l') {
    d_advance(di, 2);
    d_component *type = nullptr;
    if (peek == 't') {
      type = cplus_demangle_type(di);
      if (type == nullptr)
        return nullptr;
    }
    return d_make_comp(di, DC_INITIALIZER_LIST, type, d_exprlist(di, 'E'));
  }
  return d_operator_expression(di);
}

namespace {

d_component *d_operator_expression(d_parse_state *di) {
  d_component *op = d_operator_name(di);
  if (op == nullptr)
    return nullptr;
  if (d_code_is(op, "st"))
    return d_make_comp(di, DC_UNARY, op, cplus_demangle_type(di));

  int args;
  switch (op->kind) {
  case DC_OPERATOR:
    args = op->op->args;
    break;
  case DC_VENDOR_OPERATOR:
    // A vendor operator has no code to say how two or three operands are
    // read, so only the nullary and unary forms are accepted.
    args = op->vendor_op.args;
    if (args > 1)
      return nullptr;
    break;
  case DC_CAST:
    args = 1;
    break;
  default:
    return nullptr;
  }

  switch (args) {
  case 0:
    return d_make_comp(di, DC_NULLARY, op, nullptr);
  case 1: {
    bool postfix = false;
    if (d_code_is(op, "pp") || d_code_is(op, "mm"))
      postfix = !d_check_char(di, '_');
    d_component *operand;
    if (op->kind == DC_CAST && d_check_char(di, '_'))
      operand = d_exprlist(di, 'E');
    else
      operand = d_expression(di);
    if (postfix)
      operand = d_make_comp(di, DC_BINARY_OPERANDS, operand, operand);
    return d_make_comp(di, DC_UNARY, op, operand);
  }
  case 2: {
    d_component *first;
    if (d_code_is(op, "dc") || d_code_is(op, "sc") || d_code_is(op, "cc") ||
        d_code_is(op, "rc"))
      first = cplus_demangle_type(di);
    else
      first = d_expression(di);
    if (first == nullptr)
      return nullptr;
    d_component *second;
    if (d_code_is(op, "cl")) {
      second = d_exprlist(di, 'E');
    } else if (d_code_is(op, "dt") || d_code_is(op, "pt")) {
      second = d_unqualified_name(di);
      if (second != nullptr && d_peek_char(di) == 'I')
        second = d_make_comp(di, DC_TEMPLATE, second, d_template_args(di));
    } else {
      second = d_expression(di);
    }
    return d_make_comp(di, DC_BINARY, op,
                       d_make_comp(di, DC_BINARY_OPERANDS, first, second));
  }
  case 3: {
    d_component *first;
    d_component *second;
    d_component *third;
    if (d_code_is(op, "qu")) {
      first = d_expression(di);
      second = first != nullptr ? d_expression(di) : nullptr;
      third = second != nullptr ? d_expression(di) : nullptr;
      if (third == nullptr)
        return nullptr;
    } else if (d_code_is(op, "nw") || d_code_is(op, "na")) {
      // new (placement) type [initializer]
      first = d_exprlist(di, '_');
      second = first != nullptr ? cplus_demangle_type(di) : nullptr;
      if (second == nullptr)
        return nullptr;
      if (d_check_char(di, 'E')) {
        third = nullptr;
      } else if (d_peek_char(di) == 'p' && d_peek_next_char(di) == 'i') {
        d_advance(di, 2);
        third = d_exprlist(di, 'E');
        if (third == nullptr)
          return nullptr;
      } else if (d_peek_char(di) == 'i' && d_peek_next_char(di) == 'l') {
        third = d_expression(di);
        if (third == nullptr)
          return nullptr;
      } else {
        return nullptr;
      }
    } else {
      return nullptr;
    }
    return d_make_comp(
        di, DC_TERNARY, op,
        d_make_comp(di, DC_TERNARY_OPERANDS1, first,
                    d_make_comp(di, DC_TERNARY_OPERANDS2, second, third)));
  }
  default:
    return nullptr;
  }
}

} // namespace

d_component *d_exprlist(d_parse_state *di, char terminator) {
  if (d_check_char(di, terminator))
    return d_make_comp(di, DC_ARGUMENT_LIST, nullptr, nullptr);
  d_component *list = nullptr;
  d_component **tail = &list;
  do {
    d_component *expr = d_expression(di);
    if (expr == nullptr)
      return nullptr;
    *tail = d_make_comp(di, DC_ARGUMENT_LIST, expr, nullptr);
    if (*tail == nullptr)
      return nullptr;
    tail = &(*tail)->ops.right;
  } while (!d_check_char(di, terminator));
  return list;
}

d_component *d_expr_primary(d_parse_state *di) {
  if (!d_check_char(di, 'L'))
    return nullptr;
  d_component *result;
  if (d_peek_char(di) == '_' || d_peek_char(di) == 'Z') {
    result = cplus_demangle_mangled_name(di, 0);
  } else {
    d_component *type = cplus_demangle_type(di);
    if (type == nullptr)
      return nullptr;
    const d_comp_kind kind =
        d_check_char(di, 'n') ? DC_NEGATIVE_LITERAL : DC_LITERAL;
    int len = 0;
    while (d_peek_at(di, len) != 'E') {
      if (d_peek_at(di, len) == '\0')
        return nullptr;
      ++len;
    }
    d_component *value = d_make_name(di, di->next, len);
    d_advance(di, len);
    result = d_make_comp(di, kind, type, value);
  }
  if (result == nullptr || !d_check_char(di, 'E'))
    return nullptr;
  return result;
}
