// Half precision and _FloatN types: compiled for a target that has them.
void take_half(_Float16, _Float16 *) {}
template <typename T> T scale(T value, _Float16 factor) {
  return value * static_cast<T>(factor);
}
template <typename T> auto half_of(T t) -> decltype(t * (_Float16)0.5) {
  return t * (_Float16)0.5;
}

float use_float16() {
  _Float16 h = 1;
  take_half(h, &h);
  return scale(2.0f, h) + half_of(1.0f);
}
