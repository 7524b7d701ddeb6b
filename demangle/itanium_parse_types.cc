// Itanium C++ ABI demangler, parser half two: types, function types,
// operator names and expressions.
#include "demangle/itanium.h"
#include "demangle/itanium_parse.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace {

// The two-letter codes after 'D' that name builtin types, with their
// table index.
struct d_builtin_code {
  // The letter that follows 'D' in the mangled type.
  char code;
  // Index into cplus_demangle_builtin_types for d_builtin_codes, or into d_modern_builtin_types
  // for d_modern_builtin_codes.
  int index;
};

// d_d_type searches this table after d_modern_builtin_codes. No letter appears in both tables, so
// the order of the two searches does not change which entry matches.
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
// Checked when compiling: every kind in d_modifier_codes must satisfy d_rule_is_left, so adding a
// modifier whose kind fails that rule stops the build.
static_assert(std::ranges::all_of(d_modifier_codes,
                                  [](const d_modifier_code &modifier) {
                                    return d_rule_is_left(modifier.kind);
                                  }));

// The kind each modifier letter wraps its type in, indexed by character;
// DC_NAME, which is no modifier's kind, for the other characters.  A load
// rather than a chain of tests, which the compiler makes a jump table.
constexpr std::array<d_comp_kind, 256> kModifierKinds = [] {
  // The array is filled with DC_NAME, which means "not a modifier", before the table entries
  // overwrite their own slots.
  std::array<d_comp_kind, 256> kinds{};
  kinds.fill(DC_NAME);
  // Each letter's slot gets its kind; for example, 'P' sets the slot for 'P' to DC_POINTER. The
  // cast keeps characters above 127 from becoming negative indexes where char is signed.
  for (const d_modifier_code &modifier : d_modifier_codes)
    kinds[static_cast<unsigned char>(modifier.code)] = modifier.kind;
  return kinds;
}();

// d_modifier_kind('R') gives DC_REFERENCE and d_modifier_kind('x') gives DC_NAME, which
// d_composite_type tests to mean the character is no modifier.
d_comp_kind d_modifier_kind(char c) {
  return kModifierKinds[static_cast<unsigned char>(c)];
}

// Dependent elaborated type specifiers: "Ts", "Tu", "Te".
struct elaborated_code {
  char code;
  std::string_view keyword;
};

// d_find_elaborated searches this table by the letter after 'T'. Any other letter falls through to
// the template-parameter path.
constexpr elaborated_code elaborated_codes[] = {
    {'s', "struct"}, {'u', "union"}, {'e', "enum"},
};

// Two-letter codes after 'D' of builtin types of current compilers, with
// their index in d_modern_builtin_types.
constexpr d_builtin_code d_modern_builtin_codes[] = {{'u', 0}, {'c', 1}};

// Exception specifications and the transaction-safe mark that may come
// before a function type: the character after 'D'.
constexpr bool d_is_function_prefix(char c) {
  // 'o', 'O' and 'w' start exception specifications and 'x' the transaction-safe mark, as
  // d_specified_function_type reads them.
  return c == 'o' || c == 'O' || c == 'w' || c == 'x';
}

// True for "F" and for "Do", "DO", "Dw" and "Dx". It only peeks, so it consumes nothing.
// d_qualified_type and d_cv_qualifier_chain use it to decide whether qualifiers apply to a
// function type.
bool d_function_type_follows(const d_parse_state *di) {
  return d_peek_char(di) == 'F' ||
         (d_peek_char(di) == 'D' && d_is_function_prefix(d_peek_next_char(di)));
}

// These are the wrapper kinds that d_specified_function_type puts around a function type, and that
// d_qualified_type peels off again to move cv- and ref-qualifiers inside them.
bool d_is_function_spec(const d_component *dc) {
  return dc->kind == DC_NOEXCEPT || dc->kind == DC_THROW_SPEC ||
         dc->kind == DC_TRANSACTION_SAFE;
}

// A linear search over three entries. It returns null for any letter other than 's', 'u' or 'e'.
const elaborated_code *d_find_elaborated(char code) {
  for (const elaborated_code &entry : elaborated_codes)
    if (entry.code == code)
      return &entry;
  return nullptr;
}

// Goes back to a saved state to read an ambiguous form the other way.
// Nested ambiguities could multiply the work, so a parse gets a fixed
// number of second readings.
bool d_restore_for_retry(d_parse_state *di, const d_parse_state &saved) {
  // The count is read before the state is overwritten, because the assignment below also restores
  // the older, larger count; without this, each retry would refill the budget.
  const int retries = di->retries;
  if (retries <= 0)
    return false;
  *di = saved;
  // The budget lives in the state and carries forward from there, so all ambiguous forms in one
  // parse share it; with a count of 2, two second readings are allowed and a third returns false.
  di->retries = retries - 1;
  return true;
}


// Matches only table operators: vendor operators and casts never match, whatever their text.
bool d_code_is(const d_component *op, std::string_view code) {
  return op->kind == DC_OPERATOR && std::string_view(op->op->code) == code;
}

// Bisection in a table of operators sorted by code.
const d_operator_info *d_find_operator(std::span<const d_operator_info> table,
                                       std::string_view wanted) {
  // Searches the half-open range [low, high). The table must be sorted by code in string_view
  // order, or entries are missed.
  size_t low = 0;
  size_t high = table.size();
  while (low < high) {
    // This form of the midpoint cannot overflow. For 5 entries the first probe is index 2; if its
    // code is smaller, low becomes 3 and the next probe is 4; if that one is larger, high becomes
    // 4 and index 3 is probed last.
    const size_t middle = low + (high - low) / 2;
    const std::string_view candidate(table[middle].code);
    if (candidate == wanted)
      return &table[middle];
    if (candidate < wanted)
      low = middle + 1;
    else
      high = middle;
  }
  // Not found. d_operator_name then tries the modern table.
  return nullptr;
}

// Declared ahead because the type and expression readers below call one another recursively.
d_component *d_qualified_type(d_parse_state *di);
d_component *d_d_type(d_parse_state *di, bool *push);
d_component *d_array_type(d_parse_state *di);
d_component *d_operator_expression(d_parse_state *di);
d_component *d_specified_function_type(d_parse_state *di);
d_component *d_float_or_fixed_type(d_parse_state *di, bool *push);
d_component *d_make_call(d_parse_state *di, d_component *callee,
                         d_component *args);
d_component *d_fold_expression(d_parse_state *di);
d_component *d_vendor_expression(d_parse_state *di);
d_component *d_subobject(d_parse_state *di);

} // namespace

// --- Types -----------------------------------------------------------------

d_component *cplus_demangle_type(d_parse_state *di) { return d_read_type(di); }

namespace {

// The composite types other than qualified, modified and substituted ones:
// out of d_composite_type, so that its common cases stay plain tests rather
// than one jump table, whose indirect branch is hard to predict.  Clears
// *push for those that are not substitution candidates.
__attribute__((noinline)) d_component *
d_other_composite_type(d_parse_state *di, char peek, bool *push) {
  // Stays null only for characters that no case handles.
  d_component *result = nullptr;
  switch (peek) {
  // A vendor type: 'u', a source name, then optional template arguments.
  case 'u':
    d_advance(di, 1);
    result = d_make_comp(di, DC_VENDOR_TYPE, d_source_name(di), nullptr);
    if (result != nullptr && d_peek_char(di) == 'I')
      result = d_make_comp(di, DC_TEMPLATE, result, d_template_args(di));
    break;
  case 'F':
    result = d_function_type(di);
    break;
  // A name in one of the forms d_name reads, whether a plain source name, a nested name, a local
  // name or a module name.
  case '0': case '1': case '2': case '3': case '4':
  case '5': case '6': case '7': case '8': case '9':
  case 'N':
  case 'Z':
  case 'W':
    result = d_name(di);
    break;
  case 'A':
    result = d_array_type(di);
    break;
  // A pointer to member: the class type, then the member type. Either failing aborts before any
  // node is built.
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
  // "Ts", "Tu" and "Te" are elaborated names; every other 'T' is a template parameter.
  case 'T':
    if (const elaborated_code *elaborated =
            d_find_elaborated(d_peek_next_char(di))) {
      d_advance(di, 2);
      d_component *name = d_name(di);
      // The keyword text is the right operand and the name the left.
      result = d_make_comp(
          di, DC_ELABORATED_TYPE, name,
          d_make_name(di, elaborated->keyword.data(),
                      static_cast<int>(elaborated->keyword.size())));
      break;
    }
    result = d_template_param(di);
    if (result != nullptr && d_peek_char(di) == 'I') {
      // The bare parameter is recorded before its arguments are read. d_composite_type then pushes
      // the templated result, because push stays true, so "T_IiE" leaves two substitution entries.
      if (!d_push_substitution(di, result))
        return nullptr;
      result = d_make_comp(di, DC_TEMPLATE, result, d_template_args(di));
    }
    break;
  // A vendor qualifier: a source name, optionally templated, then the type it qualifies. The type
  // is the left operand and the qualifier the right.
  case 'U': {
    d_advance(di, 1);
    d_component *qualifier = d_source_name(di);
    if (qualifier == nullptr)
      return nullptr;
    if (d_peek_char(di) == 'I') {
      qualifier = d_make_comp(di, DC_TEMPLATE, qualifier, d_template_args(di));
      if (qualifier == nullptr)
        return nullptr;
    }
    result = d_make_comp(di, DC_VENDOR_QUALIFIER, cplus_demangle_type(di),
                         qualifier);
    break;
  }
  // d_d_type may clear push for builtin and placeholder types.
  case 'D':
    result = d_d_type(di, push);
    break;
  default:
    return nullptr;
  }
  return result;
}

} // namespace

d_component *d_composite_type(d_parse_state *di) {
  // The guard bounds recursion depth, so deeply nested input yields null instead of using up the
  // stack.
  d_nesting_guard guard(di);
  if (guard.too_deep())
    return nullptr;

  const char peek = d_peek_char(di);
  // d_qualified_type pushes its own result, so returning here avoids a second push.
  if (d_is_cv_qualifier(peek))
    return d_qualified_type(di);

  d_component *result;
  bool push = true;
  if (const d_comp_kind modifier = d_modifier_kind(peek); modifier != DC_NAME) {
    // Consumes the modifier letter that was only peeked at.
    d_step_over_peeked(di);
    // The pointed-to type, read in this frame: pointers and references to
    // builtin and nested-name types are common.
    result = d_make_wrapping_comp(di, modifier, d_read_type(di));
  } else if (peek == 'S') {
    // An 'S' followed by '_', a digit or an uppercase letter refers back to the substitution table
    // (for example, "S_" or "S0_"); 'S' followed by a lowercase letter goes to d_name.
    const char after = d_peek_next_char(di);
    if (after == '_' || d_is_digit(after) || d_is_upper(after)) {
      result = d_substitution(di, 0);
      // A reference with template arguments is a new type and gets pushed. A bare reference is
      // already in the table.
      if (result != nullptr && d_peek_char(di) == 'I')
        result = d_make_comp(di, DC_TEMPLATE, result, d_template_args(di));
      else
        push = false; // already recorded
    } else {
      result = d_name(di);
      // Standard abbreviations come back as DC_STD_SUBSTITUTION and are not candidates.
      if (result != nullptr && result->kind == DC_STD_SUBSTITUTION)
        push = false;
    }
  } else {
    result = d_other_composite_type(di, peek, &push);
  }
  if (result == nullptr)
    return nullptr;
  // A failed push fails the whole type rather than leaving the table out of step with the input.
  if (push && !d_push_substitution(di, result))
    return nullptr;
  return result;
}

namespace {

// 'r', 'V', 'K' and the type or function type they qualify.
d_component *d_qualified_type(d_parse_state *di) {
  d_component *result = nullptr;
  // The qualifiers are chained into result. The returned slot is the empty left operand of the
  // innermost qualifier, where the qualified type goes. A null return means the chain could not be
  // built.
  d_component **innermost = d_cv_qualifiers(di, &result, false);
  if (innermost == nullptr)
    return nullptr;
  // A plain function type, then a function type with a 'D' prefix, then any other type.
  if (d_peek_char(di) == 'F')
    *innermost = d_function_type(di);
  else if (d_function_type_follows(di))
    *innermost = d_specified_function_type(di);
  else
    *innermost = cplus_demangle_type(di);
  if (*innermost == nullptr)
    return nullptr;
  // A function type's exception specification goes outside everything,
  // its ref-qualifier outside its cv-qualifiers.
  d_component *spec_outer = nullptr;
  d_component *spec_inner = nullptr;
  // Walks down through exception-specification and transaction-safe wrappers, remembering the
  // outermost and innermost ones, until *innermost holds the function type itself.
  while (d_is_function_spec(*innermost)) {
    if (spec_outer == nullptr)
      spec_outer = *innermost;
    spec_inner = *innermost;
    *innermost = d_left(spec_inner);
  }
  // Only one ref-qualifier layer sits directly around the function type, because d_ref_qualifier
  // adds at most one.
  if ((*innermost)->kind == DC_REFERENCE_THIS ||
      (*innermost)->kind == DC_RVALUE_REFERENCE_THIS) {
    // For "KFvvRE", the slot holds REFERENCE_THIS(F). The slot is set to F and the reference is
    // moved outside, giving REFERENCE_THIS(CONST(F)).
    d_component *ref = *innermost;
    *innermost = d_left(ref);
    ref->ops.left = result;
    result = ref;
  }
  // For "KDoFvvE", NOEXCEPT(F) was in the slot. The slot is set to F and NOEXCEPT now wraps the
  // qualifiers, giving NOEXCEPT(CONST(F)).
  if (spec_outer != nullptr) {
    spec_inner->ops.left = result;
    result = spec_outer;
  }
  // The rearranged tree is pushed once, as a whole.
  if (!d_push_substitution(di, result))
    return nullptr;
  return result;
}

// An exception specification or transaction-safe mark, then the function
// type it applies to, which it wraps.
d_component *d_specified_function_type(d_parse_state *di) {
  d_component *exception_spec = nullptr;
  d_component *transaction = nullptr;
  // 'D' followed by anything but 'x' starts an exception specification. A lone "Dx" is handled
  // below.
  if (d_peek_char(di) == 'D' && d_peek_next_char(di) != 'x') {
    d_advance(di, 1);
    // Reads and consumes the letter after 'D'.
    switch (d_next_char(di)) {
    case 'o':
      exception_spec = d_make_comp(di, DC_NOEXCEPT, nullptr, nullptr);
      break;
    case 'O': {
      d_component *expr = d_expression(di);
      // "DO" <expression> 'E': the expression is the right operand of DC_NOEXCEPT.
      if (expr == nullptr || !d_check_char(di, 'E'))
        return nullptr;
      exception_spec = d_make_comp(di, DC_NOEXCEPT, nullptr, expr);
      break;
    }
    case 'w': {
      // "Dw" <type>* 'E'. A list without a first type is rejected.
      d_component *types =
          d_read_list(di, DC_ARGUMENT_LIST, 'E', cplus_demangle_type);
      if (types == nullptr || d_left(types) == nullptr)
        return nullptr;
      exception_spec = d_make_comp(di, DC_THROW_SPEC, nullptr, types);
      break;
    }
    default:
      return nullptr;
    }
    if (exception_spec == nullptr)
      return nullptr;
  }
  // The transaction-safe mark may follow an exception specification, as in "DoDxFvvE".
  if (d_peek_char(di) == 'D' && d_peek_next_char(di) == 'x') {
    d_advance(di, 2);
    transaction = d_make_comp(di, DC_TRANSACTION_SAFE, nullptr, nullptr);
    if (transaction == nullptr)
      return nullptr;
  }
  d_component *result = d_function_type(di);
  if (result == nullptr)
    return nullptr;
  // The wrapping order is transaction-safe around the function, then the exception specification
  // outermost: NOEXCEPT(TRANSACTION_SAFE(F)). d_qualified_type's peeling loop walks through both
  // layers.
  if (transaction != nullptr) {
    transaction->ops.left = result;
    result = transaction;
  }
  if (exception_spec != nullptr) {
    exception_spec->ops.left = result;
    result = exception_spec;
  }
  return result;
}

// "DF": _FloatN ("DF" N '_'), _FloatNx ("DF" N 'x'), std::bfloat16_t
// ("DF16b"), or else a fixed-point type.
d_component *d_float_or_fixed_type(d_parse_state *di, bool *push) {
  *push = false;
  // Nothing here is a substitution candidate. Digits are counted without consuming them, so the
  // fixed-point path below can still read them.
  int digits = 0;
  while (d_is_digit(d_peek_at(di, digits)))
    ++digits;
  const char after = d_peek_at(di, digits);
  // "DF32_" gives digits 2 and after '_', so it becomes DC_FLOATN_TYPE with 32 bits; "DF64x"
  // becomes DC_FLOATNX_TYPE with 64 bits.
  if (digits > 0 && (after == '_' || after == 'x')) {
    const int bits = d_number(di);
    // A count of zero or less is rejected.
    if (bits <= 0)
      return nullptr;
    // Skips the '_' or 'x' that d_number left in place.
    d_advance(di, 1);
    return d_make_sized_type(di, after == '_' ? DC_FLOATN_TYPE
                                              : DC_FLOATNX_TYPE, bits);
  }
  // "DF16_" was already taken above, so only "DF16b" reaches this test.
  if (digits == 2 && d_peek_at(di, 0) == '1' && d_peek_at(di, 1) == '6' &&
      after == 'b') {
    d_advance(di, 3);
    return d_make_builtin_type(di, &d_modern_builtin_types[2]);
  }
  // Fixed point: [integral bits] length type, fractional bits, 's' for
  // saturating.  The bit counts are not shown.
  const bool accum = d_is_digit(d_peek_char(di));
  if (accum && d_number(di) == D_NUMBER_OVERFLOW)
    return nullptr;
  d_component *length = cplus_demangle_type(di);
  if (length == nullptr || d_number(di) == D_NUMBER_OVERFLOW)
    return nullptr;
  // The final letter is consumed whatever it is; only 's' marks saturation.
  const bool sat = d_next_char(di) == 's';
  return d_make_fixed_point(di, length, accum, sat);
}

// The types that start with 'D'.  Clears *push for those that are not
// substitution candidates.
d_component *d_d_type(d_parse_state *di, bool *push) {
  // Nothing is consumed here, because d_specified_function_type reads the 'D' itself. push stays
  // true, so d_composite_type records the function type.
  if (d_is_function_prefix(d_peek_next_char(di)))
    return d_specified_function_type(di);
  d_advance(di, 1);
  // After this, both 'D' and the code letter are consumed.
  const char code = d_next_char(di);
  // Builtin types are never substitution candidates, so push is cleared for them.
  for (const d_builtin_code &builtin : d_modern_builtin_codes) {
    if (builtin.code == code) {
      *push = false;
      return d_make_builtin_type(di, &d_modern_builtin_types[builtin.index]);
    }
  }
  for (const d_builtin_code &builtin : d_builtin_codes) {
    if (builtin.code == code) {
      *push = false;
      return d_make_builtin_type(
          di, &cplus_demangle_builtin_types[builtin.index]);
    }
  }
  switch (code) {
  // "DT" or "Dt" <expression> 'E'.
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
  // The placeholder prints as auto and is not a substitution candidate.
  case 'a':
    *push = false;
    return d_make_name(di, "auto", 4);
  case 'F':
    return d_float_or_fixed_type(di, push);
  case 'B':
  // "DB32_" is a signed width of 32 and "DU32_" an unsigned one. A non-digit starts an expression
  // width.
  case 'U': {
    // _BitInt(N): a number or an expression, then '_'.
    d_component *width = d_is_digit(d_peek_char(di)) ? d_number_component(di)
                                                     : d_expression(di);
    if (width == nullptr || !d_check_char(di, '_'))
      return nullptr;
    return d_make_comp(di,
                       code == 'B' ? DC_BITINT_TYPE : DC_UNSIGNED_BITINT_TYPE,
                       width, nullptr);
  }
  case 'k':
  case 'K': {
    // A constrained placeholder: the concept, then auto or decltype(auto).
    d_component *constraint = d_name(di);
    const std::string_view placeholder =
        code == 'k' ? "auto" : "decltype(auto)";
    return d_make_comp(di, DC_CONSTRAINED_PLACEHOLDER, constraint,
                       d_make_name(di, placeholder.data(),
                                   static_cast<int>(placeholder.size())));
  }
  case 'v': {
    d_component *dimension;
    // "Dv4_f" has a numeric dimension of 4; "Dv_" is followed by an expression dimension. Either
    // form needs a '_' before the element type.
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

// "A10_i" has bound text "10"; "A_i" has no bound; any other character starts an expression bound.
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
    // The digits are kept as text, not converted to a number, so any length fits.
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

// Qualifier kinds take no operands. This is what lets d_cv_qualifier_chain build them with
// d_make_empty.
static_assert(std::ranges::all_of(
    std::array{DC_RESTRICT, DC_VOLATILE, DC_CONST, DC_RESTRICT_THIS,
               DC_VOLATILE_THIS, DC_CONST_THIS},
    [](d_comp_kind kind) {
      return d_operand_rules[kind] == d_operand_rule::none;
    }));

// Builds "rVK" as RESTRICT -> VOLATILE -> CONST, in reading order, each node in the left slot of
// the one before. It returns the open slot after the last node, or the caller's own slot when
// there are no qualifiers, and returns null only if a node cannot be made.
d_component **d_cv_qualifier_chain(d_parse_state *di, d_component **slot,
                                   bool member_fn) {
  // Kept so the loop below can revisit exactly the nodes made here.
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
    // Stops at the first letter that is not 'r', 'V' or 'K'.
    if (kind == DC_NAME)
      break;
    d_step_over_peeked(di);
    // Qualifier kinds take no operands: d_make_comp would only add tests.
    *slot = d_make_empty(di, kind);
    if (*slot == nullptr)
      return nullptr;
    // The next qualifier, or finally the type, goes into this node's left operand.
    slot = &(*slot)->ops.left;
  }
  // Qualifiers in front of a function type qualify the function itself.
  if (!member_fn && d_function_type_follows(di)) {
    // Walks only the nodes between the first slot and the open slot, all of which this call made.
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

// A null input stays null. At most one of 'R' or 'O' is consumed, and its node wraps the function
// type.
d_component *d_ref_qualifier(d_parse_state *di, d_component *dc) {
  if (dc == nullptr)
    return nullptr;
  if (d_check_char(di, 'R'))
    return d_make_comp(di, DC_REFERENCE_THIS, dc, nullptr);
  if (d_check_char(di, 'O'))
    return d_make_comp(di, DC_RVALUE_REFERENCE_THIS, dc, nullptr);
  return dc;
}

// "F" ['Y'] <bare-function-type> ['R' | 'O'] 'E'; for example, "FvvE" or "FivRE".
d_component *d_function_type(d_parse_state *di) {
  if (!d_check_char(di, 'F'))
    return nullptr;
  // The 'Y' is consumed and its meaning dropped.
  d_check_char(di, 'Y'); // extern "C": not shown
  d_component *result =
      d_ref_qualifier(di, d_bare_function_type(di, 1));
  if (result == nullptr || !d_check_char(di, 'E'))
    return nullptr;
  return result;
}

// --- Operators and expressions ---------------------------------------------

d_component *d_operator_name(d_parse_state *di) {
  // Both characters are consumed before any match, so a failed lookup has still advanced the state
  // by two.
  const char c1 = d_next_char(di);
  const char c2 = d_next_char(di);
  // "v1" followed by a source name is a vendor operator; the digit is passed as a number, so "v1"
  // gives 1.
  if (c1 == 'v' && d_is_digit(c2))
    return d_make_vendor_operator(di, c2 - '0', d_source_name(di));
  // "cv" <type> is a conversion operator to that type.
  if (c1 == 'c' && c2 == 'v')
    return d_make_comp(di, DC_CAST, cplus_demangle_type(di), nullptr);

  // The two characters are not NUL-terminated; the string_view carries their length.
  const char code[2] = {c1, c2};
  const std::string_view wanted(code, 2);
  // The classic table is searched first, then the modern one. Both must be sorted for the
  // bisection to work.
  const d_operator_info *found = d_find_operator(
      std::span(cplus_demangle_operators, D_OPERATOR_COUNT), wanted);
  if (found == nullptr)
    found = d_find_operator(d_modern_operators, wanted);
  return found != nullptr ? d_make_operator(di, found) : nullptr;
}

d_component *d_expression(d_parse_state *di) {
  d_nesting_guard guard(di);
  if (guard.too_deep())
    return nullptr;

  // Both characters are only peeked at, so each branch below chooses how much to consume.
  const char peek = d_peek_char(di);
  const char after = d_peek_next_char(di);
  if (peek == 'L')
    return d_expr_primary(di);
  if (peek == 'T')
    return d_template_param(di);
  if (peek == 's' && after == 'r') {
    // Current compilers write a scope that starts with an identifier as
    // qualifier levels up to an 'E'; older ones wrote "sr <type> <name>".
    // Each form is tried where the other does not fit.
    const d_parse_state saved = *di;
    // A digit after "sr" points to the form that lists qualifier levels, which is tried first.
    const bool digit = d_is_digit(d_peek_at(di, 2));
    if (digit) {
      if (d_component *name = d_unresolved_name(di))
        return name;
      if (!d_restore_for_retry(di, saved))
        return nullptr;
    }
    // The "sr" <type> <name> form.
    d_advance(di, 2);
    d_component *type = cplus_demangle_type(di);
    d_component *name = type != nullptr ? d_unqualified_name(di) : nullptr;
    if (name != nullptr && d_peek_char(di) == 'I')
      name = d_make_comp(di, DC_TEMPLATE, name, d_template_args(di));
    if (name != nullptr)
      return d_make_comp(di, DC_QUALIFIED_NAME, type, name);
    // If the level form already failed, or no retry remains, this is the end. Otherwise the state
    // is restored and the level form gets its one try.
    if (digit || !d_restore_for_retry(di, saved))
      return nullptr;
    return d_unresolved_name(di);
  }
  if (peek == 's' && after == 'p') {
    d_advance(di, 2);
    return d_make_comp(di, DC_PACK_EXPANSION, d_expression(di), nullptr);
  }
  // "fL" followed by a non-digit is a fold. Followed by a digit, it is a parameter of an enclosing
  // function.
  if (peek == 'f' && (after == 'p' || after == 'L')) {
    if (after == 'L' && !d_is_digit(d_peek_at(di, 2)))
      return d_fold_expression(di);
    d_advance(di, 2);
    // "fpT" gets index 0. Every numbered parameter is 1 or more, so the two never meet.
    if (after == 'p' && d_check_char(di, 'T'))
      return d_make_function_param(di, 0);
    // "fL" <level> 'p': a parameter of an enclosing function; the level is
    // not shown.
    if (after == 'L' &&
        (d_number(di) < 0 || !d_check_char(di, 'p')))
      return nullptr;
    // Top-level qualifiers of the parameter are not shown.
    while (d_peek_char(di) == 'r' || d_peek_char(di) == 'V' ||
           d_peek_char(di) == 'K')
      d_advance(di, 1);
    // Per the ABI encoding, "fp_" reads 0 and becomes parameter 1, and "fp0_" becomes parameter 2.
    // The addition is done in long so the largest int index cannot overflow.
    const int index = d_compact_number(di);
    if (index < 0)
      return nullptr;
    return d_make_function_param(di, static_cast<long>(index) + 1);
  }
  if (peek == 'f' && (after == 'l' || after == 'r' || after == 'R'))
    return d_fold_expression(di);
  // "dn" starts a destructor name and "gssr" a global qualified name. A "gs" without "sr" falls
  // through to the operator path.
  if ((peek == 'd' && after == 'n') || (peek == 'g' && after == 's' &&
                                        d_peek_at(di, 2) == 's' &&
                                        d_peek_at(di, 3) == 'r'))
    return d_unresolved_name(di);
  if (peek == 'u')
    return d_vendor_expression(di);
  if (peek == 's' && after == 'o')
    return d_subobject(di);
  // The range form "dX" keeps first and last paired in a DC_BINARY_OPERANDS node as its
  // designator.
  if (peek == 'd' && (after == 'i' || after == 'x' || after == 'X')) {
    // Designated initializers in braces: .name = e, [i] = e,
    // [first ... last] = e.
    d_advance(di, 2);
    d_component *designator;
    if (after == 'i') {
      designator = d_source_name(di);
    } else {
      designator = d_expression(di);
      if (after == 'X' && designator != nullptr)
        designator = d_make_comp(di, DC_BINARY_OPERANDS, designator,
                                 d_expression(di));
    }
    if (designator == nullptr)
      return nullptr;
    return d_make_comp(
        di, after == 'i' ? DC_FIELD_DESIGNATOR : DC_INDEX_DESIGNATOR,
        designator, d_expression(di));
  }
  if (peek == 'c' && after == 'p') {
    // A call that does not use argument-dependent lookup.
    d_advance(di, 2);
    d_component *callee = d_base_unresolved_name(di);
    if (callee == nullptr)
      return nullptr;
    return d_make_call(di, callee, d_exprlist(di, 'E'));
  }
  // A bare name, or "on" followed by an operator name, may take template arguments.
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
  // "il" has no type; "tl" has a type before the braced list. Both lists run to 'E'.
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
  // sizeof, typeid and alignof applied to a type take a type operand, not an expression.
  if (d_code_is(op, "st") || d_code_is(op, "ti") || d_code_is(op, "at"))
    return d_make_comp(di, DC_UNARY, op, cplus_demangle_type(di));
  if (d_code_is(op, "sZ")) {
    // sizeof... of a template or function parameter pack.
    d_component *pack = d_peek_char(di) == 'T' ? d_template_param(di)
                                               : d_expression(di);
    // A template parameter is wrapped as a pack expansion.
    if (pack != nullptr && pack->kind == DC_TEMPLATE_PARAM)
      pack = d_make_comp(di, DC_PACK_EXPANSION, pack, nullptr);
    return d_make_comp(di, DC_UNARY, op, pack);
  }
  if (d_code_is(op, "sP")) {
    // sizeof... of the arguments of a captured pack.
    return d_make_comp(
        di, DC_UNARY, op,
        d_read_list(di, DC_TEMPLATE_ARGUMENT_LIST, 'E', d_template_arg));
  }

  int args;
  switch (op->kind) {
  // The operand count comes from the table entry. A cast always takes one operand.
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
    // "pp_" is the prefix form. Without the '_', the operator is postfix.
    if (d_code_is(op, "pp") || d_code_is(op, "mm"))
      postfix = !d_check_char(di, '_');
    d_component *operand;
    // A cast followed by '_' takes a list of expressions up to 'E', not a single operand.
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
    // dynamic_cast, static_cast, const_cast and reinterpret_cast read their target type first.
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
      const char peek = d_peek_char(di);
      const char after = d_peek_next_char(di);
      // These prefixes begin unresolved names, which carry their own qualification.
      if ((peek == 's' && after == 'r') || (peek == 'g' && after == 's') ||
          (peek == 'o' && after == 'n') || (peek == 'd' && after == 'n')) {
        second = d_unresolved_name(di);
      } else {
        second = d_unqualified_name(di);
        if (second != nullptr && d_peek_char(di) == 'I')
          second = d_make_comp(di, DC_TEMPLATE, second, d_template_args(di));
      }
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
    // The conditional operator: each operand is read only if the one before succeeded.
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
      // 'E' means no initializer; "pi" is a parenthesized list to 'E'. "il" is left in place for
      // d_expression to read as a braced list.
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
    // The nesting is TERNARY(op, OPERANDS1(first, OPERANDS2(second, third))).
    return d_make_comp(
        di, DC_TERNARY, op,
        d_make_comp(di, DC_TERNARY_OPERANDS1, first,
                    d_make_comp(di, DC_TERNARY_OPERANDS2, second, third)));
  }
  default:
    return nullptr;
  }
}

// Looks up "cl" in the classic table so the call prints like an ordinary call expression. This
// depends on "cl" being present there.
d_component *d_make_call(d_parse_state *di, d_component *callee,
                         d_component *args) {
  static constexpr std::string_view call = "cl";
  const d_operator_info *op = d_find_operator(
      std::span(cplus_demangle_operators, D_OPERATOR_COUNT), call);
  return d_make_comp(di, DC_BINARY, d_make_operator(di, op),
                     d_make_comp(di, DC_BINARY_OPERANDS, callee, args));
}

// "fl", "fr" <operator> <pack>; "fL", "fR" <operator> <init> <pack> (or
// <pack> <init>).
d_component *d_fold_expression(d_parse_state *di) {
  // Skips the 'f'; the next letter picks the fold form.
  d_advance(di, 1);
  const char form = d_next_char(di);
  d_component *op = d_operator_name(di);
  // Only a two-operand table operator can fold.
  if (op == nullptr || op->kind != DC_OPERATOR || op->op->args != 2)
    return nullptr;
  d_component *first = d_expression(di);
  if (first == nullptr)
    return nullptr;
  // "fl" and "fr" take one pack expression.
  if (form == 'l' || form == 'r')
    return d_make_comp(di,
                       form == 'l' ? DC_UNARY_LEFT_FOLD : DC_UNARY_RIGHT_FOLD,
                       op, first);
  // "fL" and "fR" take two expressions, kept in the order read.
  return d_make_comp(di, DC_BINARY_FOLD, op,
                     d_make_comp(di, DC_BINARY_OPERANDS, first,
                                 d_expression(di)));
}

// "so" <type> <expression> [<offset>] ('_' [<number>])* ['p'] 'E': the
// subobject of the given type at a byte offset in an object.  The union
// members selected on the way and the one-past-the-end mark are not shown.
d_component *d_subobject(d_parse_state *di) {
  // Skips "so".
  d_advance(di, 2);
  d_component *type = cplus_demangle_type(di);
  if (type == nullptr)
    return nullptr;
  d_component *object = d_expression(di);
  if (object == nullptr)
    return nullptr;
  const char peek = d_peek_char(di);
  // An offset starts with a digit or with 'n' for a negative value. Without one, the offset is 0.
  d_component *offset = d_is_digit(peek) || peek == 'n'
                            ? d_number_component(di)
                            : d_make_number(di, 0);
  // Each union selector is a '_' with an optional number, read and discarded. An overflowing
  // number fails the subobject.
  while (d_check_char(di, '_'))
    if (d_is_digit(d_peek_char(di)) && d_number(di) == D_NUMBER_OVERFLOW)
      return nullptr;
  d_check_char(di, 'p');
  if (!d_check_char(di, 'E'))
    return nullptr;
  // The object is the left operand. The type and offset are paired on the right.
  return d_make_comp(di, DC_SUBOBJECT, object,
                     d_make_comp(di, DC_BINARY_OPERANDS, type, offset));
}

// "u" <source-name> <template-arg>* 'E': a vendor's expression, shown as a
// call.
d_component *d_vendor_expression(d_parse_state *di) {
  d_advance(di, 1);
  d_component *name = d_source_name(di);
  if (name == nullptr)
    return nullptr;
  // The template arguments up to 'E' become the call's arguments.
  return d_make_call(di, name,
                     d_read_list(di, DC_ARGUMENT_LIST, 'E', d_template_arg));
}

} // namespace

// --- Unresolved names ----------------------------------------------------

namespace {

// <simple-id>: a source name with optional template arguments.
d_component *d_simple_id(d_parse_state *di) {
  d_component *name = d_source_name(di);
  if (name != nullptr && d_peek_char(di) == 'I')
    name = d_make_comp(di, DC_TEMPLATE, name, d_template_args(di));
  return name;
}

// <unresolved-type>: a template parameter with optional arguments, a
// decltype or a substitution; the first two are substitution candidates.
d_component *d_unresolved_type(d_parse_state *di) {
  d_component *type;
  // The parameter is pushed alone and again with its arguments, so "T_IiE" records two entries.
  if (d_peek_char(di) == 'T') {
    type = d_template_param(di);
    if (!d_push_substitution(di, type))
      return nullptr;
    if (d_peek_char(di) == 'I') {
      type = d_make_comp(di, DC_TEMPLATE, type, d_template_args(di));
      if (!d_push_substitution(di, type))
        return nullptr;
    }
    return type;
  }
  if (d_peek_char(di) == 'D') {
    const char after = d_peek_next_char(di);
    // Only "DT" and "Dt" (decltype) are accepted after 'D'. cplus_demangle_type then records the
    // type as a candidate.
    if (after != 'T' && after != 't')
      return nullptr;
    return cplus_demangle_type(di);
  }
  if (d_peek_char(di) == 'S') {
    // A substitution, with or without arguments, is not pushed here.
    type = d_substitution(di, 0);
    if (type != nullptr && d_peek_char(di) == 'I')
      type = d_make_comp(di, DC_TEMPLATE, type, d_template_args(di));
    return type;
  }
  return nullptr;
}

} // namespace

d_component *d_base_unresolved_name(d_parse_state *di) {
  const char peek = d_peek_char(di);
  const char after = d_peek_next_char(di);
  // "on" <operator-name>, optionally templated.
  if (peek == 'o' && after == 'n') {
    d_advance(di, 2);
    d_component *op = d_operator_name(di);
    if (op != nullptr && d_peek_char(di) == 'I')
      op = d_make_comp(di, DC_TEMPLATE, op, d_template_args(di));
    return op;
  }
  if (peek == 'd' && after == 'n') {
    // A destructor: of an unresolved type or of a simple id.
    d_advance(di, 2);
    // A digit starts a simple id; anything else is read as an unresolved type.
    d_component *type = d_is_digit(d_peek_char(di)) ? d_simple_id(di)
                                                    : d_unresolved_type(di);
    return d_make_dtor(di, 2, type);
  }
  return d_simple_id(di);
}

d_component *d_unresolved_name(d_parse_state *di) {
  d_component *global = nullptr;
  // d_operator_name consumes "gs" and returns the global-scope operator.
  if (d_peek_char(di) == 'g' && d_peek_next_char(di) == 's') {
    global = d_operator_name(di); // "::"
    if (global == nullptr)
      return nullptr;
  }
  d_component *result = nullptr;
  if (d_peek_char(di) == 's' && d_peek_next_char(di) == 'r') {
    d_advance(di, 2);
    // "srN" <unresolved-type> <level>+ 'E' <base-unresolved-name>.
    if (d_check_char(di, 'N')) {
      // srN <unresolved-type> <level>+ E
      result = d_unresolved_type(di);
      if (result == nullptr)
        return nullptr;
    } else if (!d_is_digit(d_peek_char(di))) {
      // sr <unresolved-type> <base-unresolved-name>
      result = d_unresolved_type(di);
      if (result == nullptr)
        return nullptr;
      return d_make_comp(di, DC_QUALIFIED_NAME, result,
                         d_base_unresolved_name(di));
    }
    // The qualifier levels, up to 'E'.
    do {
      d_component *level = d_simple_id(di);
      result = result == nullptr
                   ? level
                   : d_make_comp(di, DC_QUALIFIED_NAME, result, level);
      if (result == nullptr)
        return nullptr;
    } while (!d_check_char(di, 'E'));
    result = d_make_comp(di, DC_QUALIFIED_NAME, result,
                         d_base_unresolved_name(di));
  } else {
    result = d_base_unresolved_name(di);
  }
  // The global-scope operator wraps the whole name as a unary node.
  if (result != nullptr && global != nullptr)
    result = d_make_comp(di, DC_UNARY, global, result);
  return result;
}

d_component *d_exprlist(d_parse_state *di, char terminator) {
  // An immediate terminator gives an empty list node rather than null, so callers can tell an
  // empty list from a failure.
  if (d_check_char(di, terminator))
    return d_make_comp(di, DC_ARGUMENT_LIST, nullptr, nullptr);
  d_component *list = nullptr;
  d_component **tail = &list;
  do {
    // A null expression fails the append and so the whole list.
    if (!d_list_append(di, DC_ARGUMENT_LIST, tail, d_expression(di)))
      return nullptr;
  } while (!d_check_char(di, terminator));
  return list;
}

d_component *d_expr_primary(d_parse_state *di) {
  if (!d_check_char(di, 'L'))
    return nullptr;
  d_component *result;
  // "L_Z..." or "LZ..." holds an encoded name rather than a value. Its closing 'E' is checked
  // below, just as for values.
  if (d_peek_char(di) == '_' || d_peek_char(di) == 'Z') {
    result = cplus_demangle_mangled_name(di, 0);
  } else {
    d_component *type = cplus_demangle_type(di);
    if (type == nullptr)
      return nullptr;
    // An 'n' after the type marks a negative value; the sign is not part of the stored text.
    const d_comp_kind kind =
        d_check_char(di, 'n') ? DC_NEGATIVE_LITERAL : DC_LITERAL;
    int len = 0;
    // Scans without consuming. Reaching the terminating NUL before an 'E' means the literal is
    // unterminated.
    while (d_peek_at(di, len) != 'E') {
      if (d_peek_at(di, len) == '\0')
        return nullptr;
      ++len;
    }
    // An empty value is accepted only for the one builtin type tested below and for array types.
    // Anything else with an empty value fails.
    if (len == 0 && kind == DC_LITERAL) {
      // Literals without a value: nullptr and string literals.
      std::string_view text;
      if (type->kind == DC_BUILTIN_TYPE &&
          type->builtin == &cplus_demangle_builtin_types[32])
        text = "nullptr";
      else if (type->kind == DC_ARRAY_TYPE)
        text = "string literal";
      else
        return nullptr;
      result = d_make_name(di, text.data(), static_cast<int>(text.size()));
    } else {
      // The value is kept as raw text: "Li42E" gives type int and value "42".
      d_component *value = d_make_name(di, di->next, len);
      d_advance(di, len);
      result = d_make_comp(di, kind, type, value);
    }
  }
  // Both branches end at the same closing 'E', which is consumed here.
  if (result == nullptr || !d_check_char(di, 'E'))
    return nullptr;
  return result;
}
