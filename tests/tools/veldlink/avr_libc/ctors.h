#ifndef CTORS_H
#define CTORS_H
// Each instance is a COMDAT group in every object that uses it.
template <class T> T twice(T value) { return value + value; }
inline int next_count() {
  static int count;
  return ++count;
}
int other_count();
#endif
