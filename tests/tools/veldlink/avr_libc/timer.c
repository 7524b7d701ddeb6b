/* Timer 0 in CTC mode raises its compare interrupt; main sleeps until the
   handler has counted enough ticks. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <stdio.h>
#include "uart.h"

static volatile unsigned char ticks;

ISR(TIMER0_COMPA_vect) { ++ticks; }

int main(void) {
  uart_stdout();
  OCR0A = 99;
  TCCR0A = _BV(WGM01);
  TCCR0B = _BV(CS01);
  TIMSK0 = _BV(OCIE0A);
  sei();
  while (ticks < 5) sleep_mode();
  cli();
  printf("ticks %u\n", ticks);
  return 0;
}
