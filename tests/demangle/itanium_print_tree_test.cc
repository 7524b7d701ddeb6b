// The printer on trees built by hand: what it does with trees that no
// mangled name produces, and the chunks its callback receives.
#include "demangle/itanium.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kDefault = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE;

struct Output {
  std::vector<std::string> chunks;
};

void collect(const char *text, size_t length, void *opaque) {
  static_cast<Output *>(opaque)->chunks.emplace_back(text, length);
}

d_component name(const char *text) {
  d_component dc{};
  dc.kind = DC_NAME;
  dc.name.text = text;
  dc.name.len = static_cast<int>(std::char_traits<char>::length(text));
  return dc;
}

d_component ops(d_comp_kind kind, d_component *left, d_component *right) {
  d_component dc{};
  dc.kind = kind;
  dc.ops.left = left;
  dc.ops.right = right;
  return dc;
}

struct PrintResult {
  int status;
  std::string text;
  size_t chunks;
};

PrintResult print(d_component *tree, int options = kDefault) {
  Output out;
  int status = cplus_demangle_print_callback(options, tree, collect, &out);
  std::string text;
  for (const std::string &chunk : out.chunks)
    text += chunk;
  return {status, text, out.chunks.size()};
}

TEST(ItaniumPrintTree, PrintsAndFlushesOnce) {
  d_component scope = name("A");
  d_component member = name("f");
  d_component qualified = ops(DC_QUALIFIED_NAME, &scope, &member);
  PrintResult result = print(&qualified);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.text, "A::f");
  EXPECT_EQ(result.chunks, 1u);

  PrintResult java = print(&qualified, DEM_JAVA);
  EXPECT_EQ(java.text, "A.f");
}

TEST(ItaniumPrintTree, MalformedTreesFail) {
  d_component a = name("a");
  d_component b = name("b");
  d_component operands = ops(DC_BINARY_OPERANDS, &a, &b);
  d_component missing_member = ops(DC_QUALIFIED_NAME, &a, nullptr);

  d_component default_argument{};
  default_argument.kind = DC_DEFAULT_ARGUMENT;
  default_argument.numbered.sub = &a;
  default_argument.numbered.number = 0;

  d_component out_of_range{};
  out_of_range.kind = static_cast<d_comp_kind>(D_COMP_KIND_COUNT + 3);

  d_component param{};
  param.kind = DC_TEMPLATE_PARAM;
  param.number = 0;

  d_component *trees[] = {nullptr,           &operands,     &missing_member,
                          &default_argument, &out_of_range, &param};
  for (d_component *tree : trees) {
    PrintResult result = print(tree);
    EXPECT_EQ(result.status, 0) << (tree ? tree->kind : -1);
    // The last chunk goes out even when there is nothing in it.
    EXPECT_GE(result.chunks, 1u);
  }
  PrintResult nothing = print(nullptr);
  EXPECT_EQ(nothing.chunks, 1u);
  EXPECT_EQ(nothing.text, "");
}

TEST(ItaniumPrintTree, TemplateParameterTakesPackElement) {
  // f<{a, b}>(T_): outside an expansion, a parameter that stands for a pack
  // prints the pack's first element; an index past the arguments fails.
  d_component a = name("a");
  d_component b = name("b");
  d_component tail = ops(DC_TEMPLATE_ARGUMENT_LIST, &b, nullptr);
  d_component pack = ops(DC_TEMPLATE_ARGUMENT_LIST, &a, &tail);
  d_component args = ops(DC_TEMPLATE_ARGUMENT_LIST, &pack, nullptr);
  d_component f = name("f");
  d_component templ = ops(DC_TEMPLATE, &f, &args);

  d_component param{};
  param.kind = DC_TEMPLATE_PARAM;
  param.number = 0;
  d_component params = ops(DC_ARGUMENT_LIST, &param, nullptr);
  d_component function = ops(DC_FUNCTION_TYPE, nullptr, &params);
  d_component typed = ops(DC_TYPED_NAME, &templ, &function);
  PrintResult result = print(&typed);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.text, "f<a, b>(a)");

  param.number = 1;
  EXPECT_EQ(print(&typed).status, 0);
}

// A typed name whose function has no return type to print goes the short
// way; it must print, and fail at the nesting bound, exactly as one that
// takes the general way (here: with a member qualifier).
TEST(ItaniumPrintTree, TypedNamesFailAtTheSameDepthEitherWay) {
  d_component f = name("f");
  d_component a = name("a");
  d_component params = ops(DC_ARGUMENT_LIST, &a, nullptr);
  d_component function = ops(DC_FUNCTION_TYPE, nullptr, &params);
  d_component plain = ops(DC_TYPED_NAME, &f, &function);
  d_component const_f = ops(DC_CONST_THIS, &f, nullptr);
  d_component qualified = ops(DC_TYPED_NAME, &const_f, &function);

  // Pointers to the function put it 1..k levels down.
  for (size_t depth : {1019u, 1020u, 1021u, 1022u}) {
    for (d_component *typed : {&plain, &qualified}) {
      std::vector<d_component> pointers(depth);
      d_component *inner = typed;
      for (d_component &pointer : pointers) {
        pointer = ops(DC_POINTER, inner, nullptr);
        inner = &pointer;
      }
      PrintResult result = print(inner);
      const std::string suffix = typed == &plain ? "" : " const";
      if (depth <= 1020) {
        EXPECT_EQ(result.status, 1) << depth;
        EXPECT_EQ(result.text, "f(a)" + suffix + std::string(depth, '*'));
      } else {
        EXPECT_EQ(result.status, 0) << depth;
      }
    }
  }
}

// Lists of one element and empty parameter lists skip the list's printer,
// and nested names that are a function's, a template's or a scope's name
// reach theirs by a direct call.  Built the other way (a list with an
// empty node after its element, a local name, which prints the same), the
// same text must print, and fail at the same nesting, as it does the
// general way.
TEST(ItaniumPrintTree, ShortcutsFailAtTheSameDepthAsTheGeneralWay) {
  d_component a = name("A");
  d_component b = name("B");
  d_component c = name("C");
  d_component x = name("x");
  d_component f = name("f");
  // Three parts, so that the innermost name is the deepest node.
  d_component nested_scope = ops(DC_QUALIFIED_NAME, &a, &b);
  d_component nested = ops(DC_QUALIFIED_NAME, &nested_scope, &c);
  d_component local_scope = ops(DC_LOCAL_NAME, &a, &b);
  d_component local = ops(DC_LOCAL_NAME, &local_scope, &c);
  d_component empty_args = ops(DC_TEMPLATE_ARGUMENT_LIST, nullptr, nullptr);
  d_component empty_params = ops(DC_ARGUMENT_LIST, nullptr, nullptr);

  bool printed_some = false;
  bool failed_some = false;
  // Each template is two levels below the one around it: about 512 fit.
  for (size_t levels = 505; levels <= 515; ++levels) {
    PrintResult results[2];
    for (bool general : {false, true}) {
      std::vector<d_component> nodes(2 * levels + 2);
      d_component *inner = &x;
      for (size_t i = 0; i < levels; ++i) {
        nodes[2 * i] = ops(DC_TEMPLATE_ARGUMENT_LIST, inner,
                           general ? &empty_args : nullptr);
        nodes[2 * i + 1] =
            ops(DC_TEMPLATE, general ? &local : &nested, &nodes[2 * i]);
        inner = &nodes[2 * i + 1];
      }
      nodes[2 * levels] =
          ops(DC_ARGUMENT_LIST, inner, general ? &empty_params : nullptr);
      d_component function = ops(DC_FUNCTION_TYPE, nullptr, &nodes[2 * levels]);
      d_component typed = ops(DC_TYPED_NAME, general ? &local : &nested,
                              &function);
      results[general] = print(&typed);
    }
    EXPECT_EQ(results[0].status, results[1].status) << levels;
    EXPECT_EQ(results[0].text, results[1].text) << levels;
    EXPECT_EQ(results[0].chunks, results[1].chunks) << levels;
    if (results[0].status) {
      printed_some = true;
      EXPECT_EQ(results[0].text.substr(0, 20), "A::B::C(A::B::C<A::B");
    } else {
      failed_some = true;
    }
  }
  EXPECT_TRUE(printed_some);
  EXPECT_TRUE(failed_some);

  // An empty parameter list, one way or the other.
  d_component no_params = ops(DC_ARGUMENT_LIST, nullptr, &empty_params);
  for (d_component *params : {&empty_params, &no_params}) {
    d_component function = ops(DC_FUNCTION_TYPE, nullptr, params);
    d_component typed = ops(DC_TYPED_NAME, &f, &function);
    EXPECT_EQ(print(&typed).text, "f()");
  }
}

// The return type decides the way: printed, dropped or put last.
TEST(ItaniumPrintTree, TypedNameWithReturnType) {
  d_component f = name("f");
  d_component r = name("r");
  d_component a = name("a");
  d_component params = ops(DC_ARGUMENT_LIST, &a, nullptr);
  d_component function = ops(DC_FUNCTION_TYPE, &r, &params);
  d_component scope = name("n");
  d_component member = ops(DC_QUALIFIED_NAME, &scope, &f);
  for (d_component *n : {&f, &member}) {
    d_component typed = ops(DC_TYPED_NAME, n, &function);
    const std::string text = n == &f ? "f(a)" : "n::f(a)";
    EXPECT_EQ(print(&typed).text, "r " + text);
    EXPECT_EQ(print(&typed, kDefault | DEM_RET_DROP).text, text);
    EXPECT_EQ(print(&typed, kDefault | DEM_RET_POSTFIX).text, text + "r");
    EXPECT_EQ(print(&typed, kDefault | DEM_JAVA | DEM_RET_DROP).text,
              n == &f ? "f(a)" : "n.f(a)");
  }
}

} // namespace
