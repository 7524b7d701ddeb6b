// Generic lambdas, template lambdas, lambdas in default arguments and in
// variable initializers.
#include <utility>

// An inline variable holding a generic lambda: the auto parameters make its call operator a
// template.
inline auto generic = [](auto x, auto &&y) { return x + y; };
// templated(array) with int array[3] deduces T = int and N = 3, and returns 3.
inline auto templated = []<typename T, int N>(T (&array)[N]) { return N; };
inline auto variadic = [](auto... xs) { return sizeof...(xs); };

template <typename F> int call(F f) { return f(1); }

struct Holder {
  // A static inline data member of closure type, initialized in the class.
  static inline auto member = [](int x) { return x * 2; };
};

// A captureless lambda converts to int (*)(int), so it can be the default argument; with_default()
// returns 3.
int with_default(int (*f)(int) = [](int x) { return x; }) { return f(3); }

template <typename T> auto make_adder(T base) {
  // base is captured by copy and x stays generic: make_adder(1)(2L) returns 3L.
  return [base](auto x) { return base + x; };
}

int use_lambdas() {
  int array[3] = {};
  auto local = [](auto a) noexcept { return a; };
  return generic(1, 2) + templated(array) + static_cast<int>(variadic(1, 2)) +
         call([](int x) { return x; }) + Holder::member(2) + with_default() +
         make_adder(1)(2L) + local(5) +
         []<typename... Ts>(Ts... ts) { return (0 + ... + ts); }(1, 2);
}
