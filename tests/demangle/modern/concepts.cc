// Concepts, requires-clauses and constrained templates.
#include <concepts>

template <typename T>
concept Small = sizeof(T) <= 4;

// Small is used as a type-constraint in place of typename; twice(2) deduces int.
template <Small T> T twice(T value) { return value + value; }

// A requires-clause after the template parameter list; thrice(3L) deduces long, which
// std::integral accepts.
template <typename T>
  requires std::integral<T>
T thrice(T value) { return value * 3; }

// A trailing requires-clause, written after the declarator and not after the template parameter
// list.
template <typename T> T negate(T value) requires(sizeof(T) > 1) {
  return -value;
}

template <std::floating_point auto V> struct Constant {
  static constexpr auto value = V;
  static auto get() { return V; }
};

// An abbreviated function template: the calls with 3 and 'c' give two specializations, one for int
// and one for char.
void take_integral(std::integral auto value) { (void)value; }

template <typename T>
auto size_of(T value) -> decltype(sizeof(value)) { return sizeof(value); }

int use_concepts() {
  take_integral(3);
  take_integral('c');
  return twice(2) + thrice(3L) + negate(short(4)) +
         static_cast<int>(size_of(1.0));
}
