// Itanium C++ ABI demangler: the entry points, the component constructors
// and the output collector.  The grammar lives in itanium_parse_*.cc, the
// printer in itanium_print*.cc.
#include "demangle/itanium.h"
#include "demangle/itanium_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// The size the growable string reaches for `need` bytes, doubling from 2.
size_t d_doubled_size(size_t need) {
  constexpr size_t kLargestPower = SIZE_MAX / 2 + 1;
  return need > kLargestPower ? 0 : std::max<size_t>(2, std::bit_ceil(need));
}

bool d_starts_global_marker(std::string_view text) {
  // "_GLOBAL_" followed by one of the three joiner characters.
  return text.size() >= 9 && text.substr(0, 8) == "_GLOBAL_" &&
         (text[8] == '.' || text[8] == '_' || text[8] == '$');
}

} // namespace

// --- Constructors ----------------------------------------------------------

d_component *d_make_std_substitution(d_parse_state *di, const char *text,
                                     int len) {
  d_component *dc = d_make_empty(di, DC_STD_SUBSTITUTION);
  if (dc != nullptr) {
    dc->name.text = text;
    dc->name.len = len;
  }
  return dc;
}

d_component *d_make_operator(d_parse_state *di, const d_operator_info *op) {
  d_component *dc = d_make_empty(di, DC_OPERATOR);
  if (dc != nullptr)
    dc->op = op;
  return dc;
}

d_component *d_make_vendor_operator(d_parse_state *di, int args,
                                    d_component *name) {
  if (name == nullptr)
    return nullptr;
  d_component *dc = d_make_empty(di, DC_VENDOR_OPERATOR);
  if (dc != nullptr) {
    dc->vendor_op.args = args;
    dc->vendor_op.name = name;
  }
  return dc;
}

namespace {
d_component *d_make_structor(d_parse_state *di, d_comp_kind kind,
                             int variant, d_component *name) {
  if (name == nullptr)
    return nullptr;
  d_component *dc = d_make_empty(di, kind);
  if (dc != nullptr) {
    dc->structor.variant = variant;
    dc->structor.name = name;
  }
  return dc;
}

d_component *d_make_number_kind(d_parse_state *di, d_comp_kind kind,
                                long number) {
  d_component *dc = d_make_empty(di, kind);
  if (dc != nullptr)
    dc->number = number;
  return dc;
}

d_component *d_make_numbered(d_parse_state *di, d_comp_kind kind,
                             d_component *sub, int number) {
  d_component *dc = d_make_empty(di, kind);
  if (dc != nullptr) {
    dc->numbered.sub = sub;
    dc->numbered.number = number;
  }
  return dc;
}
} // namespace

d_component *d_make_ctor(d_parse_state *di, int variant, d_component *name) {
  return d_make_structor(di, DC_CTOR, variant, name);
}

d_component *d_make_dtor(d_parse_state *di, int variant, d_component *name) {
  return d_make_structor(di, DC_DTOR, variant, name);
}

d_component *d_make_template_param(d_parse_state *di, long index) {
  return d_make_number_kind(di, DC_TEMPLATE_PARAM, index);
}

d_component *d_make_function_param(d_parse_state *di, long index) {
  return d_make_number_kind(di, DC_FUNCTION_PARAM, index);
}

d_component *d_make_unnamed_type(d_parse_state *di, long number) {
  return d_make_number_kind(di, DC_UNNAMED_TYPE, number);
}

d_component *d_make_number(d_parse_state *di, long value) {
  return d_make_number_kind(di, DC_NUMBER, value);
}

d_component *d_number_component(d_parse_state *di) {
  int number = d_number(di);
  if (number == D_NUMBER_OVERFLOW)
    return nullptr;
  return d_make_number_kind(di, DC_NUMBER, number);
}

d_component *d_make_character(d_parse_state *di, int c) {
  d_component *dc = d_make_empty(di, DC_CHARACTER);
  if (dc != nullptr)
    dc->character = c;
  return dc;
}

d_component *d_make_lambda(d_parse_state *di, d_component *params,
                           int number) {
  return d_make_numbered(di, DC_LAMBDA, params, number);
}

d_component *d_make_sized_type(d_parse_state *di, d_comp_kind kind,
                                long bits) {
  if (kind != DC_FLOATN_TYPE && kind != DC_FLOATNX_TYPE)
    return nullptr;
  return d_make_number_kind(di, kind, bits);
}

d_component *d_make_param_decl(d_parse_state *di, d_comp_kind kind,
                               d_component *sub, int index) {
  switch (kind) {
  case DC_TYPE_PARAM_DECL:
    break;
  case DC_NON_TYPE_PARAM_DECL:
  case DC_CONSTRAINED_PARAM_DECL:
    if (sub == nullptr)
      return nullptr;
    break;
  case DC_TEMPLATE_PARAM_DECL: // an empty head list is null
    break;
  default:
    return nullptr;
  }
  return d_make_numbered(di, kind, sub, index);
}

d_component *d_make_default_arg(d_parse_state *di, d_component *name,
                                int index) {
  return d_make_numbered(di, DC_DEFAULT_ARGUMENT, name, index);
}

d_component *d_make_fixed_point(d_parse_state *di, d_component *length,
                                bool accum, bool sat) {
  d_component *dc = d_make_empty(di, DC_FIXED_POINT_TYPE);
  if (dc != nullptr) {
    dc->fixed.length = length;
    dc->fixed.accum = accum ? 1 : 0;
    dc->fixed.sat = sat ? 1 : 0;
  }
  return dc;
}

void d_init_parse_state(d_parse_state *di, const char *mangled, size_t len,
                        int options, d_component *comps,
                        d_component **subs) {
  // The reader takes the NUL at text_end as the end of the text.
  assert(mangled[len] == '\0');
  di->text = mangled;
  di->text_end = mangled + len;
  di->options = options;
  di->next = mangled;
  di->comps = comps;
  di->next_comp = 0;
  di->num_comps = static_cast<int>(2 * len);
  di->subs = subs;
  di->next_sub = 0;
  di->num_subs = static_cast<int>(len);
  di->last_name = nullptr;
  di->depth = 0;
  di->retries = D_MAX_PARSE_RETRIES;
}

// --- Entry points ----------------------------------------------------------

namespace {

enum class input_class { mangled, global_ctors, global_dtors, bare_type };

bool d_classify(std::string_view text, int options, input_class *out) {
  if (text.substr(0, 2) == "_Z") {
    *out = input_class::mangled;
    return true;
  }
  if (text.size() >= 11 && d_starts_global_marker(text) &&
      (text[9] == 'I' || text[9] == 'D') && text[10] == '_') {
    *out = text[9] == 'I' ? input_class::global_ctors
                          : input_class::global_dtors;
    return true;
  }
  if (options & DEM_TYPES) {
    *out = input_class::bare_type;
    return true;
  }
  return false;
}

// The component array and substitution table of one call.  Every parse
// first runs on arrays in this record, on the stack (left uninitialised, as
// the parser writes every slot before reading it), sized for names of up to
// kLocalInput characters: every C++ name of a usual system library, and
// most longer ones too, since a name needs far fewer components than its
// full capacity of two per character.  Only a longer name that fills them
// is read again on arrays of its full size, taken as one block of the C
// heap.
struct d_arrays {
  static constexpr size_t kLocalInput = 1024;

  d_component local_comps[2 * kLocalInput];
  d_component *local_subs[kLocalInput];
  void *block = nullptr;

  d_arrays() = default;
  d_arrays(const d_arrays &) = delete;
  d_arrays &operator=(const d_arrays &) = delete;
  ~d_arrays() {
    if (block != nullptr) // most names never allocate
      std::free(block);
  }

  // Points the state at the local arrays, limited to their size.
  void start(d_parse_state *di, const char *mangled, size_t len,
             int options) {
    d_init_parse_state(di, mangled, len, options, local_comps, local_subs);
    if (len > kLocalInput) {
      di->num_comps = static_cast<int>(2 * kLocalInput);
      di->num_subs = static_cast<int>(kLocalInput);
    }
  }
};

d_component *d_parse_input(d_parse_state *di, input_class kind) {
  switch (kind) {
  case input_class::bare_type:
    return cplus_demangle_type(di);
  case input_class::mangled:
    return cplus_demangle_mangled_name(di, 1);
  case input_class::global_ctors:
  case input_class::global_dtors: {
    d_advance(di, 11);
    d_component *keyed;
    if (d_peek_char(di) == '_' && d_peek_next_char(di) == 'Z') {
      d_advance(di, 2);
      keyed = d_encoding(di, 0);
    } else {
      keyed = d_make_name(di, di->next, static_cast<int>(d_remaining(di)));
    }
    di->next = di->text_end;
    return d_make_comp(di,
                       kind == input_class::global_ctors
                           ? DC_GLOBAL_CONSTRUCTORS
                           : DC_GLOBAL_DESTRUCTORS,
                       keyed, nullptr);
  }
  }
  return nullptr;
}

// A name longer than the local arrays was parsed on them, limited to their
// size.  The arrays refuse a slot only once their count has reached their
// size, and counts never go down, so while both counts stayed below the
// local sizes the parse read exactly as it would on larger arrays (telling
// this afterwards leaves the constructors as they are).  Otherwise the name
// is read again on arrays of its full size, one block of the C heap.  Null
// with *failed set when that block cannot be had.
__attribute__((noinline)) d_component *
d_read_again_if_full(d_arrays *arrays, d_parse_state *di, d_component *tree,
                     input_class kind, bool *failed) {
  if (di->next_comp < di->num_comps && di->next_sub < di->num_subs)
    return tree;
  const size_t len = static_cast<size_t>(di->text_end - di->text);
  const size_t comp_bytes = 2 * len * sizeof(d_component);
  arrays->block = std::malloc(comp_bytes + len * sizeof(d_component *));
  if (arrays->block == nullptr) {
    *failed = true;
    return nullptr;
  }
  d_init_parse_state(
      di, di->text, len, di->options,
      static_cast<d_component *>(arrays->block),
      reinterpret_cast<d_component **>(static_cast<char *>(arrays->block) +
                                       comp_bytes));
  return d_parse_input(di, kind);
}

// The body of d_demangle_callback, inlined into d_demangle_counted, which
// every string-returning entry point goes through.
__attribute__((always_inline)) inline int
d_demangle_to(const char *mangled, int options, demangle_callbackref callback,
              void *opaque) {
  if (mangled == nullptr)
    return 0;
  const std::string_view text(mangled);
  input_class kind;
  if (!d_classify(text, options, &kind))
    return 0;
  // Counters are ints; no real name comes anywhere near this.
  if (text.empty() || text.size() > INT_MAX / 2)
    return 0;

  d_arrays arrays;
  d_parse_state di;
  arrays.start(&di, mangled, text.size(), options);
  d_component *tree = d_parse_input(&di, kind);
  if (text.size() > d_arrays::kLocalInput) [[unlikely]] {
    bool no_memory = false;
    tree = d_read_again_if_full(&arrays, &di, tree, kind, &no_memory);
    if (no_memory)
      return 0;
  }
  if ((options & DEM_PARAMS) && di.next != di.text_end)
    return 0;
  if (tree == nullptr)
    return 0;
  return cplus_demangle_print_callback(options, tree, callback, opaque);
}

// Appends text to a growable string, growing it as d_demangle specifies:
// from 2 (or the current size) doubling until the text fits.
__attribute__((always_inline)) inline void
d_growable_append(d_growable_string *out, const char *text, size_t len) {
  if (out->allocation_failure)
    return;
  if (out->buf == nullptr) {
    // The first text, usually all there is: one block of the power of two
    // that doubling from 2 would reach.
    const size_t size = d_doubled_size(len + 1);
    out->buf = size == 0 ? nullptr : static_cast<char *>(std::malloc(size));
    if (out->buf == nullptr) {
      out->len = 0;
      out->alc = 0;
      out->allocation_failure = 1;
      return;
    }
    out->alc = size;
  } else if (const size_t need = out->len + len + 1; need > out->alc) {
    size_t size = out->alc;
    while (size < need) {
      if (size > SIZE_MAX / 2) {
        size = 0;
        break;
      }
      size *= 2;
    }
    char *grown = size == 0 ? nullptr
                            : static_cast<char *>(std::realloc(out->buf, size));
    if (grown == nullptr) {
      std::free(out->buf);
      out->buf = nullptr;
      out->len = 0;
      out->alc = 0;
      out->allocation_failure = 1;
      return;
    }
    out->buf = grown;
    out->alc = size;
  }
  std::memcpy(out->buf + out->len, text, len);
  out->len += len;
  out->buf[out->len] = '\0';
}

} // namespace

int d_demangle_callback(const char *mangled, int options,
                        demangle_callbackref callback, void *opaque) {
  return d_demangle_to(mangled, options, callback, opaque);
}

void d_growable_string_callback_adapter(const char *text, size_t len,
                                        void *opaque) {
  d_growable_append(static_cast<d_growable_string *>(opaque), text, len);
}

namespace {

// Collects the printed text straight into the heap block that d_demangle
// returns (the printer hands it over in a few chunks at most, usually one),
// and counts everything handed over, also by a print that then fails.
struct d_counted_output {
  d_growable_string text{nullptr, 0, 0, 0};
  size_t printed = 0;

  static void append(const char *piece, size_t n, void *opaque) {
    auto *out = static_cast<d_counted_output *>(opaque);
    out->printed += n;
    d_growable_append(&out->text, piece, n);
  }
};

} // namespace

char *d_demangle_counted(const char *mangled, int options, size_t *alc,
                         size_t *printed) {
  d_counted_output out;
  const int status =
      d_demangle_to(mangled, options, d_counted_output::append, &out);
  *printed = out.printed;
  if (!status) {
    std::free(out.text.buf);
    *alc = 0;
    return nullptr;
  }
  *alc = out.text.allocation_failure ? 1 : out.text.alc;
  return out.text.buf;
}

char *d_demangle(const char *mangled, int options, size_t *alc) {
  size_t printed;
  return d_demangle_counted(mangled, options, alc, &printed);
}

char *cplus_demangle_v3(const char *mangled, int options) {
  size_t alc;
  return d_demangle(mangled, options, &alc);
}

char *java_demangle_v3(const char *mangled) {
  size_t alc;
  return d_demangle(mangled, DEM_JAVA | DEM_PARAMS | DEM_RET_POSTFIX, &alc);
}
