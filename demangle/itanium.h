// Internal interface of the Itanium C++ ABI demangler, shared by the parser
// (itanium*.cc) and the printer (itanium_print*.cc): the component tree, the
// parser state, the constant tables and the entry points between them.
#ifndef DEMANGLE_ITANIUM_H
#define DEMANGLE_ITANIUM_H

#include "demangle/demangle.h"

#include <array>
#include <cstddef>
#include <initializer_list>

// Component kinds.  The numeric values are part of the interface: keep the
// order.
enum d_comp_kind : int {
  DC_NAME,                     // 0: text
  DC_QUALIFIED_NAME,           // left scope, right member
  DC_LOCAL_NAME,               // left function encoding, right entity
  DC_TYPED_NAME,               // left name, right DC_FUNCTION_TYPE
  DC_TEMPLATE,                 // left name, right DC_TEMPLATE_ARGUMENT_LIST
  DC_TEMPLATE_PARAM,           // number (0-based)
  DC_FUNCTION_PARAM,           // number (0 = this)
  DC_CTOR,                     // structor
  DC_DTOR,                     // structor
  DC_VTABLE,                   // left type
  DC_VTT,                      // 10
  DC_CONSTRUCTION_VTABLE,      // left base, right derived
  DC_TYPEINFO,
  DC_TYPEINFO_NAME,
  DC_TYPEINFO_FN,
  DC_THUNK,                    // left encoding
  DC_VIRTUAL_THUNK,
  DC_COVARIANT_THUNK,
  DC_JAVA_CLASS,
  DC_GUARD,                    // left name
  DC_TLS_INIT,                 // 20
  DC_TLS_WRAPPER,
  DC_REFERENCE_TEMPORARY,      // left name, right DC_NUMBER
  DC_HIDDEN_ALIAS,
  DC_STD_SUBSTITUTION,         // text
  DC_RESTRICT,                 // left qualified type (may be null)
  DC_VOLATILE,
  DC_CONST,
  DC_RESTRICT_THIS,
  DC_VOLATILE_THIS,
  DC_CONST_THIS,               // 30
  DC_REFERENCE_THIS,
  DC_RVALUE_REFERENCE_THIS,
  DC_VENDOR_QUALIFIER,         // left type, right qualifier name
  DC_POINTER,
  DC_REFERENCE,
  DC_RVALUE_REFERENCE,
  DC_COMPLEX,
  DC_IMAGINARY,
  DC_BUILTIN_TYPE,             // builtin
  DC_VENDOR_TYPE,              // 40: left name
  DC_FUNCTION_TYPE,            // left return type or null, right params
  DC_ARRAY_TYPE,               // left dimension or null, right element
  DC_MEMBER_POINTER_TYPE,      // left class, right member type
  DC_FIXED_POINT_TYPE,         // fixed
  DC_VECTOR_TYPE,              // left dimension, right element
  DC_ARGUMENT_LIST,            // left element or null, right next or null
  DC_TEMPLATE_ARGUMENT_LIST,
  DC_INITIALIZER_LIST,         // left type or null, right expression list
  DC_OPERATOR,                 // op
  DC_VENDOR_OPERATOR,          // 50: vendor_op
  DC_CAST,                     // left target type
  DC_NULLARY,                  // left operator
  DC_UNARY,                    // left operator, right operand
  DC_BINARY,                   // left operator, right DC_BINARY_OPERANDS
  DC_BINARY_OPERANDS,
  DC_TERNARY,                  // left operator, right DC_TERNARY_OPERANDS1
  DC_TERNARY_OPERANDS1,        // left first, right DC_TERNARY_OPERANDS2
  DC_TERNARY_OPERANDS2,        // left second, right third or null
  DC_LITERAL,                  // left type, right DC_NAME value
  DC_NEGATIVE_LITERAL,         // 60
  DC_JAVA_RESOURCE,
  DC_COMPOUND_NAME,
  DC_CHARACTER,                // character
  DC_NUMBER,                   // number
  DC_DECLTYPE,                 // left expression
  DC_GLOBAL_CONSTRUCTORS,
  DC_GLOBAL_DESTRUCTORS,
  DC_LAMBDA,                   // numbered: parameter list, discriminator
  DC_DEFAULT_ARGUMENT,         // numbered: entity name, index
  DC_UNNAMED_TYPE,             // 70: number
  DC_TRANSACTION_CLONE,
  DC_NONTRANSACTION_CLONE,
  DC_PACK_EXPANSION,           // left pattern
  DC_TAGGED_NAME,              // left name, right tag name
  DC_CLONE,                    // 75: left encoding, right DC_NAME suffix

  // Forms of current compilers, after the kinds above so that those keep
  // their values.
  DC_FLOATN_TYPE,              // number: N of _FloatN
  DC_FLOATNX_TYPE,             // number: N of _FloatNx
  DC_BITINT_TYPE,              // left width (DC_NUMBER or expression)
  DC_UNSIGNED_BITINT_TYPE,     // left width
  DC_NOEXCEPT,                 // 80: left function type, right expr or null
  DC_THROW_SPEC,               // left function type, right type list
  DC_TRANSACTION_SAFE,         // left function type
  DC_STRUCTURED_BINDING,       // left DC_ARGUMENT_LIST of names
  DC_MODULE_ENTITY,            // left name, right DC_MODULE_NAME
  DC_MODULE_NAME,              // left enclosing module or null, right name
  DC_MODULE_PARTITION,         // left module or null, right partition name
  DC_ELABORATED_TYPE,          // left name, right DC_NAME keyword
  DC_CONSTRAINED_PLACEHOLDER,  // left constraint, right DC_NAME placeholder
  DC_LAMBDA_SIGNATURE,         // left template head list, right parameters
  DC_TYPE_PARAM_DECL,          // 90: numbered: null, index among its kind
  DC_NON_TYPE_PARAM_DECL,      // numbered: type, index
  DC_TEMPLATE_PARAM_DECL,      // numbered: head list (may be empty), index
  DC_CONSTRAINED_PARAM_DECL,   // numbered: constraint, index
  DC_PARAM_PACK_DECL,          // left declaration
  DC_UNARY_LEFT_FOLD,          // left operator, right pack expression
  DC_UNARY_RIGHT_FOLD,         // left operator, right pack expression
  DC_BINARY_FOLD,              // left operator, right DC_BINARY_OPERANDS
  DC_TEMPLATE_PARAM_OBJECT,    // left template argument
  DC_REQUIRES,                 // left entity, right constraint expression
  DC_FIELD_DESIGNATOR,         // 100: left field name, right value
  DC_INDEX_DESIGNATOR,         // left index (or DC_BINARY_OPERANDS range),
                               // right value
  DC_SUBOBJECT,                // left object expression, right
                               // DC_BINARY_OPERANDS(type, DC_NUMBER offset)
};

inline constexpr int D_COMP_KIND_COUNT = DC_SUBOBJECT + 1;

// How the literal printer shows a value of a builtin type.
enum d_builtin_print : int {
  BP_DEFAULT,
  BP_INT,
  BP_UNSIGNED,
  BP_LONG,
  BP_UNSIGNED_LONG,
  BP_LONG_LONG,
  BP_UNSIGNED_LONG_LONG,
  BP_BOOL,
  BP_FLOAT,
  BP_VOID,
};

struct d_builtin_type_info {
  const char *name;       // null: the letter is not a builtin type
  int len;
  const char *java_name;
  int java_len;
  d_builtin_print print;
};

struct d_operator_info {
  const char *code;       // two letters; null ends the table
  const char *name;       // printed name, trailing space included
  int len;
  int args;               // operand count
};

// One node of the tree.  The payload member in use depends on the kind.
struct d_component {
  d_comp_kind kind;
  union {
    struct {
      d_component *left;
      d_component *right;
    } ops;                // most kinds
    struct {
      const char *text;   // into the input or a constant table; no NUL
      int len;
    } name;               // DC_NAME, DC_STD_SUBSTITUTION
    const d_builtin_type_info *builtin;  // DC_BUILTIN_TYPE
    const d_operator_info *op;           // DC_OPERATOR
    struct {
      int args;
      d_component *name;
    } vendor_op;          // DC_VENDOR_OPERATOR
    struct {
      int variant;        // 1 to 4
      d_component *name;
    } structor;           // DC_CTOR, DC_DTOR
    long number;          // DC_TEMPLATE_PARAM, DC_FUNCTION_PARAM, DC_NUMBER,
                          // DC_UNNAMED_TYPE
    int character;        // DC_CHARACTER
    struct {
      d_component *sub;
      int number;
    } numbered;           // DC_LAMBDA, DC_DEFAULT_ARGUMENT, the *_PARAM_DECL
                          // kinds
    struct {
      d_component *length;
      short accum;
      short sat;
    } fixed;              // DC_FIXED_POINT_TYPE
  };
};

inline d_component *d_left(const d_component *dc) { return dc->ops.left; }
inline d_component *d_right(const d_component *dc) { return dc->ops.right; }

// Parser state, one per demangling call.
struct d_parse_state {
  const char *text;       // start of the mangled string
  const char *text_end;   // one past its last character
  int options;
  const char *next;       // read position; only moves forward
  d_component *comps;
  int next_comp;
  int num_comps;          // 2 x input length
  d_component **subs;
  int next_sub;
  int num_subs;           // input length
  d_component *last_name; // names constructors and destructors
  int depth;              // current nesting of the recursive routines
  int retries;            // second readings left for ambiguous forms
};

// Output collected by the string-returning entry points.
struct d_growable_string {
  char *buf;
  size_t len;
  size_t alc;
  int allocation_failure;
};

// --- Constant tables -------------------------------------------------------

inline constexpr int D_BUILTIN_TYPE_COUNT = 33;

// Indexed by code letter - 'a'; entries 26 to 32 are the "D" codes.
inline constexpr d_builtin_type_info
    cplus_demangle_builtin_types[D_BUILTIN_TYPE_COUNT] = {
        {"signed char", 11, "signed char", 11, BP_DEFAULT},   // a
        {"bool", 4, "boolean", 7, BP_BOOL},                   // b
        {"char", 4, "byte", 4, BP_DEFAULT},                   // c
        {"double", 6, "double", 6, BP_FLOAT},                 // d
        {"long double", 11, "long double", 11, BP_FLOAT},     // e
        {"float", 5, "float", 5, BP_FLOAT},                   // f
        {"__float128", 10, "__float128", 10, BP_FLOAT},       // g
        {"unsigned char", 13, "unsigned char", 13, BP_DEFAULT},  // h
        {"int", 3, "int", 3, BP_INT},                         // i
        {"unsigned int", 12, "unsigned", 8, BP_UNSIGNED},     // j
        {nullptr, 0, nullptr, 0, BP_DEFAULT},                 // k
        {"long", 4, "long", 4, BP_LONG},                      // l
        {"unsigned long", 13, "unsigned long", 13, BP_UNSIGNED_LONG},  // m
        {"__int128", 8, "__int128", 8, BP_DEFAULT},           // n
        {"unsigned __int128", 17, "unsigned __int128", 17, BP_DEFAULT},  // o
        {nullptr, 0, nullptr, 0, BP_DEFAULT},                 // p
        {nullptr, 0, nullptr, 0, BP_DEFAULT},                 // q
        {nullptr, 0, nullptr, 0, BP_DEFAULT},                 // r
        {"short", 5, "short", 5, BP_DEFAULT},                 // s
        {"unsigned short", 14, "unsigned short", 14, BP_DEFAULT},  // t
        {nullptr, 0, nullptr, 0, BP_DEFAULT},                 // u
        {"void", 4, "void", 4, BP_VOID},                      // v
        {"wchar_t", 7, "char", 4, BP_DEFAULT},                // w
        {"long long", 9, "long", 4, BP_LONG_LONG},            // x
        {"unsigned long long", 18, "unsigned long long", 18,
         BP_UNSIGNED_LONG_LONG},                              // y
        {"...", 3, "...", 3, BP_DEFAULT},                     // z
        {"decimal32", 9, "decimal32", 9, BP_DEFAULT},         // Df
        {"decimal64", 9, "decimal64", 9, BP_DEFAULT},         // Dd
        {"decimal128", 10, "decimal128", 10, BP_DEFAULT},     // De
        {"half", 4, "half", 4, BP_FLOAT},                     // Dh
        {"char16_t", 8, "char16_t", 8, BP_DEFAULT},           // Ds
        {"char32_t", 8, "char32_t", 8, BP_DEFAULT},           // Di
        {"decltype(nullptr)", 17, "decltype(nullptr)", 17, BP_DEFAULT},  // Dn
};

// Builtin types of current compilers, outside the table above so that its
// indices stay as they are.
inline constexpr d_builtin_type_info d_modern_builtin_types[] = {
    {"char8_t", 7, "char8_t", 7, BP_DEFAULT},                 // Du
    {"decltype(auto)", 14, "decltype(auto)", 14, BP_DEFAULT}, // Dc
    {"std::bfloat16_t", 15, "std::bfloat16_t", 15, BP_FLOAT}, // DF16b
};

inline constexpr int D_OPERATOR_COUNT = 61;

// Sorted by code (character order) for bisection; a null code ends it.
inline constexpr d_operator_info
    cplus_demangle_operators[D_OPERATOR_COUNT + 1] = {
        {"aN", "&=", 2, 2},
        {"aS", "=", 1, 2},
        {"aa", "&&", 2, 2},
        {"ad", "&", 1, 1},
        {"an", "&", 1, 2},
        {"at", "alignof ", 8, 1},
        {"az", "alignof ", 8, 1},
        {"cc", "const_cast", 10, 2},
        {"cl", "()", 2, 2},
        {"cm", ",", 1, 2},
        {"co", "~", 1, 1},
        {"dV", "/=", 2, 2},
        {"da", "delete[] ", 9, 1},
        {"dc", "dynamic_cast", 12, 2},
        {"de", "*", 1, 1},
        {"dl", "delete ", 7, 1},
        {"ds", ".*", 2, 2},
        {"dt", ".", 1, 2},
        {"dv", "/", 1, 2},
        {"eO", "^=", 2, 2},
        {"eo", "^", 1, 2},
        {"eq", "==", 2, 2},
        {"ge", ">=", 2, 2},
        {"gs", "::", 2, 1},
        {"gt", ">", 1, 2},
        {"ix", "[]", 2, 2},
        {"lS", "<<=", 3, 2},
        {"le", "<=", 2, 2},
        {"li", "operator\"\" ", 11, 1},
        {"ls", "<<", 2, 2},
        {"lt", "<", 1, 2},
        {"mI", "-=", 2, 2},
        {"mL", "*=", 2, 2},
        {"mi", "-", 1, 2},
        {"ml", "*", 1, 2},
        {"mm", "--", 2, 1},
        {"na", "new[]", 5, 3},
        {"ne", "!=", 2, 2},
        {"ng", "-", 1, 1},
        {"nt", "!", 1, 1},
        {"nw", "new", 3, 3},
        {"oR", "|=", 2, 2},
        {"oo", "||", 2, 2},
        {"or", "|", 1, 2},
        {"pL", "+=", 2, 2},
        {"pl", "+", 1, 2},
        {"pm", "->*", 3, 2},
        {"pp", "++", 2, 1},
        {"ps", "+", 1, 1},
        {"pt", "->", 2, 2},
        {"qu", "?", 1, 3},
        {"rM", "%=", 2, 2},
        {"rS", ">>=", 3, 2},
        {"rc", "reinterpret_cast", 16, 2},
        {"rm", "%", 1, 2},
        {"rs", ">>", 2, 2},
        {"sc", "static_cast", 11, 2},
        {"st", "sizeof ", 7, 1},
        {"sz", "sizeof ", 7, 1},
        {"tr", "throw", 5, 0},
        {"tw", "throw ", 6, 1},
        {nullptr, nullptr, 0, 0},
};

// Operators of current compilers, searched after the table above misses;
// sorted the same way.  Their operands are read as the expression parser
// says for each code.
inline constexpr d_operator_info d_modern_operators[] = {
    {"aw", "co_await ", 9, 1},  {"nx", "noexcept ", 9, 1},
    {"sP", "sizeof... ", 10, 1}, {"sZ", "sizeof... ", 10, 1},
    {"ss", "<=>", 3, 2},        {"te", "typeid ", 7, 1},
    {"ti", "typeid ", 7, 1},
};

// --- Entry points ----------------------------------------------------------

// Parses and prints; nonzero on success.  Declared in demangle.h too.
int d_demangle_callback(const char *mangled, int options,
                        demangle_callbackref callback, void *opaque);

// Demangles into a new heap string (release with free), or null.  *alc gets
// the buffer's allocated size, 1 after an allocation failure, 0 on failure.
char *d_demangle(const char *mangled, int options, size_t *alc);

// Appends text to the d_growable_string given as opaque pointer.
void d_growable_string_callback_adapter(const char *text, size_t len,
                                        void *opaque);

// The printer: nonzero unless printing failed.
int cplus_demangle_print_callback(int options, d_component *dc,
                                  demangle_callbackref callback,
                                  void *opaque);

// --- Parser ----------------------------------------------------------------

// Points the state at `len` characters of `mangled`, with the component and
// substitution arrays supplied by the caller (2 x len and len entries).
void d_init_parse_state(d_parse_state *di, const char *mangled, size_t len,
                        int options, d_component *comps,
                        d_component **subs);

d_component *cplus_demangle_mangled_name(d_parse_state *di, int top_level);
d_component *cplus_demangle_type(d_parse_state *di);
d_component *d_encoding(d_parse_state *di, int top_level);
d_component *d_name(d_parse_state *di);
d_component *d_unqualified_name(d_parse_state *di);
d_component *d_source_name(d_parse_state *di);
d_component *d_substitution(d_parse_state *di, int prefix);
d_component *d_template_param(d_parse_state *di);
d_component *d_template_args(d_parse_state *di);
d_component *d_operator_name(d_parse_state *di);
d_component *d_expression(d_parse_state *di);
d_component *d_expr_primary(d_parse_state *di);
d_component *d_parmlist(d_parse_state *di);
d_component *d_bare_function_type(d_parse_state *di, int has_return_type);
d_component *d_function_type(d_parse_state *di);
int d_number(d_parse_state *di);
int d_compact_number(d_parse_state *di);

// Constructors: each takes the next free slot, or returns null when the
// array is full or an operand rule is broken.  They run for nearly every
// character of the input, so they are defined here to be inlined; with a
// constant kind the operand rule folds away.

// Which operands a generically built kind requires.
enum class d_operand_rule : unsigned char {
  not_generic, // built by its own constructor only
  both,
  left,
  right,
  none,
};

inline constexpr auto d_operand_rules = [] {
  using enum d_operand_rule;
  std::array<d_operand_rule, D_COMP_KIND_COUNT> rules{};
  for (auto &rule : rules)
    rule = not_generic;
  for (d_comp_kind kind :
       {DC_QUALIFIED_NAME, DC_LOCAL_NAME, DC_TYPED_NAME, DC_TEMPLATE,
        DC_CONSTRUCTION_VTABLE, DC_VENDOR_QUALIFIER, DC_MEMBER_POINTER_TYPE,
        DC_VECTOR_TYPE, DC_UNARY, DC_BINARY, DC_BINARY_OPERANDS, DC_TERNARY,
        DC_TERNARY_OPERANDS1, DC_LITERAL, DC_NEGATIVE_LITERAL,
        DC_COMPOUND_NAME, DC_TAGGED_NAME, DC_CLONE, DC_MODULE_ENTITY, DC_ELABORATED_TYPE, DC_CONSTRAINED_PLACEHOLDER,
        DC_UNARY_LEFT_FOLD, DC_UNARY_RIGHT_FOLD, DC_BINARY_FOLD,
        DC_REQUIRES, DC_FIELD_DESIGNATOR, DC_INDEX_DESIGNATOR,
        DC_SUBOBJECT})
    rules[kind] = both;
  for (d_comp_kind kind :
       {DC_VTABLE, DC_VTT, DC_TYPEINFO, DC_TYPEINFO_NAME, DC_TYPEINFO_FN,
        DC_THUNK, DC_VIRTUAL_THUNK, DC_COVARIANT_THUNK, DC_JAVA_CLASS,
        DC_GUARD, DC_TLS_INIT, DC_TLS_WRAPPER, DC_REFERENCE_TEMPORARY,
        DC_HIDDEN_ALIAS, DC_POINTER, DC_REFERENCE, DC_RVALUE_REFERENCE,
        DC_COMPLEX, DC_IMAGINARY, DC_VENDOR_TYPE, DC_CAST, DC_NULLARY,
        DC_TERNARY_OPERANDS2, DC_JAVA_RESOURCE, DC_DECLTYPE,
        DC_GLOBAL_CONSTRUCTORS, DC_GLOBAL_DESTRUCTORS, DC_TRANSACTION_CLONE,
        DC_NONTRANSACTION_CLONE, DC_PACK_EXPANSION, DC_BITINT_TYPE,
        DC_UNSIGNED_BITINT_TYPE, DC_STRUCTURED_BINDING, DC_PARAM_PACK_DECL, DC_TEMPLATE_PARAM_OBJECT})
    rules[kind] = left;
  for (d_comp_kind kind : {DC_ARRAY_TYPE, DC_INITIALIZER_LIST, DC_MODULE_NAME,
                           DC_MODULE_PARTITION, DC_LAMBDA_SIGNATURE})
    rules[kind] = right;
  for (d_comp_kind kind :
       {DC_RESTRICT, DC_VOLATILE, DC_CONST, DC_RESTRICT_THIS,
        DC_VOLATILE_THIS, DC_CONST_THIS, DC_REFERENCE_THIS,
        DC_RVALUE_REFERENCE_THIS, DC_FUNCTION_TYPE, DC_ARGUMENT_LIST,
        DC_TEMPLATE_ARGUMENT_LIST, DC_NOEXCEPT, DC_THROW_SPEC,
        DC_TRANSACTION_SAFE})
    rules[kind] = none;
  return rules;
}();

// Takes the next free slot of the component array, its operands cleared.
inline d_component *d_make_empty(d_parse_state *di, d_comp_kind kind) {
  if (di->next_comp >= di->num_comps)
    return nullptr;
  d_component *dc = &di->comps[di->next_comp++];
  dc->kind = kind;
  dc->ops.left = nullptr;
  dc->ops.right = nullptr;
  return dc;
}

inline d_component *d_make_comp(d_parse_state *di, d_comp_kind kind,
                                d_component *left, d_component *right) {
  if (kind < 0 || kind >= D_COMP_KIND_COUNT)
    return nullptr;
  switch (d_operand_rules[kind]) {
  case d_operand_rule::not_generic:
    return nullptr;
  case d_operand_rule::both:
    if (left == nullptr || right == nullptr)
      return nullptr;
    break;
  case d_operand_rule::left:
    if (left == nullptr)
      return nullptr;
    break;
  case d_operand_rule::right:
    if (right == nullptr)
      return nullptr;
    break;
  case d_operand_rule::none:
    break;
  }
  d_component *dc = d_make_empty(di, kind);
  if (dc != nullptr) {
    dc->ops.left = left;
    dc->ops.right = right;
  }
  return dc;
}

inline d_component *d_make_name(d_parse_state *di, const char *text,
                                int len) {
  if (text == nullptr || len <= 0)
    return nullptr;
  d_component *dc = d_make_empty(di, DC_NAME);
  if (dc != nullptr) {
    dc->name.text = text;
    dc->name.len = len;
  }
  return dc;
}

inline int d_push_substitution(d_parse_state *di, d_component *dc) {
  if (dc == nullptr || di->next_sub >= di->num_subs)
    return 0;
  di->subs[di->next_sub++] = dc;
  return 1;
}

#endif
