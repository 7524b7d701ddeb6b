// Three-way comparison, defaulted and user-written.
#include <compare>

struct Point {
  int x, y;
  // The defaulted <=> compares x, then y; the deduced type is std::strong_ordering for int
  // members, and p < q holds because 1 < 3.
  auto operator<=>(const Point &) const = default;
  bool operator==(const Point &) const = default;
};

struct Version {
  int major;
  std::strong_ordering operator<=>(const Version &other) const {
    // Only major takes part, so two Versions with equal major compare equivalent.
    return major <=> other.major;
  }
};

template <typename T> auto compare(const T &a, const T &b) {
  return a <=> b;
}

template <typename T>
auto spaceship_of(T a, T b) -> decltype(a <=> b) {
  return a <=> b;
}

int use_spaceship() {
  Point p{1, 2}, q{3, 4};
  Version v{1}, w{2};
  return (p < q) + (v < w) + (compare(1, 2) < 0) +
         (compare(p, q) < 0) + (spaceship_of(1.0, 2.0) < 0);
}
