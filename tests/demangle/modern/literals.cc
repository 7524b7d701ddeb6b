// Non-type template arguments of every kind: integers, characters,
// floating point, null pointers, pointers and references to objects,
// members, class-type values, string literals in expressions.
struct Literal {
  int a;
  double b;
  // The constexpr constructor and the public members let Literal values be template arguments of
  // by_class.
  constexpr Literal(int x, double y) : a(x), b(y) {}
};
struct Wrapper {
  // Wrapper{} value-initializes both array elements to 0, so it is a different argument from
  // Wrapper{{1, 2}}.
  int value[2];
};

// Objects with static storage, so their addresses and a reference to them are constant expressions
// fit for template arguments.
int global_object;
int global_array[4];
struct WithMember {
  int field;
  void method() {}
};

// With auto the parameter takes the argument's type: by_value<-5L> gives long, <'c'> char,
// <nullptr> std::nullptr_t.
template <auto V> int by_value() { return 0; }
template <const int *P> int by_pointer() { return 0; }
template <const int &R> int by_reference() { return 0; }
template <int WithMember::*M> int by_member() { return 0; }
template <void (WithMember::*M)()> int by_method() { return 0; }
// A class-type non-type parameter: Literal{1, 2.5} and Literal{0, 0.0} give two distinct
// specializations.
template <Literal L> int by_class() { return 0; }
template <Wrapper W> int by_wrapper() { return 0; }
template <typename T>
auto with_string(T t) -> decltype(t + sizeof("abc"), 0) { return 0; }
template <typename T>
auto with_nullptr(T t) -> decltype(t == nullptr, 0) { return 0; }
template <typename T>
auto with_wide(T t) -> decltype(t + L'x' + u'y' + U'z' + u8'w', 0) {
  return 0;
}
template <typename T>
auto with_float(T t) -> decltype(t + 1.5 + 2.5f + 0.5L, 0) { return 0; }
template <typename T>
auto with_bool(T t) -> decltype(t + true, 0) { return 0; }

int use_literals() {
  // Every template here returns 0, so the sum is 0; the argument to with_string is a bool
  // comparison result.
  return by_value<5>() + by_value<-5L>() + by_value<'c'>() +
         by_value<true>() + by_value<5ull>() + by_value<nullptr>() +
         by_value<(short)3>() + by_value<(unsigned char)200>() +
         by_pointer<&global_object>() + by_pointer<nullptr>() +
         by_reference<global_object>() + by_member<&WithMember::field>() +
         by_member<nullptr>() + by_method<&WithMember::method>() +
         by_class<Literal{1, 2.5}>() + by_class<Literal{0, 0.0}>() +
         by_wrapper<Wrapper{{1, 2}}>() + by_wrapper<Wrapper{}>() +
         with_string((const char *)nullptr - 0 + 0 == nullptr) +
         with_nullptr((int *)nullptr) + with_wide(1) + with_bool(1) + with_float(1);
}
