// Names attached to a named module.
export module fixture.mod;
export int exported(int x) { return x; }
int attached(int x) { return x + 1; }
export struct Shape {
  int area();
};
int Shape::area() { return 2; }
