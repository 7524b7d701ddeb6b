/* 40000 bytes of tables in program memory on a machine with 32 KiB of
   flash. */
#include <avr/pgmspace.h>

static const char first[20000] PROGMEM = {1};
static const char second[20000] PROGMEM = {2};

int main(void) { return pgm_read_byte(&first[1]) + pgm_read_byte(&second[1]); }
