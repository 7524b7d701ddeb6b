// Global constructors run before main, in order within this file; the
// template and inline function are also instantiated in ctors_other.cpp.
#include <stdio.h>
#include "ctors.h"
#include "uart.h"

struct Greeter {
  int value;
  explicit Greeter(int v) : value(v) {
    uart_stdout();
    printf("construct %d\n", v);
  }
};

Greeter first(1);
Greeter second(first.value + 1);

int main() {
  printf("main %d %d\n", first.value, second.value);
  printf("twice %d %ld\n", twice(21), twice(100000L));
  printf("count %d %d\n", next_count(), other_count());
  return 0;
}
