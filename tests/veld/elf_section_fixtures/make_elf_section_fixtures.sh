#!/usr/bin/env bash
# Rebuilds the ELF objects of the section reader's unit tests with yaml2obj.
# The outputs are committed; run this after changing a description below.
set -euo pipefail
cd "$(dirname "$0")"

# An AVR object with one section of each kind the reader treats apart.
yaml2obj -o sections.o - <<'YAML'
--- !ELF
FileHeader:
  Class:   ELFCLASS32
  Data:    ELFDATA2LSB
  Type:    ET_REL
  Machine: EM_AVR
  Flags:   [ EF_AVR_ARCH_AVR5 ]
Sections:
  - Name:    .text
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_EXECINSTR ]
    AddressAlign: 2
    Content: "08950895"
  - Name:    .rela.text
    Type:    SHT_RELA
    Link:    .symtab
    Info:    .text
    Relocations:
      - Offset: 0
        Symbol: counter
        Type:   0x4
      - Offset: 2
        Symbol: counter
        Type:   0x4
  - Name:    .data
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_WRITE ]
    Content: "0102"
  - Name:    .bss
    Type:    SHT_NOBITS
    Flags:   [ SHF_ALLOC, SHF_WRITE ]
    Size:    4
  - Name:    .rodata.str
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_MERGE, SHF_STRINGS ]
    EntSize: 1
    Content: "616200"
  - Name:    .tdata
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_WRITE, SHF_TLS ]
    Content: "00"
  - Name:    .excluded
    Type:    SHT_PROGBITS
    Flags:   [ SHF_EXCLUDE ]
    Content: "00"
  - Name:    .debug_info
    Type:    SHT_PROGBITS
    Content: "00000000"
  - Name:    .debugfoo
    Type:    SHT_PROGBITS
    Content: "00"
  - Name:    .gdb_index
    Type:    SHT_PROGBITS
    Content: "00"
  - Name:    .gdb_index2
    Type:    SHT_PROGBITS
    Content: "00"
  - Name:    .stab
    Type:    SHT_PROGBITS
    Content: "00"
  - Name:    .gnu.linkonce.t.foo
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: "0895"
  - Name:    .group
    Type:    SHT_GROUP
    Link:    .symtab
    Info:    group_signature
    Members:
      - SectionOrType: GRP_COMDAT
      - SectionOrType: .text.grouped
  - Name:    .text.grouped
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_EXECINSTR, SHF_GROUP ]
    Content: "0895"
  - Name:    .note.gnu.build-id
    Type:    SHT_NOTE
    AddressAlign: 4
    # namesz 4, descsz 8, type 3 (build id), "GNU", the identifier.
    Content: "040000000800000003000000474e55000123456789abcdef"
  - Name:    .custom
    Type:    0x12345
    Content: "00"
Symbols:
  - Name:    group_signature
    Section: .text.grouped
  - Name:    counter
    Type:    STT_OBJECT
    Section: .data
    Binding: STB_GLOBAL
YAML

# Relocations whose sh_link names a data section: with one symbol table they
# are attached to it, with two they stay a section of their own.
relocations() { # relocations <extra section yaml>
  cat <<YAML
--- !ELF
FileHeader:
  Class:   ELFCLASS32
  Data:    ELFDATA2LSB
  Type:    ET_REL
  Machine: EM_AVR
Sections:
  - Name:    .text
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: "0895"
  - Name:    .data
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_WRITE ]
    Content: "00"
  - Name:    .rela.text
    Type:    SHT_RELA
    Link:    .data
    Info:    .text
    EntSize: 12
    Content: "000000000000000000000000"
Symbols:
  - Name:    local
    Section: .text
$1
YAML
}
relocations "" | yaml2obj -o one_symtab.o -
relocations "DynamicSymbols:
  - Name:    dynamic
    Section: .text
    Binding: STB_GLOBAL" | yaml2obj -o two_symtabs.o -

# An executable whose loaded data has a load address apart from its address.
yaml2obj -o executable.o - <<'YAML'
--- !ELF
FileHeader:
  Class:   ELFCLASS32
  Data:    ELFDATA2LSB
  Type:    ET_EXEC
  Machine: EM_AVR
Sections:
  - Name:    .text
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_EXECINSTR ]
    Address: 0x0
    Content: "08950895"
  - Name:    .data
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_WRITE ]
    Address: 0x800100
    Content: "01020304"
ProgramHeaders:
  - Type:     PT_LOAD
    Flags:    [ PF_R, PF_X ]
    VAddr:    0x0
    PAddr:    0x0
    FirstSec: .text
    LastSec:  .text
  - Type:     PT_LOAD
    Flags:    [ PF_R, PF_W ]
    VAddr:    0x800100
    PAddr:    0x4
    FirstSec: .data
    LastSec:  .data
YAML

# Debugging sections, one of them in the old compressed form ("ZLIB" and
# the size), which this build cannot decode.
yaml2obj -o compressed_debug.o - <<'YAML'
--- !ELF
FileHeader:
  Class:   ELFCLASS32
  Data:    ELFDATA2LSB
  Type:    ET_REL
  Machine: EM_AVR
Sections:
  - Name:    .text
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: "0895"
  - Name:    .zdebug_info
    Type:    SHT_PROGBITS
    Content: "5a4c49420000000000000010789c"
  - Name:    .debug_line
    Type:    SHT_PROGBITS
    Content: "0000000000000000000000000000"
YAML
