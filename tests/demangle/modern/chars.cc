// char8_t, half precision, bit-precise integers, decltype(auto).
#include <string>

void take_u8(char8_t, const char8_t *) {}
std::u8string make_u8() { return u8"text"; }
void take_bits(_BitInt(7), unsigned _BitInt(33)) {}
// Both bit widths come from N, so the parameter types stay dependent in the signature; the call
// with N = 9 gives both parameters nine bits.
template <int N> void take_dependent_bits(_BitInt(N), unsigned _BitInt(N)) {}
// decltype(auto) keeps the value category of the returned expression, so for the lvalue x the
// deduced T is int & and the function returns int &.
template <typename T> decltype(auto) forward_it(T &&t) {
  return static_cast<T &&>(t);
}
auto deduced_auto() { return 3; }
template <char8_t C> int char8_arg() { return C; }
// decltype(nullptr) names std::nullptr_t, so the second parameter takes only a null pointer
// constant.
template <typename T> void take_ptr(T, decltype(nullptr)) {}

int use_chars() {
  take_u8(u8'a', u8"b");
  take_bits(1, 2);
  take_dependent_bits<9>(1, 2);
  take_ptr(1, nullptr);
  int x = 0;
  return forward_it(x) + deduced_auto() + char8_arg<u8'z'>() +
         static_cast<int>(make_u8().size());
}
