/* Data in a section of a name no memory region takes. */
__attribute__((section(".calibration"), used)) static const unsigned char factor[2] = {3, 4};

int main(void) { return 0; }
