// Inheriting constructors, structured bindings, noexcept function types.
#include <tuple>

struct Base {
  Base(int, double) {}
  // The template constructor is inherited along with the other one, so Derived e(&i) reaches it
  // with T deduced as int.
  template <typename T> Base(T *) {}
};
struct Derived : Base {
  using Base::Base;
};
struct Virtual : virtual Base {
  using Base::Base;
};
struct Final : Virtual {
  // Base is a virtual base, so the most derived class Final has to initialize it itself, and its
  // initializer names Base directly.
  Final() : Base(1, 2.0), Virtual(1, 2.0) {}
};

struct Pair {
  int first;
  long second;
};
Pair make_pair() { return {1, 2}; }
// A structured binding at namespace scope: both names refer to members of one hidden Pair object
// returned by make_pair.
auto [bound_first, bound_second] = make_pair();
namespace ns {
auto [ns_a, ns_b] = std::tuple<int, char>(1, 'x');
}

void call_noexcept(void (*f)() noexcept) { f(); }
void nothing() noexcept {}
// B sits inside the noexcept of a function pointer type, so it is part of the parameter's type;
// the call gives it explicitly as true.
template <bool B> void conditionally(void (*)() noexcept(B)) {}
// The exception specification depends on sizeof(T), so each instantiation works out its own
// noexcept value.
template <typename T> void may_throw(T) noexcept(sizeof(T) > 2) {}
using Method = int (Pair::*)() const noexcept;
void take_method(Method) {}

int use_classes() {
  Derived d(1, 2.0);
  int i = 0;
  Derived e(&i);
  Virtual v(3, 4.0);
  Final f;
  call_noexcept(nothing);
  conditionally<true>(nothing);
  may_throw(1);
  // nullptr converts to Method, the null pointer to a const noexcept member function of Pair.
  take_method(nullptr);
  return bound_first + static_cast<int>(bound_second) + ns::ns_a;
}
