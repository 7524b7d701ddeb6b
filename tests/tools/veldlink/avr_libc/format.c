/* avr-libc's formatting: printf from RAM and program memory, sprintf,
   floats through printf (the float vfprintf) and dtostrf. */
#include <avr/pgmspace.h>
#include <stdio.h>
#include <stdlib.h>
#include "uart.h"

static const char banner[] PROGMEM = "format";  /* odd-sized */

int main(void) {
  char buffer[24];
  uart_stdout();
  printf_P(PSTR("%S %d %u %x %ld\n"), banner, -42, 65000u, 0xbeefu, -123456789L);
  sprintf(buffer, "[%5s|%-4d]", "ab", 7);
  puts(buffer);
  printf("%.3f %e\n", 3.14159, -0.00125);
  puts(dtostrf(-2.5, 8, 2, buffer));
  return 0;
}
