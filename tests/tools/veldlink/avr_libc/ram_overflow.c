/* 3000 bytes of .bss on a machine with 2 KiB of RAM. */
static volatile char buffer[3000];

int main(void) {
  buffer[2999] = 1;
  return buffer[0];
}
