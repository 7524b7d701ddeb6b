// Fold expressions, sizeof..., and other expressions in signatures.
#include <cstddef>
#include <typeinfo>

// Member and both swap_me overloads are declared before the templates that name them in their
// signatures, and defined further down.
struct Member;
void swap_me(int);
void swap_me(Member);

// A unary right fold expands as t1 + (t2 + ...), and the left fold below as (t1 + t2) + ...; each
// one also appears in the trailing return type.
template <typename... Ts> auto sum_right(Ts... ts) -> decltype((ts + ...)) {
  return (ts + ...);
}
template <typename... Ts> auto sum_left(Ts... ts) -> decltype((... + ts)) {
  return (... + ts);
}
// Binary folds with 0 as the initial value: for (1, 2) the right fold is 1 + (2 + 0) and the left
// fold is (0 + 1) + 2.
template <typename... Ts>
auto sum_init_right(Ts... ts) -> decltype((ts + ... + 0)) {
  return (ts + ... + 0);
}
template <typename... Ts>
auto sum_init_left(Ts... ts) -> decltype((0 + ... + ts)) {
  return (0 + ... + ts);
}
template <typename... Ts>
auto all_of(Ts... ts) -> decltype((ts && ...)) { return (ts && ...); }
// sizeof...(Ts) counts the type pack, so count_of(1, 2, 3) returns char (*)[3]; count_args counts
// the function parameter pack instead.
template <typename... Ts>
auto count_of(Ts... ts) -> char (*)[sizeof...(Ts)] { return nullptr; }
template <typename... Ts>
auto count_args(Ts... ts) -> char (*)[sizeof...(ts)] { return nullptr; }
// The comma expression makes the type int, while throw t still stays in the signature.
template <typename T>
auto throws(T t) -> decltype(throw t, 0) { return 0; }
// noexcept(t + t) is a bool, and the + 1 keeps the array bound at 1 or 2, never 0.
template <typename T>
auto noexcept_of(T t) -> char (*)[noexcept(t + t) + 1] { return nullptr; }
template <typename T>
auto type_id(T t) -> decltype(typeid(t), 0) { return 0; }
template <typename T>
auto type_id_type(T) -> decltype(typeid(T), 0) { return 0; }
template <typename T>
auto aligned(T) -> char (*)[alignof(T)] { return nullptr; }
template <typename T>
auto new_of(T t) -> decltype(new T(t), 0) { return 0; }
template <typename T>
auto global_new(T t) -> decltype(::new T{t}, 0) { return 0; }
template <typename T>
auto delete_of(T *p) -> decltype(delete p, 0) { return 0; }
template <typename T>
auto global_delete(T *p) -> decltype(::delete[] p, 0) { return 0; }
// Both the dot access and the pointer-to-member access through &T::member must be well formed, and
// Member supplies an int member for them.
template <typename T>
auto member_of(T t) -> decltype(t.member, (&t)->*(&T::member), 0) {
  return 0;
}
template <typename T>
auto call_unqualified(T t) -> decltype(swap_me(t), 0) { return 0; }
template <typename T>
auto braced(T t) -> decltype(T{t}, 0) { return 0; }
template <typename T>
auto conversion(T t) -> decltype(T(t), T(), 0) { return 0; }
template <typename T>
auto pre_increment(T &t) -> decltype(++t, --t, t++, 0) { return 0; }
template <typename T>
auto conditional(T t) -> decltype(t ? t : t, 0) { return 0; }
template <typename T>
auto casts(T t) -> decltype(static_cast<long>(t) + reinterpret_cast<long>(&t),
                            const_cast<T *>(&t), (long)t, dynamic_cast<void *>(&t)) {
  return 0;
}
struct Member {
  int member;
  Member *operator->() { return this; }
  // Lets casts convert a Member to long in its trailing return type.
  operator long() const { return 0; }
  virtual ~Member() {}
};
void swap_me(int) {}
void swap_me(Member) {}
template <typename T>
auto dependent_member(T t) -> decltype(T::template nested<int>::value) {
  return 0;
}
template <typename T>
auto scoped_member(T) -> decltype(T::value + T::type::value) { return 0; }
template <typename T>
auto destructor_call(T t) -> decltype(t.~T()) {}
template <typename T>
auto operator_call(T t) -> decltype(t.operator+(t)) { return t; }

struct Nested {
  template <typename U> struct nested { static const int value = 1; };
  static const int value = 2;
  struct type { static const int value = 3; };
  Nested operator+(Nested) { return {}; }
};

// The expressions in the trailing return types are unevaluated, so delete_of(&i) frees nothing and
// pre_increment(i) leaves i at 0, which is what this returns.
int use_folds() {
  int i = 0;
  sum_right(1, 2);
  sum_left(1, 2.0);
  sum_init_right(1, 2);
  sum_init_left(1, 2);
  all_of(true, false);
  count_of(1, 2, 3);
  count_args(1, 2);
  throws(1);
  noexcept_of(1);
  type_id(1);
  type_id_type(1);
  aligned(1);
  new_of(1);
  global_new(1);
  delete_of(&i);
  global_delete(&i);
  member_of(Member{});
  call_unqualified(Member{});
  braced(Member{});
  conversion(1);
  pre_increment(i);
  conditional(1);
  casts(Member{});
  dependent_member(Nested{});
  scoped_member(Nested{});
  destructor_call(Member{});
  operator_call(Nested{});
  return i;
}
