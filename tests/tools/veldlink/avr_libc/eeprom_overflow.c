/* 1500 bytes of EEPROM data on a machine with 1 KiB of EEPROM. */
#include <avr/eeprom.h>

static unsigned char EEMEM cells[1500] = {1};

int main(void) { return eeprom_read_byte(&cells[1499]); }
