// Test helpers for the Itanium parser: run the parser alone over an input
// held in a buffer of exactly its length and the terminating NUL the
// parser reads as the end (so that the sanitizer catches any read past it)
// and write the tree as text.
#ifndef TESTS_DEMANGLE_ITANIUM_PARSE_TREE_H
#define TESTS_DEMANGLE_ITANIUM_PARSE_TREE_H

#include "demangle/itanium.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace itanium_test {

inline constexpr int default_options = DEM_PARAMS | DEM_VERBOSE;

// Writes a tree compactly:
//   NAME             the text            STD_SUBSTITUTION  <text>
//   BUILTIN_TYPE     'name'              OPERATOR          op:code
//   TEMPLATE_PARAM   T0                  FUNCTION_PARAM    fp1
//   NUMBER           #5                  CHARACTER         chr:c
//   argument lists   [a,b]               template args     <a,b>
//   everything else  kind(left,right)    with '-' for null
inline void dump(const d_component *dc, std::string &out, int depth = 0) {
  static constexpr const char *kind_names[] = {
#define D_COMP_KIND_SHORT_NAME(kind, rule, short_name, prefix) short_name,
      D_COMP_KINDS(D_COMP_KIND_SHORT_NAME)
#undef D_COMP_KIND_SHORT_NAME
  };
  if (dc == nullptr) {
    out += '-';
    return;
  }
  if (depth > 200) { // shared subtrees make no cycles, but stay safe
    out += "...";
    return;
  }
  switch (dc->kind) {
  case DC_NAME:
    out.append(dc->name.text, static_cast<size_t>(dc->name.len));
    return;
  case DC_STD_SUBSTITUTION:
    out += '<';
    out.append(dc->name.text, static_cast<size_t>(dc->name.len));
    out += '>';
    return;
  case DC_BUILTIN_TYPE:
    out += '\'';
    out += dc->builtin->name;
    out += '\'';
    return;
  case DC_OPERATOR:
    out += "op:";
    out += dc->op->code;
    return;
  case DC_TEMPLATE_PARAM:
    out += 'T' + std::to_string(dc->number);
    return;
  case DC_FUNCTION_PARAM:
    out += "fp" + std::to_string(dc->number);
    return;
  case DC_NUMBER:
    out += '#' + std::to_string(dc->number);
    return;
  case DC_UNNAMED_TYPE:
    out += "unnamed#" + std::to_string(dc->number);
    return;
  case DC_FLOATN_TYPE:
  case DC_FLOATNX_TYPE:
    out += kind_names[dc->kind];
    out += '#' + std::to_string(dc->number);
    return;
  case DC_CHARACTER:
    out += "chr:";
    out += static_cast<char>(dc->character);
    return;
  case DC_CTOR:
  case DC_DTOR:
    out += kind_names[dc->kind] + std::to_string(dc->structor.variant) + "(";
    dump(dc->structor.name, out, depth + 1);
    out += ')';
    return;
  case DC_VENDOR_OPERATOR:
    out += "vendor_op" + std::to_string(dc->vendor_op.args) + "(";
    dump(dc->vendor_op.name, out, depth + 1);
    out += ')';
    return;
  case DC_LAMBDA:
  case DC_DEFAULT_ARGUMENT:
  case DC_TYPE_PARAM_DECL:
  case DC_NON_TYPE_PARAM_DECL:
  case DC_TEMPLATE_PARAM_DECL:
  case DC_CONSTRAINED_PARAM_DECL:
    out += kind_names[dc->kind];
    out += '#' + std::to_string(dc->numbered.number) + "(";
    dump(dc->numbered.sub, out, depth + 1);
    out += ')';
    return;
  case DC_FIXED_POINT_TYPE:
    out += "fixed(";
    dump(dc->fixed.length, out, depth + 1);
    out += dc->fixed.accum ? ",accum" : ",fract";
    out += dc->fixed.sat ? ",sat)" : ")";
    return;
  case DC_ARGUMENT_LIST:
  case DC_TEMPLATE_ARGUMENT_LIST: {
    const bool targs = dc->kind == DC_TEMPLATE_ARGUMENT_LIST;
    out += targs ? '<' : '[';
    for (const d_component *item = dc; item != nullptr;
         item = item->ops.right) {
      if (item != dc)
        out += ',';
      if (item->ops.left != nullptr)
        dump(item->ops.left, out, depth + 1);
    }
    out += targs ? '>' : ']';
    return;
  }
  default:
    out += kind_names[dc->kind];
    out += '(';
    dump(dc->ops.left, out, depth + 1);
    if (dc->ops.right != nullptr) {
      out += ',';
      dump(dc->ops.right, out, depth + 1);
    }
    out += ')';
    return;
  }
}

inline std::string dump(const d_component *dc) {
  std::string out;
  dump(dc, out);
  return out;
}

// One run of the parser over its own arrays.
class parse_run {
public:
  enum class entry { mangled_name, type };

  // Capacities of 0 mean the sizes the demangler itself uses.
  explicit parse_run(std::string_view input, int options = default_options,
                     entry what = entry::mangled_name, size_t num_comps = 0,
                     size_t num_subs = 0) {
    // The parser reads the text up to its first NUL, as strlen would.
    input = input.substr(0, input.find('\0'));
    text_.reset(new char[input.size() + 1]);
    std::memcpy(text_.get(), input.data(), input.size());
    text_[input.size()] = '\0';
    comps_.resize(num_comps ? num_comps : 2 * input.size() + 1);
    subs_.resize(num_subs ? num_subs : input.size() + 1);
    d_init_parse_state(&di_, text_.get(), input.size(), options,
                       comps_.data(), subs_.data());
    di_.num_comps = static_cast<int>(num_comps ? num_comps : 2 * input.size());
    di_.num_subs = static_cast<int>(num_subs ? num_subs : input.size());
    tree_ = what == entry::type ? cplus_demangle_type(&di_)
                                : cplus_demangle_mangled_name(&di_, 1);
  }

  // Parsed, and consumed everything when DEM_PARAMS asks for that.
  bool ok() const {
    return tree_ != nullptr &&
           (!(di_.options & DEM_PARAMS) || di_.next == di_.text_end);
  }
  std::string tree() const { return ok() ? dump(tree_) : "FAIL"; }
  std::vector<std::string> subs() const {
    std::vector<std::string> out;
    for (int i = 0; i < di_.next_sub; ++i)
      out.push_back(dump(di_.subs[i]));
    return out;
  }
  const d_parse_state &state() const { return di_; }
  d_component *root() const { return tree_; }

private:
  // Exactly the input's length and its NUL.
  std::unique_ptr<char[]> text_;
  std::vector<d_component> comps_;
  std::vector<d_component *> subs_;
  d_parse_state di_{};
  d_component *tree_ = nullptr;
};

} // namespace itanium_test

#endif
