/* libm: functions whose members hold odd-sized tables in program memory.
   double is a 32-bit float on this machine. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include "uart.h"

static volatile double x = 0.5;

static void show(const char *name, double value) {
  char buffer[16];
  printf("%s %s\n", name, dtostrf(value, 1, 4, buffer));
}

int main(void) {
  uart_stdout();
  show("sqrt", sqrt(x * 8));
  show("sin", sin(x));
  show("atan", atan(x));
  show("exp", exp(x));
  show("pow", pow(x, 3));
  show("strtod", strtod("12.75", 0));
  return 0;
}
