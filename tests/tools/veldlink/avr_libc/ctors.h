#ifndef CTORS_H
#define CTORS_H
// Each instance is a COMDAT group in every object that uses it; kept out of
// line so that both objects hold a copy of its code.
template <class T> __attribute__((noinline)) T twice(T value) { return value + value; }
inline __attribute__((noinline)) int next_count() {
  static int count;
  return ++count;
}
int other_count();
#endif
