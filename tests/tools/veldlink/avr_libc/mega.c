/* ATmega2560: .data starts at 0x200, and tables in program memory put
   .data's load address and the constructor table above 64 KiB, so the
   start-up code reads them with ELPM.  The arithmetic calls the runtime's
   multiplication and divisions. */
#include <avr/pgmspace.h>
#include <stdio.h>
#include "uart.h"

static const char filler1[30000] PROGMEM = {1};
static const char filler2[30000] PROGMEM = {2};
static const char filler3[10000] PROGMEM = {3};
static char message[] = "initialised data";
static volatile long big = 100000L;
static volatile int divisor = -7;
static unsigned char zeroed[4];

/* Only the constructor makes the UART the standard output. */
__attribute__((constructor)) static void setup(void) { uart_stdout(); }

int main(void) {
  printf("%s at %x\n", message, (unsigned)message);
  printf("%ld %ld %ld\n", big * -3, big / divisor, -big % divisor);
  printf("%d %d %u\n", 1000 / divisor, -1000 % divisor, 60000u / (unsigned)-divisor);
  printf("zero %u%u filler %u%u%u\n", zeroed[0], zeroed[3], pgm_read_byte(&filler1[0]),
         pgm_read_byte(&filler2[0]), pgm_read_byte(&filler3[0]));
  return 0;
}
