// Printer of the Itanium C++ ABI demangler: walks a component tree and emits
// C++ (or Java) text through a callback, in chunks of at most 255 characters.
//
// Two stacks give the C++ declarator syntax its shape.  The template stack
// keeps the template whose arguments the template parameters currently
// denote.  The modifier stack holds pointers, references, qualifiers, array
// bounds and function parameter lists that wrap around a name instead of
// following it: a modifier is pushed, its operand is printed, and whoever
// needs to place the modifier inside its own text (a function or array
// declarator) prints it there and marks it printed.  Both stacks live in the
// stack frames of the routines that push them; nothing here allocates.
#include "demangle/itanium.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

using std::string_view;

// Nesting bound.  Every level of the tree that is printed passes through
// d_print_comp (declarators also through d_print_mod_list), and each such
// call counts one level.  A 32766-character name can nest far deeper than
// any real symbol (substitutions and template arguments also let a shallow
// name print deeply), so printing fails beyond 1024 levels.  Measured on
// inputs printed right up to the bound (pointer, array, function-declarator,
// template and qualified-name chains), a whole call (parse and print) costs
// at most about 240 KiB of stack in the release build and 650-820 KiB in the
// sanitizer build (the parser's arrays included): inside a 1 MiB
// thread stack, and far inside the usual 8 MiB main stack, while real names
// nest a few dozen levels.  The bound also ends any cycle through template
// arguments.
constexpr int kMaxPrintDepth = 1024;
// Beyond any depth the printer reaches while working (see d_print_state).
constexpr int kFailedDepth = 1 << 24;

// Output bound.  Substitutions and template parameters let a short name
// print an exponentially long text (each doubling costs a handful of input
// characters), which would never finish.  No real name comes near 1 MiB of
// text, so printing beyond that fails (within a few milliseconds).
constexpr unsigned long kMaxOutputBytes = 1ul << 20;

constexpr size_t kBufSize = 256;
constexpr size_t kChunk = kBufSize - 1; // text handed over per flush
constexpr unsigned long kMaxFlushes = kMaxOutputBytes / kChunk;

struct d_print_template_ref {
  d_print_template_ref *next;
  const d_component *template_decl;
};

struct d_print_modifier {
  d_print_modifier *next;
  const d_component *mod;
  int printed;
  d_print_template_ref *templates;
};

// Positions of the nodes of long lists (template arguments, argument packs,
// a lambda's template head), so that looking one up by index costs constant
// time: an expanded pack looks up each of its elements in turn, and walking
// from the head every time would make printing quadratic.  A list is indexed
// on its first lookup past kShortWalk positions, with one walk; short
// lookups, all that real names need, walk and never allocate.  Should memory
// run out, lookups walk as before.
class d_list_index {
public:
  static constexpr long kShortWalk = 16;

  struct positions {
    const d_component *head;
    const d_component **nodes; // every node, following right operands
    long size;
    long typed; // leading nodes of the head's own kind
  };

  d_list_index() = default;
  d_list_index(const d_list_index &) = delete;
  d_list_index &operator=(const d_list_index &) = delete;
  ~d_list_index() {
    if (table_ == nullptr)
      return;
    for (size_t i = 0; i < capacity_; ++i)
      std::free(table_[i].nodes);
    std::free(table_);
  }

  // The positions of the list that starts at head (not null), or null when
  // they cannot be kept.
  const positions *find(const d_component *head) {
    if (capacity_ == 0 || 2 * (used_ + 1) > capacity_) {
      if (!grow())
        return nullptr;
    }
    positions *slot = probe(table_, capacity_, head);
    if (slot->head == head)
      return slot;
    if (!fill(slot, head))
      return nullptr;
    ++used_;
    return slot;
  }

private:
  // A chain longer than any list of a name the filter accepts is not
  // indexed (only a hand-made cyclic tree has one).
  static constexpr long kMaxIndexed = 1l << 20;

  static positions *probe(positions *table, size_t capacity,
                          const d_component *head) {
    size_t i = (reinterpret_cast<std::uintptr_t>(head) >> 3) *
               0x9E3779B97F4A7C15ull & (capacity - 1);
    while (table[i].head != nullptr && table[i].head != head)
      i = (i + 1) & (capacity - 1);
    return &table[i];
  }

  bool grow() {
    const size_t capacity = capacity_ == 0 ? 16 : 2 * capacity_;
    auto *table =
        static_cast<positions *>(std::calloc(capacity, sizeof(positions)));
    if (table == nullptr)
      return false;
    for (size_t i = 0; i < capacity_; ++i)
      if (table_[i].head != nullptr)
        *probe(table, capacity, table_[i].head) = table_[i];
    std::free(table_);
    table_ = table;
    capacity_ = capacity;
    return true;
  }

  static bool fill(positions *slot, const d_component *head) {
    long size = 0;
    long typed = -1;
    for (const d_component *node = head; node != nullptr;
         node = d_right(node)) {
      if (typed < 0 && node->kind != head->kind)
        typed = size;
      if (++size > kMaxIndexed)
        return false;
    }
    auto *nodes = static_cast<const d_component **>(
        std::malloc(static_cast<size_t>(size) * sizeof(d_component *)));
    if (nodes == nullptr)
      return false;
    long i = 0;
    for (const d_component *node = head; node != nullptr; node = d_right(node))
      nodes[i++] = node;
    *slot = {head, nodes, size, typed < 0 ? size : typed};
    return true;
  }

  positions *table_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

// What the search for an expanded pack found below a node, in one context
// (the template whose arguments parameters denote, and whether they name a
// lambda's own parameters instead).  Substitutions share subtrees, so a
// pattern of a few hundred characters can be a tree of millions of nodes;
// once a search has visited more than kPlainVisits nodes it starts over
// with this record and reaches each shared node once per context.  Should
// memory run out, the search goes on without it.
class d_pack_memo {
public:
  static constexpr long kPlainVisits = 256;

  struct key {
    const d_component *node;
    const d_component *template_decl;
    const d_component *name_template;
    bool lambda_params;
    bool operator==(const key &) const = default;
  };
  struct entry {
    key k;
    const d_component *pack; // what was found, or null
    int height;              // nesting levels the search went below node
  };

  d_pack_memo() = default;
  d_pack_memo(const d_pack_memo &) = delete;
  d_pack_memo &operator=(const d_pack_memo &) = delete;
  ~d_pack_memo() {
    if (table_ != nullptr)
      std::free(table_);
  }

  const entry *find(const key &k) const {
    if (capacity_ == 0)
      return nullptr;
    const entry *slot = probe(table_, capacity_, k);
    return slot->k.node != nullptr ? slot : nullptr;
  }

  void add(const key &k, const d_component *pack, int height) {
    if (2 * (used_ + 1) > capacity_ && !grow())
      return;
    entry *slot = probe(table_, capacity_, k);
    if (slot->k.node == nullptr)
      ++used_;
    *slot = {k, pack, height};
  }

private:
  static entry *probe(entry *table, size_t capacity, const key &k) {
    size_t i = ((reinterpret_cast<std::uintptr_t>(k.node) >> 3) ^
                (reinterpret_cast<std::uintptr_t>(k.template_decl) >> 2) ^
                (reinterpret_cast<std::uintptr_t>(k.name_template) >> 1) ^
                static_cast<std::uintptr_t>(k.lambda_params)) *
               0x9E3779B97F4A7C15ull & (capacity - 1);
    while (table[i].k.node != nullptr && !(table[i].k == k))
      i = (i + 1) & (capacity - 1);
    return &table[i];
  }

  bool grow() {
    const size_t capacity = capacity_ == 0 ? 64 : 2 * capacity_;
    auto *table = static_cast<entry *>(std::calloc(capacity, sizeof(entry)));
    if (table == nullptr)
      return false;
    for (size_t i = 0; i < capacity_; ++i)
      if (table_[i].k.node != nullptr)
        *probe(table, capacity, table_[i].k) = table_[i];
    std::free(table_);
    table_ = table;
    capacity_ = capacity;
    return true;
  }

  entry *table_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

struct d_print_state {
  char buf[kBufSize];
  size_t len;
  // The last character appended is buf[len - 1]; while buf is empty it is
  // this one, the last of the text handed over (0 before any).
  char flushed_last;
  demangle_callbackref callback;
  void *opaque;
  d_print_template_ref *templates;
  d_print_modifier *modifiers;
  int demangle_failure;
  int pack_index;
  unsigned long flush_count;
  // Nesting levels entered.  A failure adds kFailedDepth, so that the one
  // comparison against kMaxPrintDepth on entry to every node also stops
  // all printing after a failure.
  int depth;
  // The template of the typed name being printed, for template parameters
  // in the name itself (a conversion operator's target type), which print
  // before that template is on the stack.
  const d_component *name_template;
  // While a lambda's signature prints: its template parameter
  // declarations (null when it has none), and whether it is printing.
  const d_component *lambda_head;
  bool in_lambda_signature;
  d_list_index lists;
  d_pack_memo packs;
};

// --- Small classifications -------------------------------------------------

constexpr bool is_this_qualifier(d_comp_kind kind) {
  return kind == DC_RESTRICT_THIS || kind == DC_VOLATILE_THIS ||
         kind == DC_CONST_THIS || kind == DC_REFERENCE_THIS ||
         kind == DC_RVALUE_REFERENCE_THIS;
}

// Exception specifications print after the parameter list, like member
// qualifiers.
constexpr bool is_function_spec(d_comp_kind kind) {
  return kind == DC_NOEXCEPT || kind == DC_THROW_SPEC ||
         kind == DC_TRANSACTION_SAFE;
}

constexpr bool prints_after_parameters(d_comp_kind kind) {
  return is_this_qualifier(kind) || is_function_spec(kind);
}

constexpr bool is_cv_qualifier(d_comp_kind kind) {
  return kind == DC_RESTRICT || kind == DC_VOLATILE || kind == DC_CONST;
}

constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// The two-letter code of an operator component, empty for anything else.
string_view operator_code(const d_component *dc) {
  if (dc == nullptr || dc->kind != DC_OPERATOR || dc->op == nullptr ||
      dc->op->code == nullptr)
    return {};
  return dc->op->code;
}

string_view name_text(const d_component *dc) {
  return {dc->name.text, static_cast<size_t>(dc->name.len)};
}

// --- Tables ----------------------------------------------------------------

// Special names print as a fixed text followed by their left operand.
constexpr std::array<string_view, D_COMP_KIND_COUNT> kPrefixByKind = {
#define D_COMP_KIND_PREFIX(kind, rule, short_name, prefix) prefix,
    D_COMP_KINDS(D_COMP_KIND_PREFIX)
#undef D_COMP_KIND_PREFIX
};

// The text a simple modifier prints after what it modifies.
struct modifier_text {
  d_comp_kind kind;
  string_view text;
};

constexpr modifier_text kModifierTexts[] = {
    {DC_RESTRICT, " restrict"},
    {DC_RESTRICT_THIS, " restrict"},
    {DC_VOLATILE, " volatile"},
    {DC_VOLATILE_THIS, " volatile"},
    {DC_CONST, " const"},
    {DC_CONST_THIS, " const"},
    {DC_REFERENCE_THIS, " &"},
    {DC_REFERENCE, "&"},
    {DC_RVALUE_REFERENCE_THIS, " &&"},
    {DC_RVALUE_REFERENCE, "&&"},
    {DC_COMPLEX, " complex"},
    {DC_IMAGINARY, " imaginary"},
    {DC_TRANSACTION_SAFE, " transaction_safe"},
};

constexpr auto kModifierTextByKind = [] {
  std::array<string_view, D_COMP_KIND_COUNT> table{};
  for (const modifier_text &entry : kModifierTexts)
    table[entry.kind] = entry.text;
  return table;
}();

// Suffixes of integer literals, by the builtin type's print kind.
struct literal_suffix {
  d_builtin_print print;
  string_view suffix;
};

constexpr literal_suffix kLiteralSuffixes[] = {
    {BP_INT, ""},         {BP_UNSIGNED, "u"},
    {BP_LONG, "l"},       {BP_UNSIGNED_LONG, "ul"},
    {BP_LONG_LONG, "ll"}, {BP_UNSIGNED_LONG_LONG, "ull"},
};

const literal_suffix *find_literal_suffix(d_builtin_print print) {
  for (const literal_suffix &entry : kLiteralSuffixes)
    if (entry.print == print)
      return &entry;
  return nullptr;
}

// What a modifier asks of a function declarator that it wraps: whether the
// declarator goes in parentheses, and whether a space comes before them.
enum class declarator_wrap { none, paren, paren_and_space };

constexpr declarator_wrap function_wrap_for(d_comp_kind kind) {
  switch (kind) {
  case DC_POINTER:
  case DC_REFERENCE:
  case DC_RVALUE_REFERENCE:
    return declarator_wrap::paren;
  case DC_RESTRICT:
  case DC_VOLATILE:
  case DC_CONST:
  case DC_VENDOR_QUALIFIER:
  case DC_COMPLEX:
  case DC_IMAGINARY:
  case DC_MEMBER_POINTER_TYPE:
    return declarator_wrap::paren_and_space;
  default:
    return declarator_wrap::none;
  }
}

// --- Output ----------------------------------------------------------------

void d_print_error(d_print_state *dpi) {
  if (!dpi->demangle_failure) {
    dpi->demangle_failure = 1;
    dpi->depth += kFailedDepth;
  }
}

char d_last_char(const d_print_state *dpi) {
  return dpi->len > 0 ? dpi->buf[dpi->len - 1] : dpi->flushed_last;
}

void d_print_flush(d_print_state *dpi) {
  if (dpi->len > 0)
    dpi->flushed_last = dpi->buf[dpi->len - 1];
  if (dpi->flush_count >= kMaxFlushes) {
    // Too much text: stop producing it and fail the whole print.
    d_print_error(dpi);
    dpi->len = 0;
    return;
  }
  dpi->buf[dpi->len] = '\0';
  dpi->callback(dpi->buf, dpi->len, dpi->opaque);
  ++dpi->flush_count;
  dpi->len = 0;
}

__attribute__((always_inline)) inline void d_append_char(d_print_state *dpi,
                                                         char c) {
  if (dpi->len == kChunk)
    d_print_flush(dpi);
  dpi->buf[dpi->len++] = c;
}

// Same chunking as appending character by character, copied in blocks.
__attribute__((noinline)) void d_append_buffer_chunked(d_print_state *dpi,
                                               const char *text, size_t n) {
  while (n > 0) {
    if (dpi->len == kChunk)
      d_print_flush(dpi);
    size_t room = kChunk - dpi->len;
    size_t take = n < room ? n : room;
    std::memcpy(dpi->buf + dpi->len, text, take);
    dpi->len += take;
    text += take;
    n -= take;
  }
}

// Copies n bytes (1 <= n <= 32 and room for them at dst) without a library
// call: two fixed-size copies that overlap in the middle, reading only
// text[0..n).
inline void d_copy_short(char *dst, const char *text, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(dst, text, 16);
      std::memcpy(dst + n - 16, text + n - 16, 16);
    } else {
      std::memcpy(dst, text, 8);
      std::memcpy(dst + n - 8, text + n - 8, 8);
    }
  } else if (n >= 4) {
    std::memcpy(dst, text, 4);
    std::memcpy(dst + n - 4, text + n - 4, 4);
  } else {
    dst[0] = text[0];
    dst[n / 2] = text[n / 2];
    dst[n - 1] = text[n - 1];
  }
}

// Nearly every piece of text is short and fits in the current chunk: copy
// it at once.  Longer ones (and n == 0) take the general path.
__attribute__((always_inline)) inline void d_append_buffer(d_print_state *dpi,
                                                           const char *text,
                                                           size_t n) {
  if (n - 1 < 32 && n <= kChunk - dpi->len) {
    d_copy_short(dpi->buf + dpi->len, text, n);
    dpi->len += n;
    return;
  }
  d_append_buffer_chunked(dpi, text, n);
}

__attribute__((always_inline)) inline void d_append_string(d_print_state *dpi,
                                                           string_view text) {
  d_append_buffer(dpi, text.data(), text.size());
}

void d_append_num(d_print_state *dpi, long value) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%ld", value);
  d_append_buffer(dpi, digits, static_cast<size_t>(n));
}

// --- Template stack --------------------------------------------------------

// The index-th element of a template argument list or pack; null past its
// end or its first node of another kind.
const d_component *d_index_template_argument(d_print_state *dpi,
                                             const d_component *args,
                                             long index) {
  if (index < 0 || args == nullptr)
    return nullptr;
  if (index >= d_list_index::kShortWalk) {
    if (const d_list_index::positions *list = dpi->lists.find(args)) {
      if (args->kind != DC_TEMPLATE_ARGUMENT_LIST || index >= list->typed)
        return nullptr;
      return d_left(list->nodes[index]);
    }
  }
  for (const d_component *node = args; node != nullptr; node = d_right(node)) {
    if (node->kind != DC_TEMPLATE_ARGUMENT_LIST)
      return nullptr;
    if (index-- == 0)
      return d_left(node);
  }
  return nullptr;
}

const d_component *d_lookup_template_argument(d_print_state *dpi,
                                              const d_component *dc) {
  if (dpi->templates == nullptr) {
    if (dpi->name_template != nullptr)
      return d_index_template_argument(dpi, d_right(dpi->name_template),
                                       dc->number);
    d_print_error(dpi);
    return nullptr;
  }
  return d_index_template_argument(
      dpi, d_right(dpi->templates->template_decl), dc->number);
}

// In a lambda's signature, template parameters name the lambda's own
// declared parameters or its invented "auto" ones, except where the
// signature prints inside a template and has no declarations of its own.
bool d_lambda_param_applies(const d_print_state *dpi) {
  return dpi->in_lambda_signature &&
         (dpi->lambda_head != nullptr || dpi->templates == nullptr);
}

// While a template argument prints, the template it came from is out of
// scope: parameters inside the argument refer to an enclosing template.
class d_argument_scope {
public:
  explicit d_argument_scope(d_print_state *dpi)
      : dpi_(dpi), templates_(dpi->templates),
        name_template_(dpi->name_template) {
    if (templates_ != nullptr)
      dpi->templates = templates_->next;
    else
      dpi->name_template = nullptr; // the argument came from it
  }
  ~d_argument_scope() {
    dpi_->templates = templates_;
    dpi_->name_template = name_template_;
  }
  d_argument_scope(const d_argument_scope &) = delete;
  d_argument_scope &operator=(const d_argument_scope &) = delete;

private:
  d_print_state *dpi_;
  d_print_template_ref *templates_;
  const d_component *name_template_;
};

// The argument a template parameter stands for, taking the current element
// of an argument pack; null (and a failure) when there is none.
const d_component *d_template_param_value(d_print_state *dpi,
                                          const d_component *param) {
  const d_component *arg = d_lookup_template_argument(dpi, param);
  if (arg != nullptr && arg->kind == DC_TEMPLATE_ARGUMENT_LIST)
    arg = d_index_template_argument(dpi, arg, dpi->pack_index);
  if (arg == nullptr)
    d_print_error(dpi);
  return arg;
}

// The search for the argument pack that a pack expansion's pattern
// expands: the first template parameter, left operands before right ones,
// whose argument is a pack.  Right operands (list tails) are followed in a
// loop; only the left side recurses, under the printer's nesting bound.
// Each call is one nesting level; *height gets the deepest level below dc
// that the search entered, when the memo is in use.
class d_pack_search {
public:
  explicit d_pack_search(d_print_state *dpi)
      : dpi_(dpi),
        context_{nullptr,
                 dpi->templates != nullptr ? dpi->templates->template_decl
                                           : nullptr,
                 dpi->templates != nullptr ? nullptr : dpi->name_template,
                 d_lambda_param_applies(dpi)} {}

  const d_component *run(const d_component *pattern) {
    visits_ = 0;
    memo_ = false;
    int height = 0;
    const d_component *pack = at(pattern, dpi_->depth, &height);
    if (visits_ > d_pack_memo::kPlainVisits && !dpi_->demangle_failure) {
      memo_ = true;
      pack = at(pattern, dpi_->depth, &height);
    }
    return pack;
  }

private:
  const d_component *at(const d_component *dc, int depth, int *height) {
    if (depth >= kMaxPrintDepth) {
      d_print_error(dpi_);
      return nullptr;
    }
    if (!memo_) {
      if (++visits_ > d_pack_memo::kPlainVisits)
        return nullptr; // start over with the memo
    } else if (dc != nullptr) {
      d_pack_memo::key k = context_;
      k.node = dc;
      if (const d_pack_memo::entry *known = dpi_->packs.find(k)) {
        if (depth + known->height >= kMaxPrintDepth) {
          d_print_error(dpi_);
          return nullptr;
        }
        *height = known->height;
        return known->pack;
      }
      int below = 0;
      const d_component *pack = walk(dc, depth, &below);
      if (!dpi_->demangle_failure)
        dpi_->packs.add(k, pack, below);
      *height = below;
      return pack;
    }
    return walk(dc, depth, height);
  }

  const d_component *walk(const d_component *dc, int depth, int *height) {
    *height = 0;
    while (dc != nullptr && !dpi_->demangle_failure) {
      switch (dc->kind) {
      case DC_TEMPLATE_PARAM: {
        if (d_lambda_param_applies(dpi_))
          return nullptr;
        const d_component *arg = d_lookup_template_argument(dpi_, dc);
        if (arg != nullptr && arg->kind == DC_TEMPLATE_ARGUMENT_LIST)
          return arg;
        return nullptr;
      }
      // Leaves, and kinds whose payload holds no operands to search.
      case DC_NAME:
      case DC_FUNCTION_PARAM:
      case DC_STD_SUBSTITUTION:
      case DC_BUILTIN_TYPE:
      case DC_OPERATOR:
      case DC_CHARACTER:
      case DC_NUMBER:
      case DC_LAMBDA:
      case DC_UNNAMED_TYPE:
      case DC_FIXED_POINT_TYPE:
      case DC_PACK_EXPANSION:
      case DC_TAGGED_NAME:
      case DC_FLOATN_TYPE:
      case DC_FLOATNX_TYPE:
      case DC_TYPE_PARAM_DECL:
      case DC_NON_TYPE_PARAM_DECL:
      case DC_TEMPLATE_PARAM_DECL:
      case DC_CONSTRAINED_PARAM_DECL:
        return nullptr;
      case DC_CTOR:
      case DC_DTOR:
        dc = dc->structor.name;
        break;
      case DC_VENDOR_OPERATOR:
        dc = dc->vendor_op.name;
        break;
      case DC_DEFAULT_ARGUMENT:
        dc = dc->numbered.sub;
        break;
      default: {
        int below = 0;
        const d_component *pack = at(d_left(dc), depth + 1, &below);
        if (below + 1 > *height)
          *height = below + 1;
        if (pack != nullptr)
          return pack;
        if (!memo_ && visits_ > d_pack_memo::kPlainVisits)
          return nullptr;
        dc = d_right(dc);
        break;
      }
      }
    }
    return nullptr;
  }

  d_print_state *dpi_;
  d_pack_memo::key context_;
  long visits_ = 0;
  bool memo_ = false;
};

const d_component *d_find_pack(d_print_state *dpi, const d_component *dc) {
  return d_pack_search(dpi).run(dc);
}

int d_pack_length(const d_component *pack) {
  int count = 0;
  for (; pack != nullptr && pack->kind == DC_TEMPLATE_ARGUMENT_LIST &&
         d_left(pack) != nullptr;
       pack = d_right(pack))
    ++count;
  return count;
}

// --- Forward declarations --------------------------------------------------

// How each kind prints: one routine per kind, in a table indexed by kind
// (defined at the end, after the routines).
using d_kind_printer = void (*)(d_print_state *, int, const d_component *);
extern const std::array<d_kind_printer, D_COMP_KIND_COUNT> kPrinterByKind;

// Every node printed passes through here.  A null component, one past the
// nesting bound or of no known kind fails; after a failure nothing prints.
// Names, most of the nodes of a tree, print here without a call.
__attribute__((always_inline)) inline void
d_print_comp(d_print_state *dpi, int options, const d_component *dc) {
  if (dc == nullptr || dpi->depth >= kMaxPrintDepth) {
    d_print_error(dpi);
    return;
  }
  if (dc->kind == DC_NAME && !(options & DEM_JAVA)) {
    d_append_string(dpi, name_text(dc));
    return;
  }
  const auto kind = static_cast<unsigned>(dc->kind);
  if (kind >= static_cast<unsigned>(D_COMP_KIND_COUNT)) {
    d_print_error(dpi);
    return;
  }
  ++dpi->depth;
  kPrinterByKind[kind](dpi, options, dc);
  --dpi->depth;
}

void d_print_list(d_print_state *dpi, int options, const d_component *list);
void d_print_qualified(d_print_state *dpi, int options, const d_component *dc);

// d_print_comp of what is mostly a nested name (a function's name, a
// template's, a scope): that kind's printer by a direct call, after the
// same check and at the same nesting level.
__attribute__((always_inline)) inline void
d_print_comp_nested(d_print_state *dpi, int options, const d_component *dc) {
  if (dc != nullptr && dc->kind == DC_QUALIFIED_NAME &&
      dpi->depth < kMaxPrintDepth) {
    ++dpi->depth;
    d_print_qualified(dpi, options, dc);
    --dpi->depth;
    return;
  }
  d_print_comp(dpi, options, dc);
}

// d_print_comp of an argument or parameter list.  A list of one element,
// the usual case, prints just that element, one level down, as the list's
// printer would, without its bookkeeping for separators.
__attribute__((always_inline)) inline void
d_print_list_comp(d_print_state *dpi, int options, const d_component *list) {
  if (list != nullptr &&
      (list->kind == DC_TEMPLATE_ARGUMENT_LIST ||
       list->kind == DC_ARGUMENT_LIST) &&
      dpi->depth < kMaxPrintDepth) {
    ++dpi->depth;
    if (d_left(list) != nullptr && d_right(list) == nullptr)
      d_print_comp(dpi, options, d_left(list));
    else
      d_print_list(dpi, options, list);
    --dpi->depth;
    return;
  }
  d_print_comp(dpi, options, list);
}
void d_print_mod(d_print_state *dpi, int options, const d_component *mod);
void d_print_mod_list(d_print_state *dpi, int options, d_print_modifier *mods,
                      int suffix);
void d_print_function_type(d_print_state *dpi, int options,
                           const d_component *dc, d_print_modifier *mods);
void d_print_array_type(d_print_state *dpi, int options, const d_component *dc,
                        d_print_modifier *mods);
void d_print_subexpr(d_print_state *dpi, int options, const d_component *dc);

// --- Names -----------------------------------------------------------------

// Copies a Java identifier, decoding its "__U<hex>_" escapes.
void d_print_java_identifier(d_print_state *dpi, string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= 4 && text[i] == '_' && text[i + 1] == '_' &&
        text[i + 2] == 'U') {
      size_t j = i + 3;
      unsigned long value = 0;
      for (; j < text.size(); ++j) {
        int digit = hex_digit_value(text[j]);
        if (digit < 0)
          break;
        if (value < 256) // saturate: any larger value is refused anyway
          value = value * 16 + static_cast<unsigned long>(digit);
      }
      // A value of 0 (no digits, or only zeros) would put a NUL into the
      // result and cut it short, so it is copied as ordinary characters.
      if (j < text.size() && text[j] == '_' && value > 0 && value < 256) {
        d_append_char(dpi, static_cast<char>(value));
        i = j + 1;
        continue;
      }
    }
    d_append_char(dpi, text[i]);
    ++i;
  }
}

__attribute__((always_inline)) inline void d_print_scope_separator(d_print_state *dpi,
                                                           int options) {
  if (options & DEM_JAVA) {
    d_append_char(dpi, '.');
  } else if (dpi->len + 2 <= kChunk) {
    dpi->buf[dpi->len] = ':';
    dpi->buf[dpi->len + 1] = ':';
    dpi->len += 2;
  } else {
    d_append_string(dpi, "::");
  }
}

// The member part of a qualified or local name; a default-argument scope
// prints its number before the entity.
void d_print_scoped_member(d_print_state *dpi, int options,
                           const d_component *member) {
  if (member != nullptr && member->kind == DC_DEFAULT_ARGUMENT) {
    d_append_string(dpi, "{default arg#");
    d_append_num(dpi, static_cast<long>(member->numbered.number) + 1);
    d_append_string(dpi, "}::");
    member = member->numbered.sub;
  }
  d_print_comp(dpi, options, member);
}

// The usual typed name: a plain or qualified name whose function type has
// no return type to print.  Nothing can wrap the name, so it prints
// straight before the parameter list, at the nesting levels and with the
// options the general path below gives it (the function type, then the
// list of its declarators).  False, having printed nothing, for any other.
bool d_print_plain_function(d_print_state *dpi, int options,
                            const d_component *dc) {
  const d_component *name = d_left(dc);
  const d_component *type = d_right(dc);
  if (name == nullptr ||
      (name->kind != DC_NAME && name->kind != DC_QUALIFIED_NAME) ||
      type == nullptr || type->kind != DC_FUNCTION_TYPE ||
      (options & DEM_RET_POSTFIX) != 0 ||
      (d_left(type) != nullptr && (options & DEM_RET_DROP) == 0) ||
      dpi->depth + 2 >= kMaxPrintDepth)
    return false;
  d_print_modifier *hold_modifiers = dpi->modifiers;
  const d_component *hold_name_template = dpi->name_template;
  dpi->modifiers = nullptr;
  dpi->name_template = nullptr;
  const int inner_options = options & ~(DEM_RET_POSTFIX | DEM_RET_DROP);
  dpi->depth += 2;
  d_print_comp_nested(dpi, inner_options, name);
  --dpi->depth;
  d_append_char(dpi, '(');
  // An empty parameter list, "()" from a "v", prints nothing between.
  if (const d_component *params = d_right(type);
      params != nullptr &&
      (params->kind != DC_ARGUMENT_LIST || d_left(params) != nullptr ||
       d_right(params) != nullptr))
    d_print_list_comp(dpi, inner_options, params);
  d_append_char(dpi, ')');
  --dpi->depth;
  dpi->name_template = hold_name_template;
  dpi->modifiers = hold_modifiers;
  return true;
}

// A name with its function type: the name goes where the declarator puts
// it, so it rides on the modifier stack together with its member
// qualifiers, which print after the parameter list.
void d_print_typed_name(d_print_state *dpi, int options,
                        const d_component *dc) {
  if (d_print_plain_function(dpi, options, dc))
    return;
  constexpr int kMaxRecords = 4;
  d_print_modifier records[kMaxRecords];
  int count = 0;
  d_print_modifier *hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;

  const d_component *name = d_left(dc);
  for (;;) {
    if (name == nullptr || count == kMaxRecords) {
      d_print_error(dpi);
      dpi->modifiers = hold_modifiers;
      return;
    }
    records[count] = {dpi->modifiers, name, 0, dpi->templates};
    dpi->modifiers = &records[count];
    ++count;
    if (!is_this_qualifier(name->kind))
      break;
    name = d_left(name);
  }

  d_print_template_ref template_ref{};
  bool pushed_template = false;
  const d_component *own_template = nullptr;
  if (name->kind == DC_TEMPLATE) {
    template_ref = {dpi->templates, name};
    dpi->templates = &template_ref;
    pushed_template = true;
    own_template = name;
  } else if (name->kind == DC_LOCAL_NAME) {
    // A member template of a local class: where no template is in scope,
    // its parameters stand for its own arguments.
    const d_component *local = d_right(name);
    if (local != nullptr && local->kind == DC_DEFAULT_ARGUMENT)
      local = local->numbered.sub;
    while (local != nullptr && is_this_qualifier(local->kind))
      local = d_left(local);
    if (local != nullptr && local->kind == DC_TEMPLATE)
      own_template = local;
  }

  if (name->kind == DC_LOCAL_NAME) {
    // Member qualifiers of a local entity belong to the function: they go
    // beneath the name, to print after the parameter list.
    d_print_modifier *top = dpi->modifiers;
    const d_component *local = d_right(name);
    if (local != nullptr && local->kind == DC_DEFAULT_ARGUMENT)
      local = local->numbered.sub;
    while (local != nullptr && is_this_qualifier(local->kind)) {
      if (count == kMaxRecords) {
        d_print_error(dpi);
        break;
      }
      records[count] = {top->next, local, 0, dpi->templates};
      top->next = &records[count];
      ++count;
      local = d_left(local);
    }
  }

  const d_component *hold_name_template = dpi->name_template;
  dpi->name_template = own_template;
  d_print_comp(dpi, options, d_right(dc));
  dpi->name_template = hold_name_template;

  if (pushed_template)
    dpi->templates = template_ref.next;

  for (int i = count - 1; i >= 0; --i) {
    if (!records[i].printed) {
      d_append_char(dpi, ' ');
      d_print_mod(dpi, options, records[i].mod);
    }
  }
  dpi->modifiers = hold_modifiers;
}

void d_print_template(d_print_state *dpi, int options, const d_component *dc) {
  d_print_modifier *hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  const d_component *name = d_left(dc);
  if ((options & DEM_JAVA) && name != nullptr && name->kind == DC_NAME &&
      name_text(name) == "JArray") {
    d_print_comp(dpi, options, d_right(dc));
    d_append_string(dpi, "[]");
  } else {
    d_print_comp_nested(dpi, options, name);
    if (d_last_char(dpi) == '<')
      d_append_char(dpi, ' ');
    d_append_char(dpi, '<');
    d_print_list_comp(dpi, options, d_right(dc));
    // "> >": the closing brackets of nested templates must not run together.
    if (d_last_char(dpi) == '>')
      d_append_char(dpi, ' ');
    d_append_char(dpi, '>');
  }
  dpi->modifiers = hold_modifiers;
}

// Prints a template parameter as the argument it denotes.  The argument is
// printed with its own template popped: parameters inside it refer to an
// enclosing template.
void d_print_template_argument(d_print_state *dpi, int options,
                               const d_component *arg) {
  d_argument_scope scope(dpi);
  d_print_comp(dpi, options, arg);
}

// An argument or parameter list.  The separator before an element that
// prints nothing (an empty pack) is taken back, last character included,
// so that "f<>(int, int)" and "A<B<int> >" come out right.
__attribute__((always_inline)) inline void
d_print_list(d_print_state *dpi, int options, const d_component *list) {
  const d_comp_kind list_kind = list->kind;
  bool printed_any = false;
  const d_component *node = list;
  while (node != nullptr && !dpi->demangle_failure) {
    const d_component *element = node;
    const d_component *next = nullptr;
    if (node->kind == list_kind) {
      element = d_left(node);
      next = d_right(node);
    }
    if (element != nullptr) {
      if (printed_any) {
        // Keep the separator in the same chunk as what follows it, so that
        // it can still be taken back.
        if (dpi->len >= kChunk - 1)
          d_print_flush(dpi);
        const size_t mark_len = dpi->len;
        const unsigned long mark_flushes = dpi->flush_count;
        // There is room for it now.
        dpi->buf[mark_len] = ',';
        dpi->buf[mark_len + 1] = ' ';
        dpi->len = mark_len + 2;
        d_print_comp(dpi, options, element);
        if (dpi->flush_count == mark_flushes && dpi->len == mark_len + 2) {
          dpi->len = mark_len;
        }
      } else {
        const size_t mark_len = dpi->len;
        const unsigned long mark_flushes = dpi->flush_count;
        d_print_comp(dpi, options, element);
        printed_any = dpi->flush_count != mark_flushes || dpi->len != mark_len;
      }
    }
    node = next;
  }
}

void d_print_pack_expansion(d_print_state *dpi, int options,
                            const d_component *dc) {
  const d_component *pattern = d_left(dc);
  const d_component *pack = d_find_pack(dpi, pattern);
  if (dpi->demangle_failure)
    return;
  if (pack == nullptr) {
    if (pattern != nullptr && pattern->kind == DC_TEMPLATE_PARAM &&
        d_lambda_param_applies(dpi))
      d_print_comp(dpi, options, pattern); // a lambda's "auto..."
    else
      d_print_subexpr(dpi, options, pattern);
    d_append_string(dpi, "...");
    return;
  }
  const int count = d_pack_length(pack);
  for (int i = 0; i < count && !dpi->demangle_failure; ++i) {
    dpi->pack_index = i;
    d_print_comp(dpi, options, pattern);
    if (i + 1 < count)
      d_append_string(dpi, ", ");
  }
}

// --- Modifiers -------------------------------------------------------------

// Pushes dc as a modifier, prints inner, and prints dc's own text after it
// unless a declarator placed it meanwhile.  kind is dc's kind, a constant
// where the caller knows it.
__attribute__((always_inline)) inline void
d_print_modifier_path(d_print_state *dpi, int options, const d_component *dc,
                      const d_component *inner, d_comp_kind kind) {
  d_print_modifier record{dpi->modifiers, dc, 0, dpi->templates};
  dpi->modifiers = &record;
  d_print_comp_nested(dpi, options, inner);
  dpi->modifiers = record.next;
  if (record.printed)
    return;
  // Pointers and the fixed texts, as d_print_mod prints them, without
  // the call; the commonest texts as constants, copied without a look at
  // their length.
  if (!dpi->demangle_failure) {
    switch (kind) {
    case DC_POINTER:
      if (!(options & DEM_JAVA))
        d_append_char(dpi, '*');
      return;
    case DC_REFERENCE:
      d_append_string(dpi, kModifierTextByKind[DC_REFERENCE]);
      return;
    case DC_RVALUE_REFERENCE:
      d_append_string(dpi, kModifierTextByKind[DC_RVALUE_REFERENCE]);
      return;
    case DC_CONST:
      d_append_string(dpi, kModifierTextByKind[DC_CONST]);
      return;
    default:
      if (string_view text = kModifierTextByKind[kind]; !text.empty()) {
        d_append_string(dpi, text);
        return;
      }
    }
  }
  d_print_mod(dpi, options, dc);
}

void d_print_cv_qualified(d_print_state *dpi, int options,
                          const d_component *dc) {
  // An array copies the qualifiers above it onto its element type; when
  // this very qualifier waits there, it prints with the element.
  for (const d_print_modifier *p = dpi->modifiers; p != nullptr; p = p->next) {
    if (p->printed)
      continue;
    if (!is_cv_qualifier(p->mod->kind))
      break;
    if (p->mod == dc) {
      d_print_comp(dpi, options, d_left(dc));
      return;
    }
  }
  d_print_modifier_path(dpi, options, dc, d_left(dc), dc->kind);
}

// References collapse: & or && applied to & gives &, && applied to &&
// gives &&, & applied to && gives &.  A template parameter may stand for
// a reference.
__attribute__((noinline)) void d_print_reference_general(d_print_state *dpi,
                                                 int options,
                                                 const d_component *dc) {
  const d_component *sub = d_left(dc);
  bool from_template = false;
  if (sub != nullptr && sub->kind == DC_TEMPLATE_PARAM &&
      !d_lambda_param_applies(dpi)) {
    sub = d_template_param_value(dpi, sub);
    if (sub == nullptr)
      return;
    from_template = true;
  }
  if (sub != nullptr && (sub->kind == DC_REFERENCE || sub->kind == dc->kind)) {
    std::optional<d_argument_scope> scope;
    if (from_template)
      scope.emplace(dpi);
    d_print_comp(dpi, options, sub);
    return;
  }
  if (sub != nullptr && sub->kind == DC_RVALUE_REFERENCE) {
    d_print_modifier record{dpi->modifiers, dc, 0, dpi->templates};
    dpi->modifiers = &record;
    {
      std::optional<d_argument_scope> scope;
      if (from_template)
        scope.emplace(dpi);
      d_print_comp(dpi, options, d_left(sub));
    }
    dpi->modifiers = record.next;
    if (!record.printed)
      d_print_mod(dpi, options, dc);
    return;
  }
  d_print_modifier_path(dpi, options, dc, d_left(dc), dc->kind);
}

// Mostly a reference to a type that is neither a reference nor a template
// parameter: it prints as a plain modifier.
void d_print_reference(d_print_state *dpi, int options, const d_component *dc) {
  const d_component *sub = d_left(dc);
  if (sub != nullptr && (sub->kind == DC_TEMPLATE_PARAM ||
                         sub->kind == DC_REFERENCE ||
                         sub->kind == DC_RVALUE_REFERENCE))
    d_print_reference_general(dpi, options, dc);
  else
    d_print_modifier_path(dpi, options, dc, sub, dc->kind);
}

// The modifiers whose text is more than a fixed string.
__attribute__((noinline)) void d_print_mod_form(d_print_state *dpi, int options,
                                        const d_component *mod) {
  switch (mod->kind) {
  case DC_VENDOR_QUALIFIER:
    d_append_char(dpi, ' ');
    d_print_comp(dpi, options, d_right(mod));
    return;
  case DC_POINTER:
    if (!(options & DEM_JAVA))
      d_append_char(dpi, '*');
    return;
  case DC_MEMBER_POINTER_TYPE:
    if (d_last_char(dpi) != '(')
      d_append_char(dpi, ' ');
    d_print_comp(dpi, options, d_left(mod));
    d_append_string(dpi, "::*");
    return;
  case DC_TYPED_NAME:
    d_print_comp(dpi, options, d_left(mod));
    return;
  case DC_NOEXCEPT:
    d_append_string(dpi, " noexcept");
    if (d_right(mod) != nullptr) {
      d_append_char(dpi, '(');
      d_print_comp(dpi, options, d_right(mod));
      d_append_char(dpi, ')');
    }
    return;
  case DC_THROW_SPEC:
    d_append_string(dpi, " throw(");
    d_print_comp(dpi, options, d_right(mod));
    d_append_char(dpi, ')');
    return;
  case DC_VECTOR_TYPE:
    d_append_string(dpi, " __vector(");
    d_print_comp(dpi, options, d_left(mod));
    d_append_char(dpi, ')');
    return;
  default:
    d_print_comp(dpi, options, mod);
    return;
  }
}

void d_print_mod(d_print_state *dpi, int options, const d_component *mod) {
  if (dpi->demangle_failure)
    return;
  if (mod == nullptr) {
    d_print_error(dpi);
    return;
  }
  const d_comp_kind kind = mod->kind;
  if (string_view text = kModifierTextByKind[kind]; !text.empty()) {
    d_append_string(dpi, text);
    return;
  }
  // The name a typed name's declarator places, and pointers, are the
  // usual cases: no detour through d_print_mod_form.
  if (kind == DC_POINTER) {
    if (!(options & DEM_JAVA))
      d_append_char(dpi, '*');
    return;
  }
  if (kind == DC_QUALIFIED_NAME || kind == DC_NAME || kind == DC_TEMPLATE) {
    d_print_comp(dpi, options, mod);
    return;
  }
  d_print_mod_form(dpi, options, mod);
}

// A local entity placed by a declarator: the enclosing function (with the
// modifier stack emptied), then the entity without its member qualifiers,
// which belong to the function and print after its parameters.
__attribute__((noinline)) void d_print_local_declarator(d_print_state *dpi,
                                               int options,
                                               const d_component *mod) {
  d_print_modifier *hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  d_print_comp(dpi, options, d_left(mod));
  dpi->modifiers = hold_modifiers;
  d_print_scope_separator(dpi, options);
  const d_component *member = d_right(mod);
  if (member != nullptr && member->kind == DC_DEFAULT_ARGUMENT) {
    d_append_string(dpi, "{default arg#");
    d_append_num(dpi, static_cast<long>(member->numbered.number) + 1);
    d_append_string(dpi, "}::");
    member = member->numbered.sub;
  }
  while (member != nullptr && is_this_qualifier(member->kind))
    member = d_left(member);
  d_print_comp(dpi, options, member);
}

void d_print_mod_list(d_print_state *dpi, int options, d_print_modifier *mods,
                      int suffix) {
  if (dpi->depth >= kMaxPrintDepth) {
    d_print_error(dpi);
    return;
  }
  ++dpi->depth;
  for (; mods != nullptr && !dpi->demangle_failure; mods = mods->next) {
    if (mods->printed ||
        (!suffix && prints_after_parameters(mods->mod->kind)))
      continue;
    mods->printed = 1;
    d_print_template_ref *hold_templates = dpi->templates;
    dpi->templates = mods->templates;
    const d_component *mod = mods->mod;
    const d_comp_kind kind = mod->kind;
    if (kind == DC_FUNCTION_TYPE)
      d_print_function_type(dpi, options, mod, mods->next);
    else if (kind == DC_ARRAY_TYPE)
      d_print_array_type(dpi, options, mod, mods->next);
    else if (kind == DC_LOCAL_NAME)
      d_print_local_declarator(dpi, options, mod);
    else
      d_print_mod(dpi, options, mod);
    dpi->templates = hold_templates;
    // Function and array declarators print the records below them, as
    // does the function a local entity is in.
    if (kind == DC_FUNCTION_TYPE || kind == DC_ARRAY_TYPE ||
        kind == DC_LOCAL_NAME)
      break;
  }
  --dpi->depth;
}

// The records left to print after a function's parameters: usually none,
// when the call can be skipped (it still counts as a nesting level, so at
// the bound it goes ahead and fails).
__attribute__((always_inline)) inline void
d_print_mod_suffixes(d_print_state *dpi, int options, d_print_modifier *mods) {
  const d_print_modifier *p = mods;
  while (p != nullptr && p->printed)
    p = p->next;
  if (p == nullptr && dpi->depth < kMaxPrintDepth)
    return;
  d_print_mod_list(dpi, options, mods, 1);
}

// --- Function and array types ----------------------------------------------

void d_print_function_type(d_print_state *dpi, int options,
                           const d_component *dc, d_print_modifier *mods) {
  bool need_paren = false;
  bool need_space = false;
  for (const d_print_modifier *p = mods; p != nullptr; p = p->next) {
    if (p->printed)
      break;
    declarator_wrap wrap = function_wrap_for(p->mod->kind);
    if (wrap == declarator_wrap::none)
      continue;
    need_paren = true;
    need_space = wrap == declarator_wrap::paren_and_space;
    break;
  }

  if (need_paren) {
    if (!need_space && d_last_char(dpi) != '(' && d_last_char(dpi) != '*')
      need_space = true;
    if (need_space && d_last_char(dpi) != ' ')
      d_append_char(dpi, ' ');
    d_append_char(dpi, '(');
  }

  d_print_modifier *hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  d_print_mod_list(dpi, options, mods, 0);
  if (need_paren)
    d_append_char(dpi, ')');
  d_append_char(dpi, '(');
  if (d_right(dc) != nullptr)
    d_print_list_comp(dpi, options, d_right(dc));
  d_append_char(dpi, ')');
  d_print_mod_suffixes(dpi, options, mods);
  dpi->modifiers = hold_modifiers;
}

void d_print_function(d_print_state *dpi, int options, const d_component *dc) {
  // Return types print without these flags: they concern only the
  // outermost function.
  const int inner_options = options & ~(DEM_RET_POSTFIX | DEM_RET_DROP);
  const d_component *return_type = d_left(dc);
  if (options & DEM_RET_POSTFIX) {
    d_print_function_type(dpi, inner_options, dc, dpi->modifiers);
    if (return_type != nullptr)
      d_print_comp(dpi, inner_options, return_type);
    return;
  }
  if (return_type != nullptr && !(options & DEM_RET_DROP)) {
    d_print_modifier record{dpi->modifiers, dc, 0, dpi->templates};
    dpi->modifiers = &record;
    d_print_comp(dpi, inner_options, return_type);
    dpi->modifiers = record.next;
    // A return type with a declarator of its own (a pointer to function)
    // has placed this function inside it.
    if (record.printed)
      return;
    d_append_char(dpi, ' ');
  }
  d_print_function_type(dpi, inner_options, dc, dpi->modifiers);
}

void d_print_array_type(d_print_state *dpi, int options, const d_component *dc,
                        d_print_modifier *mods) {
  bool need_space = true;
  if (mods != nullptr) {
    bool need_paren = false;
    for (const d_print_modifier *p = mods; p != nullptr; p = p->next) {
      if (p->printed)
        continue;
      if (p->mod->kind == DC_ARRAY_TYPE)
        need_space = false; // consecutive bounds join: [2][3]
      else
        need_paren = true;
      break;
    }
    if (need_paren)
      d_append_string(dpi, " (");
    d_print_mod_list(dpi, options, mods, 0);
    if (need_paren)
      d_append_char(dpi, ')');
  }
  if (need_space)
    d_append_char(dpi, ' ');
  d_append_char(dpi, '[');
  if (d_left(dc) != nullptr)
    d_print_comp(dpi, options, d_left(dc));
  d_append_char(dpi, ']');
}

void d_print_array(d_print_state *dpi, int options, const d_component *dc) {
  // The qualifiers of an array apply to its elements: copies of them go
  // above the array's own record, so that the element type prints them.
  constexpr int kMaxRecords = 4;
  d_print_modifier records[kMaxRecords];
  d_print_modifier *hold_modifiers = dpi->modifiers;
  records[0] = {hold_modifiers, dc, 0, dpi->templates};
  dpi->modifiers = &records[0];
  int count = 1;
  for (d_print_modifier *p = hold_modifiers;
       p != nullptr && is_cv_qualifier(p->mod->kind); p = p->next) {
    if (p->printed)
      continue;
    if (count == kMaxRecords) {
      d_print_error(dpi);
      dpi->modifiers = hold_modifiers;
      return;
    }
    records[count] = *p;
    records[count].next = dpi->modifiers;
    dpi->modifiers = &records[count];
    p->printed = 1;
    ++count;
  }

  d_print_comp(dpi, options, d_right(dc));
  dpi->modifiers = hold_modifiers;
  if (records[0].printed)
    return;
  for (int i = count - 1; i > 0; --i)
    if (!records[i].printed)
      d_print_mod(dpi, options, records[i].mod);
  d_print_array_type(dpi, options, dc, hold_modifiers);
}

void d_print_fixed_point(d_print_state *dpi, int options,
                         const d_component *dc) {
  if (dc->fixed.sat)
    d_append_string(dpi, "_Sat ");
  const d_component *length = dc->fixed.length;
  // The default length, int, is not printed.
  const bool is_plain_int =
      length != nullptr && length->kind == DC_BUILTIN_TYPE &&
      length->builtin == &cplus_demangle_builtin_types['i' - 'a'];
  if (!is_plain_int) {
    d_print_comp(dpi, options, length);
    d_append_char(dpi, ' ');
  }
  d_append_string(dpi, dc->fixed.accum ? "_Accum" : "_Fract");
}

// --- Expressions -----------------------------------------------------------

void d_print_expr_op(d_print_state *dpi, int options, const d_component *dc) {
  if (dc != nullptr && dc->kind == DC_OPERATOR)
    d_append_buffer(dpi, dc->op->name, static_cast<size_t>(dc->op->len));
  else
    d_print_comp(dpi, options, dc);
}

void d_print_subexpr(d_print_state *dpi, int options, const d_component *dc) {
  const bool simple =
      dc != nullptr &&
      (dc->kind == DC_NAME || dc->kind == DC_QUALIFIED_NAME ||
       dc->kind == DC_INITIALIZER_LIST || dc->kind == DC_FUNCTION_PARAM);
  if (!simple)
    d_append_char(dpi, '(');
  d_print_comp(dpi, options, dc);
  if (!simple)
    d_append_char(dpi, ')');
}

void d_print_cast(d_print_state *dpi, int options, const d_component *dc) {
  const d_component *target = d_left(dc);
  if (target == nullptr || target->kind != DC_TEMPLATE) {
    d_print_comp(dpi, options, target);
    return;
  }
  // A conversion to a template specialization: its own arguments are in
  // scope for its name (which may be a template parameter).
  d_print_modifier *hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  d_print_template_ref template_ref{dpi->templates, target};
  dpi->templates = &template_ref;
  d_print_comp(dpi, options, d_left(target));
  dpi->templates = template_ref.next;
  if (d_last_char(dpi) == '<')
    d_append_char(dpi, ' ');
  d_append_char(dpi, '<');
  d_print_comp(dpi, options, d_right(target));
  if (d_last_char(dpi) == '>')
    d_append_char(dpi, ' ');
  d_append_char(dpi, '>');
  dpi->modifiers = hold_modifiers;
}

void d_print_unary(d_print_state *dpi, int options, const d_component *dc) {
  const d_component *op = d_left(dc);
  const d_component *operand = d_right(dc);
  const string_view code = operator_code(op);

  // The address of a member function prints without its parameter list.
  if (code == "ad" && operand != nullptr && operand->kind == DC_TYPED_NAME &&
      d_left(operand) != nullptr &&
      d_left(operand)->kind == DC_QUALIFIED_NAME &&
      d_right(operand) != nullptr && d_right(operand)->kind == DC_FUNCTION_TYPE)
    operand = d_left(operand);

  // Postfix increment and decrement carry their operand twice.
  if (op != nullptr && op->kind == DC_OPERATOR && operand != nullptr &&
      operand->kind == DC_BINARY_OPERANDS) {
    d_print_subexpr(dpi, options, d_left(operand));
    d_print_expr_op(dpi, options, op);
    return;
  }

  if (op != nullptr && op->kind == DC_CAST) {
    d_append_char(dpi, '(');
    d_print_cast(dpi, options, op);
    d_append_char(dpi, ')');
  } else {
    d_print_expr_op(dpi, options, op);
  }

  if (code == "gs") {
    d_print_comp(dpi, options, operand);
  } else if (code == "st" || code == "at" || code == "ti" || code == "nx" || code == "sZ" ||
             code == "sP") {
    d_append_char(dpi, '(');
    d_print_comp(dpi, options, operand);
    d_append_char(dpi, ')');
  } else {
    d_print_subexpr(dpi, options, operand);
  }
}

constexpr bool is_named_cast(string_view code) {
  return code == "dc" || code == "sc" || code == "cc" || code == "rc";
}

void d_print_binary(d_print_state *dpi, int options, const d_component *dc) {
  const d_component *op = d_left(dc);
  const d_component *operands = d_right(dc);
  if (operands == nullptr || operands->kind != DC_BINARY_OPERANDS) {
    d_print_error(dpi);
    return;
  }
  const d_component *first = d_left(operands);
  const d_component *second = d_right(operands);
  const string_view code = operator_code(op);

  if (is_named_cast(code)) {
    d_print_expr_op(dpi, options, op);
    d_append_char(dpi, '<');
    d_print_comp(dpi, options, first);
    d_append_string(dpi, ">(");
    d_print_comp(dpi, options, second);
    d_append_char(dpi, ')');
    return;
  }

  // A greater-than inside a template argument list would end the list.
  const bool guard_greater = op != nullptr && op->kind == DC_OPERATOR &&
                             op->op->len == 1 && op->op->name[0] == '>';
  if (guard_greater)
    d_append_char(dpi, '(');

  if (code == "cl" && first != nullptr && first->kind == DC_TYPED_NAME) {
    if (d_right(first) == nullptr || d_right(first)->kind != DC_FUNCTION_TYPE) {
      d_print_error(dpi);
      return;
    }
    d_print_subexpr(dpi, options, d_left(first));
  } else {
    d_print_subexpr(dpi, options, first);
  }

  if (code == "ix") {
    d_append_char(dpi, '[');
    d_print_comp(dpi, options, second);
    d_append_char(dpi, ']');
  } else {
    if (code != "cl")
      d_print_expr_op(dpi, options, op);
    // A destructor named in a member access reads as written: x.~T.
    if ((code == "dt" || code == "pt") && second != nullptr &&
        second->kind == DC_DTOR)
      d_print_comp(dpi, options, second);
    else
      d_print_subexpr(dpi, options, second);
  }

  if (guard_greater)
    d_append_char(dpi, ')');
}

void d_print_ternary(d_print_state *dpi, int options, const d_component *dc) {
  const d_component *op = d_left(dc);
  const d_component *operands1 = d_right(dc);
  if (operands1 == nullptr || operands1->kind != DC_TERNARY_OPERANDS1 ||
      d_right(operands1) == nullptr ||
      d_right(operands1)->kind != DC_TERNARY_OPERANDS2) {
    d_print_error(dpi);
    return;
  }
  const d_component *first = d_left(operands1);
  const d_component *second = d_left(d_right(operands1));
  const d_component *third = d_right(d_right(operands1));
  const string_view code = operator_code(op);

  if (code == "qu") {
    d_print_subexpr(dpi, options, first);
    d_print_expr_op(dpi, options, op);
    d_print_subexpr(dpi, options, second);
    d_append_string(dpi, " : ");
    d_print_subexpr(dpi, options, third);
    return;
  }
  if (op == nullptr || op->kind != DC_OPERATOR) {
    // Only qu, nw and na take three operands; nothing says how any other
    // operator would print them.
    d_print_error(dpi);
    return;
  }
  // new and new[]: placement, type, initializer.
  d_append_string(dpi, "new ");
  if (first != nullptr && d_left(first) != nullptr) {
    d_print_subexpr(dpi, options, first);
    d_append_char(dpi, ' ');
  }
  d_print_comp(dpi, options, second);
  if (third != nullptr)
    d_print_subexpr(dpi, options, third);
}

void d_print_literal(d_print_state *dpi, int options, const d_component *dc) {
  const bool negative = dc->kind == DC_NEGATIVE_LITERAL;
  const d_component *type = d_left(dc);
  const d_component *value = d_right(dc);
  d_builtin_print print = type != nullptr && type->kind == DC_BUILTIN_TYPE
                              ? type->builtin->print
                              : BP_DEFAULT;
  if (type != nullptr &&
      (type->kind == DC_FLOATN_TYPE || type->kind == DC_FLOATNX_TYPE))
    print = BP_FLOAT;
  const bool builtin = type != nullptr && type->kind == DC_BUILTIN_TYPE;
  const bool value_is_name = value != nullptr && value->kind == DC_NAME;

  if (builtin && value_is_name) {
    if (const literal_suffix *suffix = find_literal_suffix(print)) {
      if (negative)
        d_append_char(dpi, '-');
      d_print_comp(dpi, options, value);
      d_append_string(dpi, suffix->suffix);
      return;
    }
    if (print == BP_BOOL && !negative && value->name.len == 1) {
      if (value->name.text[0] == '0') {
        d_append_string(dpi, "false");
        return;
      }
      if (value->name.text[0] == '1') {
        d_append_string(dpi, "true");
        return;
      }
    }
  }

  d_append_char(dpi, '(');
  d_print_comp(dpi, options, type);
  d_append_char(dpi, ')');
  if (negative)
    d_append_char(dpi, '-');
  if (print == BP_FLOAT)
    d_append_char(dpi, '[');
  d_print_comp(dpi, options, value);
  if (print == BP_FLOAT)
    d_append_char(dpi, ']');
}

// --- Lambdas and template parameter declarations ---------------------------

// The prefix of a declared parameter's name, by its kind: "$T", "$N" or
// "$TT", then its index among its kind from the second on, as in T0_.
void d_print_param_decl_name(d_print_state *dpi, const d_component *decl) {
  while (decl != nullptr && decl->kind == DC_PARAM_PACK_DECL)
    decl = d_left(decl);
  if (decl == nullptr) {
    d_print_error(dpi);
    return;
  }
  switch (decl->kind) {
  case DC_TYPE_PARAM_DECL:
  case DC_CONSTRAINED_PARAM_DECL:
    d_append_string(dpi, "$T");
    break;
  case DC_NON_TYPE_PARAM_DECL:
    d_append_string(dpi, "$N");
    break;
  case DC_TEMPLATE_PARAM_DECL:
    d_append_string(dpi, "$TT");
    break;
  default:
    d_print_error(dpi);
    return;
  }
  if (decl->numbered.number > 0)
    d_append_num(dpi, static_cast<long>(decl->numbered.number) - 1);
}

// A declaration as the template head shows it: "typename $T", "int $N",
// "template<typename> typename $TT", "Concept $T"; a pack puts "..." before
// the name.
void d_print_param_decl(d_print_state *dpi, int options,
                        const d_component *decl, bool pack) {
  switch (decl->kind) {
  case DC_PARAM_PACK_DECL:
    if (d_left(decl) == nullptr) {
      d_print_error(dpi);
      return;
    }
    d_print_param_decl(dpi, options, d_left(decl), true);
    return;
  case DC_TYPE_PARAM_DECL:
    d_append_string(dpi, "typename ");
    break;
  case DC_NON_TYPE_PARAM_DECL:
  case DC_CONSTRAINED_PARAM_DECL:
    d_print_comp(dpi, options, decl->numbered.sub);
    d_append_char(dpi, ' ');
    break;
  case DC_TEMPLATE_PARAM_DECL: {
    d_append_string(dpi, "template<");
    // Its own parameters are anonymous here.
    for (const d_component *p = decl->numbered.sub; p != nullptr;
         p = d_right(p)) {
      if (p != decl->numbered.sub)
        d_append_string(dpi, ", ");
      const d_component *inner = d_left(p);
      bool inner_pack = false;
      while (inner != nullptr && inner->kind == DC_PARAM_PACK_DECL) {
        inner = d_left(inner);
        inner_pack = true;
      }
      if (inner == nullptr) {
        d_print_error(dpi);
        return;
      }
      if (inner->kind == DC_NON_TYPE_PARAM_DECL)
        d_print_comp(dpi, options, inner->numbered.sub);
      else
        d_append_string(dpi, "typename");
      if (inner_pack)
        d_append_string(dpi, "...");
    }
    d_append_string(dpi, "> typename ");
    break;
  }
  default:
    d_print_error(dpi);
    return;
  }
  if (pack)
    d_append_string(dpi, "...");
  d_print_param_decl_name(dpi, decl);
}

void d_print_param_decl_kind(d_print_state *dpi, int options,
                             const d_component *dc) {
  d_print_param_decl(dpi, options, dc, false);
}

// A template parameter of a lambda's signature: a declared parameter by
// its name, or the invented parameter of an "auto" as auto:N.
void d_print_lambda_param(d_print_state *dpi, long index) {
  if (index >= d_list_index::kShortWalk && dpi->lambda_head != nullptr) {
    if (const d_list_index::positions *head =
            dpi->lists.find(dpi->lambda_head)) {
      if (index < head->size) {
        d_print_param_decl_name(dpi, d_left(head->nodes[index]));
      } else {
        d_append_string(dpi, "auto:");
        d_append_num(dpi, index - head->size + 1);
      }
      return;
    }
  }
  long declared = 0;
  for (const d_component *p = dpi->lambda_head; p != nullptr; p = d_right(p)) {
    if (declared == index) {
      d_print_param_decl_name(dpi, d_left(p));
      return;
    }
    ++declared;
  }
  d_append_string(dpi, "auto:");
  d_append_num(dpi, index - declared + 1);
}

void d_print_lambda(d_print_state *dpi, int options, const d_component *dc) {
  const d_component *sig = dc->numbered.sub;
  const d_component *clauses[2] = {nullptr, nullptr};
  for (int i = 0; i < 2 && sig != nullptr && sig->kind == DC_REQUIRES; ++i) {
    clauses[i] = d_right(sig);
    sig = d_left(sig);
  }
  const d_component *head = nullptr;
  const d_component *params = sig;
  if (sig != nullptr && sig->kind == DC_LAMBDA_SIGNATURE) {
    head = d_left(sig);
    params = d_right(sig);
  }
  const d_component *hold_head = dpi->lambda_head;
  const bool hold_in_signature = dpi->in_lambda_signature;
  dpi->lambda_head = head;
  dpi->in_lambda_signature = true;
  d_append_string(dpi, "{lambda");
  if (head != nullptr) {
    d_append_char(dpi, '<');
    d_print_comp(dpi, options, head);
    d_append_char(dpi, '>');
  }
  d_append_char(dpi, '(');
  d_print_comp(dpi, options, params);
  d_append_char(dpi, ')');
  for (int i = 1; i >= 0; --i) {
    if (clauses[i] != nullptr) {
      d_append_string(dpi, " requires ");
      d_print_comp(dpi, options, clauses[i]);
    }
  }
  dpi->lambda_head = hold_head;
  dpi->in_lambda_signature = hold_in_signature;
  d_append_char(dpi, '#');
  d_append_num(dpi, static_cast<long>(dc->numbered.number) + 1);
  d_append_char(dpi, '}');
}

// Fold expressions: (... op e), (e op ...), (a op ... op b).
void d_print_fold(d_print_state *dpi, int options, const d_component *dc) {
  const d_component *op = d_left(dc);
  d_append_char(dpi, '(');
  if (dc->kind == DC_UNARY_LEFT_FOLD) {
    d_append_string(dpi, "... ");
    d_print_expr_op(dpi, options, op);
    d_append_char(dpi, ' ');
    d_print_subexpr(dpi, options, d_right(dc));
  } else if (dc->kind == DC_UNARY_RIGHT_FOLD) {
    d_print_subexpr(dpi, options, d_right(dc));
    d_append_char(dpi, ' ');
    d_print_expr_op(dpi, options, op);
    d_append_string(dpi, " ...");
  } else {
    const d_component *operands = d_right(dc);
    if (operands == nullptr || operands->kind != DC_BINARY_OPERANDS) {
      d_print_error(dpi);
      return;
    }
    d_print_subexpr(dpi, options, d_left(operands));
    d_append_char(dpi, ' ');
    d_print_expr_op(dpi, options, op);
    d_append_string(dpi, " ... ");
    d_print_expr_op(dpi, options, op);
    d_append_char(dpi, ' ');
    d_print_subexpr(dpi, options, d_right(operands));
  }
  d_append_char(dpi, ')');
}

// --- Kinds printed as fixed texts around their operands --------------------

// Many kinds print as: a text, one operand, optionally a second text and a
// second operand, and a closing text.
enum class operand_order : unsigned char { none, left, left_right, right_left };

struct operand_form {
  operand_order order;
  string_view before, between, after;
};

struct kind_form {
  d_comp_kind kind;
  operand_form form;
};

constexpr kind_form kOperandForms[] = {
    {DC_VENDOR_TYPE, {operand_order::left, "", "", ""}},
    {DC_COMPOUND_NAME, {operand_order::left_right, "", "", ""}},
    {DC_CONSTRUCTION_VTABLE,
     {operand_order::left_right, "construction vtable for ", "-in-", ""}},
    {DC_REFERENCE_TEMPORARY,
     {operand_order::right_left, "reference temporary #", " for ", ""}},
    {DC_DECLTYPE, {operand_order::left, "decltype (", "", ")"}},
    {DC_CLONE, {operand_order::left_right, "", " [clone ", "]"}},
    {DC_TAGGED_NAME, {operand_order::left_right, "", "[abi:", "]"}},
    {DC_BITINT_TYPE, {operand_order::left, "_BitInt(", "", ")"}},
    {DC_UNSIGNED_BITINT_TYPE,
     {operand_order::left, "unsigned _BitInt(", "", ")"}},
    {DC_STRUCTURED_BINDING, {operand_order::left, "[", "", "]"}},
    {DC_MODULE_ENTITY, {operand_order::left_right, "", "@", ""}},
    // "struct X", "Concept auto": keyword or constraint first.
    {DC_ELABORATED_TYPE, {operand_order::right_left, "", " ", ""}},
    {DC_CONSTRAINED_PLACEHOLDER, {operand_order::left_right, "", " ", ""}},
    {DC_REQUIRES, {operand_order::left_right, "", " requires ", ""}},
    {DC_FIELD_DESIGNATOR, {operand_order::left_right, ".", " = ", ""}},
};

// Special names print their fixed text, then their operand.
constexpr auto kOperandFormByKind = [] {
  std::array<operand_form, D_COMP_KIND_COUNT> table{};
  for (size_t kind = 0; kind < table.size(); ++kind)
    if (!kPrefixByKind[kind].empty())
      table[kind] = {operand_order::left, kPrefixByKind[kind], "", ""};
  for (const kind_form &entry : kOperandForms)
    table[entry.kind] = entry.form;
  return table;
}();

void d_print_operand_form(d_print_state *dpi, int options,
                          const d_component *dc) {
  const operand_form &form = kOperandFormByKind[dc->kind];
  const d_component *first =
      form.order == operand_order::right_left ? d_right(dc) : d_left(dc);
  d_append_string(dpi, form.before);
  d_print_comp(dpi, options, first);
  if (form.order != operand_order::left) {
    d_append_string(dpi, form.between);
    d_print_comp(dpi, options, form.order == operand_order::right_left
                                   ? d_left(dc)
                                   : d_right(dc));
  }
  d_append_string(dpi, form.after);
}

// --- The remaining simple kinds --------------------------------------------

bool d_plain_name(const d_component *dc, int options) {
  return dc != nullptr && dc->kind == DC_NAME && !(options & DEM_JAVA);
}

__attribute__((noinline)) void d_print_qualified_general(d_print_state *dpi,
                                                 int options,
                                                 const d_component *dc) {
  const d_component *scope = d_left(dc);
  const d_component *member = d_right(dc);
  d_print_comp_nested(dpi, options, scope);
  // After the scope: a failure there stops the member too.
  if (d_plain_name(member, options) && dpi->depth < kMaxPrintDepth) {
    const auto n = static_cast<size_t>(member->name.len);
    if (n - 1 < 32 && n + 2 <= kChunk - dpi->len) {
      char *out = dpi->buf + dpi->len;
      out[0] = ':';
      out[1] = ':';
      d_copy_short(out + 2, member->name.text, n);
      dpi->len += n + 2;
      return;
    }
  }
  d_print_scope_separator(dpi, options);
  d_print_scoped_member(dpi, options, member);
}

// Scope and member are mostly plain names that fit in the chunk: they go
// out with the separator in one copy (what d_print_comp would append), in
// a routine that needs no stack frame.
void d_print_qualified(d_print_state *dpi, int options, const d_component *dc) {
  const d_component *scope = d_left(dc);
  const d_component *member = d_right(dc);
  if (d_plain_name(scope, options) && d_plain_name(member, options) &&
      dpi->depth < kMaxPrintDepth) {
    const auto m = static_cast<size_t>(scope->name.len);
    const auto n = static_cast<size_t>(member->name.len);
    // Both lengths 1 to 32.
    if (((m - 1) | (n - 1)) < 32 && m + n + 2 <= kChunk - dpi->len) {
      char *out = dpi->buf + dpi->len;
      d_copy_short(out, scope->name.text, m);
      out[m] = ':';
      out[m + 1] = ':';
      d_copy_short(out + m + 2, member->name.text, n);
      dpi->len += m + n + 2;
      return;
    }
  }
  d_print_qualified_general(dpi, options, dc);
}

void d_print_template_param(d_print_state *dpi, int options,
                            const d_component *dc) {
  if (d_lambda_param_applies(dpi)) {
    d_print_lambda_param(dpi, dc->number);
    return;
  }
  if (const d_component *arg = d_template_param_value(dpi, dc))
    d_print_template_argument(dpi, options, arg);
}

void d_print_structor(d_print_state *dpi, int options, const d_component *dc) {
  if (dc->kind == DC_DTOR)
    d_append_char(dpi, '~');
  d_print_comp(dpi, options, dc->structor.name);
}

void d_print_initializer_list(d_print_state *dpi, int options,
                              const d_component *dc) {
  if (d_left(dc) != nullptr)
    d_print_comp(dpi, options, d_left(dc));
  d_append_char(dpi, '{');
  d_print_comp(dpi, options, d_right(dc));
  d_append_char(dpi, '}');
}

// An operator used as a name: operator&, operator new, operator delete[].
void d_print_operator_name(d_print_state *dpi, int,
                                        const d_component *dc) {
  string_view name(dc->op->name, static_cast<size_t>(dc->op->len));
  d_append_string(dpi, "operator");
  if (!name.empty() && is_lower(name.front()))
    d_append_char(dpi, ' ');
  if (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);
  d_append_string(dpi, name);
}

void d_print_named_operator(d_print_state *dpi, int options,
                            const d_component *dc) {
  d_append_string(dpi, "operator ");
  if (dc->kind == DC_CAST)
    d_print_cast(dpi, options, dc);
  else
    d_print_comp(dpi, options, dc->vendor_op.name);
}

void d_print_function_param(d_print_state *dpi, int,
                                         const d_component *dc) {
  if (dc->number == 0) {
    d_append_string(dpi, "this");
  } else {
    d_append_string(dpi, "{parm#");
    d_append_num(dpi, dc->number);
    d_append_char(dpi, '}');
  }
}

void d_print_unnamed_type(d_print_state *dpi, int,
                                       const d_component *dc) {
  d_append_string(dpi, "{unnamed type#");
  d_append_num(dpi, dc->number + 1);
  d_append_char(dpi, '}');
}

void d_print_floatn(d_print_state *dpi, int, const d_component *dc) {
  d_append_string(dpi, "_Float");
  d_append_num(dpi, dc->number);
  if (dc->kind == DC_FLOATNX_TYPE)
    d_append_char(dpi, 'x');
}

void d_print_module_name(d_print_state *dpi, int options,
                         const d_component *dc) {
  if (d_left(dc) != nullptr) {
    d_print_comp(dpi, options, d_left(dc));
    d_append_char(dpi, dc->kind == DC_MODULE_NAME ? '.' : ':');
  }
  d_print_comp(dpi, options, d_right(dc));
}

// object.<type at offset N>
void d_print_subobject(d_print_state *dpi, int options, const d_component *dc) {
  const d_component *where = d_right(dc);
  if (where == nullptr || where->kind != DC_BINARY_OPERANDS) {
    d_print_error(dpi);
    return;
  }
  d_print_subexpr(dpi, options, d_left(dc));
  d_append_string(dpi, ".<");
  d_print_comp(dpi, options, d_left(where));
  d_append_string(dpi, " at offset ");
  d_print_comp(dpi, options, d_right(where));
  d_append_char(dpi, '>');
}

void d_print_index_designator(d_print_state *dpi, int options,
                              const d_component *dc) {
  const d_component *index = d_left(dc);
  d_append_char(dpi, '[');
  if (index != nullptr && index->kind == DC_BINARY_OPERANDS) {
    d_print_comp(dpi, options, d_left(index));
    d_append_string(dpi, " ... ");
    d_print_comp(dpi, options, d_right(index));
  } else {
    d_print_comp(dpi, options, index);
  }
  d_append_string(dpi, "] = ");
  d_print_comp(dpi, options, d_right(dc));
}

// --- The table of kinds ----------------------------------------------------

void d_print_name(d_print_state *dpi, int options, const d_component *dc) {
  if (options & DEM_JAVA)
    d_print_java_identifier(dpi, name_text(dc));
  else
    d_append_string(dpi, name_text(dc));
}

void d_print_builtin(d_print_state *dpi, int options, const d_component *dc) {
  if (options & DEM_JAVA)
    d_append_buffer(dpi, dc->builtin->java_name,
                    static_cast<size_t>(dc->builtin->java_len));
  else
    d_append_buffer(dpi, dc->builtin->name,
                    static_cast<size_t>(dc->builtin->len));
}

// Operand records, default arguments and special names: the fixed forms
// print, the rest have no text of their own.
void d_print_fixed_form(d_print_state *dpi, int options,
                        const d_component *dc) {
  if (kOperandFormByKind[dc->kind].order != operand_order::none)
    d_print_operand_form(dpi, options, dc);
  else
    d_print_error(dpi);
}

struct kind_printer {
  d_comp_kind kind;
  d_kind_printer print;
};

// Modifiers that wrap their left operand, or (member pointers, vectors)
// their right one.
constexpr d_kind_printer kPrintModifiesLeft =
    [](d_print_state *dpi, int options, const d_component *dc) {
      d_print_modifier_path(dpi, options, dc, d_left(dc), dc->kind);
    };
constexpr d_kind_printer kPrintModifiesRight =
    [](d_print_state *dpi, int options, const d_component *dc) {
      d_print_modifier_path(dpi, options, dc, d_right(dc), dc->kind);
    };
// Pointers, the commonest of these, with their text known here.
constexpr d_kind_printer kPrintPointer =
    [](d_print_state *dpi, int options, const d_component *dc) {
      d_print_modifier_path(dpi, options, dc, d_left(dc), DC_POINTER);
    };

constexpr kind_printer kKindPrinters[] = {
    {DC_NAME, d_print_name},
    {DC_STD_SUBSTITUTION,
     [](d_print_state *dpi, int, const d_component *dc) {
       d_append_string(dpi, name_text(dc));
     }},
    {DC_BUILTIN_TYPE, d_print_builtin},
    {DC_QUALIFIED_NAME, d_print_qualified},
    {DC_LOCAL_NAME, d_print_qualified},
    {DC_TYPED_NAME, d_print_typed_name},
    {DC_TEMPLATE, d_print_template},
    {DC_TEMPLATE_PARAM, d_print_template_param},
    {DC_CTOR, d_print_structor},
    {DC_DTOR, d_print_structor},
    {DC_ARGUMENT_LIST, d_print_list},
    {DC_TEMPLATE_ARGUMENT_LIST, d_print_list},
    {DC_INITIALIZER_LIST, d_print_initializer_list},
    {DC_OPERATOR, d_print_operator_name},
    {DC_VENDOR_OPERATOR, d_print_named_operator},
    {DC_CAST, d_print_named_operator},
    {DC_NUMBER,
     [](d_print_state *dpi, int, const d_component *dc) {
       d_append_num(dpi, dc->number);
     }},
    {DC_CHARACTER,
     [](d_print_state *dpi, int, const d_component *dc) {
       d_append_char(dpi, static_cast<char>(dc->character));
     }},
    {DC_PACK_EXPANSION, d_print_pack_expansion},
    {DC_FUNCTION_PARAM, d_print_function_param},
    {DC_LAMBDA, d_print_lambda},
    {DC_UNNAMED_TYPE, d_print_unnamed_type},

    // Type modifiers.
    {DC_RESTRICT, d_print_cv_qualified},
    {DC_VOLATILE, d_print_cv_qualified},
    {DC_CONST, d_print_cv_qualified},
    {DC_RESTRICT_THIS, kPrintModifiesLeft},
    {DC_VOLATILE_THIS, kPrintModifiesLeft},
    {DC_CONST_THIS, kPrintModifiesLeft},
    {DC_REFERENCE_THIS, kPrintModifiesLeft},
    {DC_RVALUE_REFERENCE_THIS, kPrintModifiesLeft},
    {DC_NOEXCEPT, kPrintModifiesLeft},
    {DC_THROW_SPEC, kPrintModifiesLeft},
    {DC_TRANSACTION_SAFE, kPrintModifiesLeft},
    {DC_VENDOR_QUALIFIER, kPrintModifiesLeft},
    {DC_POINTER, kPrintPointer},
    {DC_COMPLEX, kPrintModifiesLeft},
    {DC_IMAGINARY, kPrintModifiesLeft},
    {DC_REFERENCE, d_print_reference},
    {DC_RVALUE_REFERENCE, d_print_reference},
    {DC_MEMBER_POINTER_TYPE, kPrintModifiesRight},
    {DC_VECTOR_TYPE, kPrintModifiesRight},
    {DC_FUNCTION_TYPE, d_print_function},
    {DC_ARRAY_TYPE, d_print_array},
    {DC_FIXED_POINT_TYPE, d_print_fixed_point},

    // Expressions.
    {DC_NULLARY,
     [](d_print_state *dpi, int options, const d_component *dc) {
       d_print_expr_op(dpi, options, d_left(dc));
     }},
    {DC_UNARY, d_print_unary},
    {DC_BINARY, d_print_binary},
    {DC_TERNARY, d_print_ternary},
    {DC_LITERAL, d_print_literal},
    {DC_NEGATIVE_LITERAL, d_print_literal},

    // Forms of current compilers.
    {DC_FLOATN_TYPE, d_print_floatn},
    {DC_FLOATNX_TYPE, d_print_floatn},
    {DC_MODULE_NAME, d_print_module_name},
    {DC_MODULE_PARTITION, d_print_module_name},
    {DC_TYPE_PARAM_DECL, d_print_param_decl_kind},
    {DC_NON_TYPE_PARAM_DECL, d_print_param_decl_kind},
    {DC_TEMPLATE_PARAM_DECL, d_print_param_decl_kind},
    {DC_CONSTRAINED_PARAM_DECL, d_print_param_decl_kind},
    {DC_PARAM_PACK_DECL, d_print_param_decl_kind},
    {DC_UNARY_LEFT_FOLD, d_print_fold},
    {DC_UNARY_RIGHT_FOLD, d_print_fold},
    {DC_BINARY_FOLD, d_print_fold},
    {DC_SUBOBJECT, d_print_subobject},
    {DC_INDEX_DESIGNATOR, d_print_index_designator},
};

constexpr std::array<d_kind_printer, D_COMP_KIND_COUNT> kPrinterByKind = [] {
  std::array<d_kind_printer, D_COMP_KIND_COUNT> table{};
  for (d_kind_printer &print : table)
    print = d_print_fixed_form;
  for (const kind_printer &entry : kKindPrinters)
    table[entry.kind] = entry.print;
  return table;
}();

} // namespace

int cplus_demangle_print_callback(int options, d_component *dc,
                                  demangle_callbackref callback, void *opaque) {
  d_print_state dpi;
  dpi.len = 0;
  dpi.flushed_last = '\0';
  dpi.callback = callback;
  dpi.opaque = opaque;
  dpi.templates = nullptr;
  dpi.modifiers = nullptr;
  dpi.demangle_failure = 0;
  dpi.pack_index = 0;
  dpi.flush_count = 0;
  dpi.depth = 0;
  dpi.name_template = nullptr;
  dpi.lambda_head = nullptr;
  dpi.in_lambda_signature = false;

  // Most names are functions: their printer without the dispatch.
  if (dc != nullptr && dc->kind == DC_TYPED_NAME) {
    ++dpi.depth;
    d_print_typed_name(&dpi, options, dc);
    --dpi.depth;
  } else {
    d_print_comp(&dpi, options, dc);
  }

  // The last chunk goes out even when empty.
  dpi.buf[dpi.len] = '\0';
  dpi.callback(dpi.buf, dpi.len, dpi.opaque);
  return dpi.demangle_failure ? 0 : 1;
}
