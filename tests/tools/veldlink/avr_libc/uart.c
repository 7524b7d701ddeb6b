/* stdout on the first UART: each byte waits until the data register is
   empty.  simavr prints what the program sends, line by line. */
#include <avr/io.h>
#include <stdio.h>
#include "uart.h"

static int put(char c, FILE *stream) {
  (void)stream;
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = c;
  return 0;
}

static FILE uart = FDEV_SETUP_STREAM(put, NULL, _FDEV_SETUP_WRITE);

void uart_stdout(void) { stdout = &uart; }
