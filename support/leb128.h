// LEB128 readers: seven bits per byte, least significant group first, a set
// top bit meaning another byte follows.  Values are 32 bits wide; bits
// beyond bit 31 of a longer encoding are dropped.
#ifndef SUPPORT_LEB128_H
#define SUPPORT_LEB128_H

#include <cstdint>
#include <span>

struct veld;

// Read the value starting at `bytes` and store the number of bytes consumed
// in *bytes_read.  The descriptor is not used.  These read until a byte
// with its top bit clear: the caller must know one follows.  The result
// type of read_unsigned_leb128 is the library's veld_vma.
uint32_t read_unsigned_leb128(veld *abfd, const unsigned char *bytes,
                              unsigned int *bytes_read);
// Sign-extended from the bits read when fewer than 32 were read and bit 6
// of the last byte is set.
int32_t read_signed_leb128(veld *abfd, const unsigned char *bytes,
                           unsigned int *bytes_read);

// Bounded forms for input of unknown shape: they never read past the end of
// `bytes`.  They return false, storing nothing, when `bytes` ends before the
// last byte of the value.
bool read_unsigned_leb128(std::span<const unsigned char> bytes, uint32_t *value,
                          unsigned int *bytes_read);
bool read_signed_leb128(std::span<const unsigned char> bytes, int32_t *value,
                        unsigned int *bytes_read);

#endif
