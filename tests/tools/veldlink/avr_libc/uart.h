/*
 * Declares uart_stdout with C linkage, so C++ files link to it.
 */
#ifndef UART_H
#define UART_H
#ifdef __cplusplus
extern "C" {
#endif
void uart_stdout(void);
#ifdef __cplusplus
}
#endif
#endif
