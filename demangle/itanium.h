// Internal interface of the Itanium C++ ABI demangler, shared by the parser
// (itanium*.cc) and the printer (itanium_print*.cc): the component tree, the
// parser state, the constant tables and the entry points between them.
#ifndef DEMANGLE_ITANIUM_H
#define DEMANGLE_ITANIUM_H

#include "demangle/demangle.h"

#include <array>
#include <cstddef>
#include <string>

// Which operands a generically built kind requires.
enum class d_operand_rule : unsigned char {
  not_generic, // built by its own constructor only
  both,
  left,
  right,
  none,
};

// Every component kind, in the order of its numeric value (part of the
// interface: append only), with what the tables about kinds need:
//   X(kind, operand rule of d_make_comp, short name in tree dumps,
//     text printed before the left operand, or "" for none)
// Kinds past DC_CLONE are forms of current compilers, placed after the
// older kinds so that those keep their values.
#define D_COMP_KINDS(X) \
  X(DC_NAME, not_generic, "name", "") /* 0: text */ \
  X(DC_QUALIFIED_NAME, both, "qual", "") /* left scope, right member */ \
  /* left function encoding, right entity */ \
  X(DC_LOCAL_NAME, both, "local", "") \
  X(DC_TYPED_NAME, both, "typed", "") /* left name, right DC_FUNCTION_TYPE */ \
  /* left name, right DC_TEMPLATE_ARGUMENT_LIST */ \
  X(DC_TEMPLATE, both, "template", "") \
  X(DC_TEMPLATE_PARAM, not_generic, "tparam", "") /* number (0-based) */ \
  X(DC_FUNCTION_PARAM, not_generic, "fparam", "") /* number (0 = this) */ \
  X(DC_CTOR, not_generic, "ctor", "") /* structor */ \
  X(DC_DTOR, not_generic, "dtor", "") /* structor */ \
  X(DC_VTABLE, left, "vtable", "vtable for ") /* left type */ \
  X(DC_VTT, left, "vtt", "VTT for ") /* 10 */ \
  /* left base, right derived */ \
  X(DC_CONSTRUCTION_VTABLE, both, "ctor_vtable", "") \
  X(DC_TYPEINFO, left, "typeinfo", "typeinfo for ") \
  X(DC_TYPEINFO_NAME, left, "typeinfo_name", "typeinfo name for ") \
  X(DC_TYPEINFO_FN, left, "typeinfo_fn", "typeinfo fn for ") \
  X(DC_THUNK, left, "thunk", "non-virtual thunk to ") /* left encoding */ \
  X(DC_VIRTUAL_THUNK, left, "virtual_thunk", "virtual thunk to ") \
  X(DC_COVARIANT_THUNK, left, "covariant_thunk", \
    "covariant return thunk to ") \
  X(DC_JAVA_CLASS, left, "java_class", "java Class for ") \
  X(DC_GUARD, left, "guard", "guard variable for ") /* left name */ \
  X(DC_TLS_INIT, left, "tls_init", "TLS init function for ") /* 20 */ \
  X(DC_TLS_WRAPPER, left, "tls_wrapper", "TLS wrapper function for ") \
  /* left name, right DC_NUMBER */ \
  X(DC_REFERENCE_TEMPORARY, left, "ref_temp", "") \
  X(DC_HIDDEN_ALIAS, left, "hidden_alias", "hidden alias for ") \
  X(DC_STD_SUBSTITUTION, not_generic, "std", "") /* text */ \
  /* left qualified type (may be null) */ \
  X(DC_RESTRICT, none, "restrict", "") \
  X(DC_VOLATILE, none, "volatile", "") \
  X(DC_CONST, none, "const", "") \
  X(DC_RESTRICT_THIS, none, "restrict_this", "") \
  X(DC_VOLATILE_THIS, none, "volatile_this", "") \
  X(DC_CONST_THIS, none, "const_this", "") /* 30 */ \
  X(DC_REFERENCE_THIS, none, "ref_this", "") \
  X(DC_RVALUE_REFERENCE_THIS, none, "rvalue_ref_this", "") \
  /* left type, right qualifier name */ \
  X(DC_VENDOR_QUALIFIER, both, "vendor_qual", "") \
  X(DC_POINTER, left, "ptr", "") \
  X(DC_REFERENCE, left, "ref", "") \
  X(DC_RVALUE_REFERENCE, left, "rvalue_ref", "") \
  X(DC_COMPLEX, left, "complex", "") \
  X(DC_IMAGINARY, left, "imaginary", "") \
  X(DC_BUILTIN_TYPE, not_generic, "builtin", "") /* builtin */ \
  X(DC_VENDOR_TYPE, left, "vendor_type", "") /* 40: left name */ \
  /* left return type or null, right params */ \
  X(DC_FUNCTION_TYPE, none, "fn", "") \
  /* left dimension or null, right element */ \
  X(DC_ARRAY_TYPE, right, "array", "") \
  /* left class, right member type */ \
  X(DC_MEMBER_POINTER_TYPE, both, "memptr", "") \
  X(DC_FIXED_POINT_TYPE, not_generic, "fixed", "") /* fixed */ \
  X(DC_VECTOR_TYPE, both, "vector", "") /* left dimension, right element */ \
  /* left element or null, right next or null */ \
  X(DC_ARGUMENT_LIST, none, "args", "") \
  X(DC_TEMPLATE_ARGUMENT_LIST, none, "targs", "") \
  /* left type or null, right expression list */ \
  X(DC_INITIALIZER_LIST, right, "init_list", "") \
  X(DC_OPERATOR, not_generic, "op", "") /* op */ \
  X(DC_VENDOR_OPERATOR, not_generic, "vendor_op", "") /* 50: vendor_op */ \
  X(DC_CAST, left, "cast", "") /* left target type */ \
  X(DC_NULLARY, left, "nullary", "") /* left operator */ \
  X(DC_UNARY, both, "unary", "") /* left operator, right operand */ \
  /* left operator, right DC_BINARY_OPERANDS */ \
  X(DC_BINARY, both, "binary", "") \
  X(DC_BINARY_OPERANDS, both, "binary_operands", "") \
  /* left operator, right DC_TERNARY_OPERANDS1 */ \
  X(DC_TERNARY, both, "ternary", "") \
  /* left first, right DC_TERNARY_OPERANDS2 */ \
  X(DC_TERNARY_OPERANDS1, both, "ternary1", "") \
  /* left second, right third or null */ \
  X(DC_TERNARY_OPERANDS2, left, "ternary2", "") \
  X(DC_LITERAL, both, "literal", "") /* left type, right DC_NAME value */ \
  X(DC_NEGATIVE_LITERAL, both, "neg_literal", "") /* 60 */ \
  X(DC_JAVA_RESOURCE, left, "java_resource", "java resource ") \
  X(DC_COMPOUND_NAME, both, "compound", "") \
  X(DC_CHARACTER, not_generic, "character", "") /* character */ \
  X(DC_NUMBER, not_generic, "number", "") /* number */ \
  X(DC_DECLTYPE, left, "decltype", "") /* left expression */ \
  X(DC_GLOBAL_CONSTRUCTORS, left, "global_ctors", \
    "global constructors keyed to ") \
  X(DC_GLOBAL_DESTRUCTORS, left, "global_dtors", \
    "global destructors keyed to ") \
  /* numbered: parameter list, discriminator */ \
  X(DC_LAMBDA, not_generic, "lambda", "") \
  /* numbered: entity name, index */ \
  X(DC_DEFAULT_ARGUMENT, not_generic, "default_arg", "") \
  X(DC_UNNAMED_TYPE, not_generic, "unnamed", "") /* 70: number */ \
  X(DC_TRANSACTION_CLONE, left, "tm_clone", "transaction clone for ") \
  X(DC_NONTRANSACTION_CLONE, left, "non_tm_clone", \
    "non-transaction clone for ") \
  X(DC_PACK_EXPANSION, left, "pack", "") /* left pattern */ \
  X(DC_TAGGED_NAME, both, "tagged", "") /* left name, right tag name */ \
  X(DC_CLONE, both, "clone", "") /* left encoding, right DC_NAME suffix */ \
  X(DC_FLOATN_TYPE, not_generic, "floatn", "") /* number: N of _FloatN */ \
  X(DC_FLOATNX_TYPE, not_generic, "floatnx", "") /* number: N of _FloatNx */ \
  /* left width (DC_NUMBER or expression) */ \
  X(DC_BITINT_TYPE, left, "bitint", "") \
  X(DC_UNSIGNED_BITINT_TYPE, left, "ubitint", "") /* left width */ \
  /* 80: left function type, right expr or null */ \
  X(DC_NOEXCEPT, none, "noexcept", "") \
  /* left function type, right type list */ \
  X(DC_THROW_SPEC, none, "throw", "") \
  X(DC_TRANSACTION_SAFE, none, "tx_safe", "") /* left function type */ \
  /* left DC_ARGUMENT_LIST of names */ \
  X(DC_STRUCTURED_BINDING, left, "binding", "") \
  /* left name, right DC_MODULE_NAME */ \
  X(DC_MODULE_ENTITY, both, "module_entity", "") \
  /* left enclosing module or null, right name */ \
  X(DC_MODULE_NAME, right, "module", "") \
  /* left module or null, right partition name */ \
  X(DC_MODULE_PARTITION, right, "partition", "") \
  /* left name, right DC_NAME keyword */ \
  X(DC_ELABORATED_TYPE, both, "elaborated", "") \
  /* left constraint, right DC_NAME placeholder */ \
  X(DC_CONSTRAINED_PLACEHOLDER, both, "placeholder", "") \
  /* left template head list, right parameters */ \
  X(DC_LAMBDA_SIGNATURE, right, "lambda_sig", "") \
  /* 90: numbered: null, index among its kind */ \
  X(DC_TYPE_PARAM_DECL, not_generic, "type_decl", "") \
  /* numbered: type, index */ \
  X(DC_NON_TYPE_PARAM_DECL, not_generic, "nontype_decl", "") \
  /* numbered: head list (may be empty), index */ \
  X(DC_TEMPLATE_PARAM_DECL, not_generic, "template_decl", "") \
  /* numbered: constraint, index */ \
  X(DC_CONSTRAINED_PARAM_DECL, not_generic, "constrained_decl", "") \
  X(DC_PARAM_PACK_DECL, left, "pack_decl", "") /* left declaration */ \
  /* left operator, right pack expression */ \
  X(DC_UNARY_LEFT_FOLD, both, "left_fold", "") \
  /* left operator, right pack expression */ \
  X(DC_UNARY_RIGHT_FOLD, both, "right_fold", "") \
  /* left operator, right DC_BINARY_OPERANDS */ \
  X(DC_BINARY_FOLD, both, "binary_fold", "") \
  /* left template argument */ \
  X(DC_TEMPLATE_PARAM_OBJECT, left, "tparam_object", \
    "template parameter object for ") \
  /* left entity, right constraint expression */ \
  X(DC_REQUIRES, both, "requires", "") \
  /* 100: left field name, right value */ \
  X(DC_FIELD_DESIGNATOR, both, "field_designator", "") \
  /* left index (or DC_BINARY_OPERANDS range), right value */ \
  X(DC_INDEX_DESIGNATOR, both, "index_designator", "") \
  /* left object expression, right DC_BINARY_OPERANDS(type, offset) */ \
  X(DC_SUBOBJECT, both, "subobject", "")

enum d_comp_kind : int {
#define D_COMP_KIND_ENUMERATOR(kind, rule, short_name, prefix) kind,
  D_COMP_KINDS(D_COMP_KIND_ENUMERATOR)
#undef D_COMP_KIND_ENUMERATOR
};

inline constexpr int D_COMP_KIND_COUNT = DC_SUBOBJECT + 1;
static_assert(DC_CLONE == 75 && DC_SUBOBJECT == 102,
              "component kinds keep their numeric values");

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

// Table entries, their lengths taken from their texts.
constexpr int d_text_length(const char *text) {
  return text == nullptr
             ? 0
             : static_cast<int>(std::char_traits<char>::length(text));
}

constexpr d_builtin_type_info d_builtin(const char *name,
                                        const char *java_name,
                                        d_builtin_print print) {
  return {name, d_text_length(name), java_name, d_text_length(java_name),
          print};
}

constexpr d_operator_info d_operator(const char *code, const char *name,
                                     int args) {
  return {code, name, d_text_length(name), args};
}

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
  const char *text_end;   // one past its last character: its NUL
  int options;
  // Read position; only moves forward, never past text_end.  The text has
  // no NUL before text_end and a NUL at it, which the reader takes as the
  // end marker in place of comparing positions.
  const char *next;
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
        d_builtin("signed char", "signed char", BP_DEFAULT),  // a
        d_builtin("bool", "boolean", BP_BOOL),  // b
        d_builtin("char", "byte", BP_DEFAULT),  // c
        d_builtin("double", "double", BP_FLOAT),  // d
        d_builtin("long double", "long double", BP_FLOAT),  // e
        d_builtin("float", "float", BP_FLOAT),  // f
        d_builtin("__float128", "__float128", BP_FLOAT),  // g
        d_builtin("unsigned char", "unsigned char", BP_DEFAULT),  // h
        d_builtin("int", "int", BP_INT),  // i
        d_builtin("unsigned int", "unsigned", BP_UNSIGNED),  // j
        d_builtin(nullptr, nullptr, BP_DEFAULT),  // k
        d_builtin("long", "long", BP_LONG),  // l
        d_builtin("unsigned long", "unsigned long", BP_UNSIGNED_LONG),  // m
        d_builtin("__int128", "__int128", BP_DEFAULT),  // n
        d_builtin("unsigned __int128", "unsigned __int128", BP_DEFAULT),  // o
        d_builtin(nullptr, nullptr, BP_DEFAULT),  // p
        d_builtin(nullptr, nullptr, BP_DEFAULT),  // q
        d_builtin(nullptr, nullptr, BP_DEFAULT),  // r
        d_builtin("short", "short", BP_DEFAULT),  // s
        d_builtin("unsigned short", "unsigned short", BP_DEFAULT),  // t
        d_builtin(nullptr, nullptr, BP_DEFAULT),  // u
        d_builtin("void", "void", BP_VOID),  // v
        d_builtin("wchar_t", "char", BP_DEFAULT),  // w
        d_builtin("long long", "long", BP_LONG_LONG),  // x
        d_builtin("unsigned long long", "unsigned long long",
                  BP_UNSIGNED_LONG_LONG),  // y
        d_builtin("...", "...", BP_DEFAULT),  // z
        d_builtin("decimal32", "decimal32", BP_DEFAULT),  // Df
        d_builtin("decimal64", "decimal64", BP_DEFAULT),  // Dd
        d_builtin("decimal128", "decimal128", BP_DEFAULT),  // De
        d_builtin("half", "half", BP_FLOAT),  // Dh
        d_builtin("char16_t", "char16_t", BP_DEFAULT),  // Ds
        d_builtin("char32_t", "char32_t", BP_DEFAULT),  // Di
        d_builtin("decltype(nullptr)", "decltype(nullptr)", BP_DEFAULT),  // Dn
};

// Builtin types of current compilers, outside the table above so that its
// indices stay as they are.
inline constexpr d_builtin_type_info d_modern_builtin_types[] = {
    d_builtin("char8_t", "char8_t", BP_DEFAULT),  // Du
    d_builtin("decltype(auto)", "decltype(auto)", BP_DEFAULT),  // Dc
    d_builtin("std::bfloat16_t", "std::bfloat16_t", BP_FLOAT),  // DF16b
};

inline constexpr int D_OPERATOR_COUNT = 61;

// Sorted by code (character order) for bisection; a null code ends it.
inline constexpr d_operator_info
    cplus_demangle_operators[D_OPERATOR_COUNT + 1] = {
        d_operator("aN", "&=", 2),
        d_operator("aS", "=", 2),
        d_operator("aa", "&&", 2),
        d_operator("ad", "&", 1),
        d_operator("an", "&", 2),
        d_operator("at", "alignof ", 1),
        d_operator("az", "alignof ", 1),
        d_operator("cc", "const_cast", 2),
        d_operator("cl", "()", 2),
        d_operator("cm", ",", 2),
        d_operator("co", "~", 1),
        d_operator("dV", "/=", 2),
        d_operator("da", "delete[] ", 1),
        d_operator("dc", "dynamic_cast", 2),
        d_operator("de", "*", 1),
        d_operator("dl", "delete ", 1),
        d_operator("ds", ".*", 2),
        d_operator("dt", ".", 2),
        d_operator("dv", "/", 2),
        d_operator("eO", "^=", 2),
        d_operator("eo", "^", 2),
        d_operator("eq", "==", 2),
        d_operator("ge", ">=", 2),
        d_operator("gs", "::", 1),
        d_operator("gt", ">", 2),
        d_operator("ix", "[]", 2),
        d_operator("lS", "<<=", 2),
        d_operator("le", "<=", 2),
        d_operator("li", "operator\"\" ", 1),
        d_operator("ls", "<<", 2),
        d_operator("lt", "<", 2),
        d_operator("mI", "-=", 2),
        d_operator("mL", "*=", 2),
        d_operator("mi", "-", 2),
        d_operator("ml", "*", 2),
        d_operator("mm", "--", 1),
        d_operator("na", "new[]", 3),
        d_operator("ne", "!=", 2),
        d_operator("ng", "-", 1),
        d_operator("nt", "!", 1),
        d_operator("nw", "new", 3),
        d_operator("oR", "|=", 2),
        d_operator("oo", "||", 2),
        d_operator("or", "|", 2),
        d_operator("pL", "+=", 2),
        d_operator("pl", "+", 2),
        d_operator("pm", "->*", 2),
        d_operator("pp", "++", 1),
        d_operator("ps", "+", 1),
        d_operator("pt", "->", 2),
        d_operator("qu", "?", 3),
        d_operator("rM", "%=", 2),
        d_operator("rS", ">>=", 2),
        d_operator("rc", "reinterpret_cast", 2),
        d_operator("rm", "%", 2),
        d_operator("rs", ">>", 2),
        d_operator("sc", "static_cast", 2),
        d_operator("st", "sizeof ", 1),
        d_operator("sz", "sizeof ", 1),
        d_operator("tr", "throw", 0),
        d_operator("tw", "throw ", 1),
        {nullptr, nullptr, 0, 0},
};

// Operators of current compilers, searched after the table above misses;
// sorted the same way.  Their operands are read as the expression parser
// says for each code.
inline constexpr d_operator_info d_modern_operators[] = {
    d_operator("aw", "co_await ", 1),  d_operator("nx", "noexcept ", 1),
    d_operator("sP", "sizeof... ", 1), d_operator("sZ", "sizeof... ", 1),
    d_operator("ss", "<=>", 2),        d_operator("te", "typeid ", 1),
    d_operator("ti", "typeid ", 1),
};

// --- Entry points ----------------------------------------------------------

// Parses and prints; nonzero on success.  Declared in demangle.h too.
int d_demangle_callback(const char *mangled, int options,
                        demangle_callbackref callback, void *opaque);

// Demangles into a new heap string (release with free), or null.  *alc gets
// the buffer's allocated size, 1 after an allocation failure, 0 on failure.
char *d_demangle(const char *mangled, int options, size_t *alc);

// d_demangle, also telling how many bytes the printer handed over, whether
// or not the name demangled.
char *d_demangle_counted(const char *mangled, int options, size_t *alc,
                         size_t *printed);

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
// mangled[len] must be NUL and no character before it: len is
// strlen(mangled).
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

inline constexpr std::array<d_operand_rule, D_COMP_KIND_COUNT>
    d_operand_rules = {
#define D_COMP_KIND_RULE(kind, rule, short_name, prefix) d_operand_rule::rule,
        D_COMP_KINDS(D_COMP_KIND_RULE)
#undef D_COMP_KIND_RULE
};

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

// Always inlined: callers pass a constant kind, and the operand rule then
// folds to the null tests it needs.
__attribute__((always_inline)) inline d_component *
d_make_comp(d_parse_state *di, d_comp_kind kind, d_component *left,
            d_component *right) {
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
