/* EEMEM data: the image carries the EEPROM contents, the program reads
   them back and writes a cell. */
#include <avr/eeprom.h>
#include <stdint.h>
#include <stdio.h>
#include "uart.h"

static unsigned char EEMEM first = 0x5a;
static uint16_t EEMEM words[3] = {1000, 2000, 3000};
static char EEMEM text[] = "eeprom!";

int main(void) {
  char buffer[sizeof text];
  uart_stdout();
  printf("first %x at %u\n", eeprom_read_byte(&first), (unsigned)&first);
  printf("words %u %u at %u\n", eeprom_read_word(&words[0]), eeprom_read_word(&words[2]),
         (unsigned)words);
  eeprom_read_block(buffer, text, sizeof text);
  printf("text %s\n", buffer);
  eeprom_write_byte(&first, 0x33);
  printf("written %x\n", eeprom_read_byte(&first));
  return 0;
}
