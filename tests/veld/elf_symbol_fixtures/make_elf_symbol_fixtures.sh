#!/usr/bin/env bash
# Rebuilds the ELF objects of the symbol and relocation reader's unit tests
# with yaml2obj.  The outputs are committed; run this after changing a
# description below.
set -euo pipefail
cd "$(dirname "$0")"

# An AVR object with a symbol of each binding and type, and relocations
# against symbol 0, against an index past the table and of a type past the
# relocation table.
yaml2obj -o symbols.o - <<'YAML'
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
    Content: "0895089508950895"
  - Name:    .rela.text
    Type:    SHT_RELA
    Link:    .symtab
    Info:    .text
    Relocations:
      - Offset: 0
        Symbol: main
        Type:   0x12
        Addend: 4
      - Offset: 2
        Type:   0x4
        Addend: -2
      - Offset: 4
        Symbol: 0x63
        Type:   0x4
      - Offset: 6
        Symbol: ext
        Type:   0x40
  - Name:    .data
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_WRITE ]
    Content: "01020304"
  - Name:    .tdata
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_WRITE, SHF_TLS ]
    Content: "0000"
Symbols:
  - Name:    symbols.c
    Type:    STT_FILE
    Index:   SHN_ABS
  - Type:    STT_SECTION
    Section: .text
  - Name:    local_fn
    Type:    STT_FUNC
    Section: .text
    Value:   2
  - Name:    .L5
    Section: .text
    Value:   4
  - Name:    main
    Type:    STT_FUNC
    Binding: STB_GLOBAL
    Section: .text
    Value:   0
    Size:    8
  - Name:    ext
    Binding: STB_GLOBAL
  - Name:    common_buf
    Type:    STT_OBJECT
    Binding: STB_GLOBAL
    Index:   SHN_COMMON
    Value:   2
    Size:    16
  - Name:    weak_fn
    Type:    STT_FUNC
    Binding: STB_WEAK
    Section: .text
    Value:   6
  - Name:    weak_obj
    Type:    STT_OBJECT
    Binding: STB_WEAK
  - Name:    unique_obj
    Type:    STT_OBJECT
    Binding: STB_GNU_UNIQUE
    Section: .data
    Value:   2
  - Name:    tls_obj
    Type:    STT_TLS
    Binding: STB_GLOBAL
    Section: .tdata
  - Name:    resolver
    Type:    STT_GNU_IFUNC
    Binding: STB_GLOBAL
    Section: .text
    Value:   4
  - Name:    absolute
    Binding: STB_GLOBAL
    Index:   SHN_ABS
    Value:   0x1234
YAML

# Symbols whose sections are found through the extended index table.
yaml2obj -o xindex.o - <<'YAML'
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
    Content: "08950895"
  - Name:    .data
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_WRITE ]
    Content: "0102"
  - Name:    .symtab_shndx
    Type:    SHT_SYMTAB_SHNDX
    Link:    .symtab
    Entries: [ 0, 1, 2 ]
Symbols:
  - Name:    in_text
    Binding: STB_GLOBAL
    Index:   SHN_XINDEX
  - Name:    in_data
    Binding: STB_GLOBAL
    Index:   SHN_XINDEX
YAML

# A symbol that needs an extended index but the object has no index table.
yaml2obj -o xindex_missing.o - <<'YAML'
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
Symbols:
  - Name:    fine
    Binding: STB_GLOBAL
    Section: .text
  - Name:    lost
    Binding: STB_GLOBAL
    Index:   SHN_XINDEX
YAML

# An executable: symbol values and relocation offsets are addresses.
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
    Address: 0x80
    Content: "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
  - Name:    .rela.text
    Type:    SHT_RELA
    Link:    .symtab
    Info:    .text
    Relocations:
      - Offset: 0x90
        Symbol: func
        Type:   0x12
Symbols:
  - Name:    func
    Type:    STT_FUNC
    Binding: STB_GLOBAL
    Section: .text
    Value:   0x100
YAML

# A shared object with dynamic symbols and their version indexes, and one
# whose version table does not match its symbol count.
for variant in matching short; do
  if [[ $variant == matching ]]; then entries="[ 0, 1, 2 ]"; else entries="[ 0, 1 ]"; fi
  yaml2obj -o dynamic_$variant.o - <<YAML
--- !ELF
FileHeader:
  Class:   ELFCLASS32
  Data:    ELFDATA2LSB
  Type:    ET_DYN
  Machine: EM_AVR
Sections:
  - Name:    .text
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_EXECINSTR ]
    Address: 0x100
    Content: "08950895"
  - Name:    .gnu.version
    Type:    SHT_GNU_versym
    Flags:   [ SHF_ALLOC ]
    Entries: $entries
DynamicSymbols:
  - Name:    exported
    Type:    STT_FUNC
    Binding: STB_GLOBAL
    Section: .text
    Value:   0x102
  - Name:    imported
    Binding: STB_GLOBAL
YAML
done

# Damaged symbol tables: a size that is not a multiple of 16, a table past
# the end of the file, a name past the string table.
yaml2obj -o symtab_odd_size.o - <<'YAML'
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
  - Name:    .symtab
    Type:    SHT_SYMTAB
    ShSize:  0x27
Symbols:
  - Name:    first
    Binding: STB_GLOBAL
    Section: .text
YAML
yaml2obj -o symtab_past_end.o - <<'YAML'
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
  - Name:    .symtab
    Type:    SHT_SYMTAB
    ShSize:  0x7FFFFFF0
Symbols:
  - Name:    first
    Binding: STB_GLOBAL
    Section: .text
YAML
yaml2obj -o bad_st_name.o - <<'YAML'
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
Symbols:
  - Name:    good
    Binding: STB_GLOBAL
    Section: .text
  - StName:  0x7000
    Binding: STB_GLOBAL
    Section: .text
YAML

# A big-endian PowerPC object for the generic "UNKNOWN" relocations.
yaml2obj -o generic_be.o - <<'YAML'
--- !ELF
FileHeader:
  Class:   ELFCLASS32
  Data:    ELFDATA2MSB
  Type:    ET_REL
  Machine: EM_PPC
Sections:
  - Name:    .text
    Type:    SHT_PROGBITS
    Flags:   [ SHF_ALLOC, SHF_EXECINSTR ]
    Content: "4E8000204E800020"
  - Name:    .rela.text
    Type:    SHT_RELA
    Link:    .symtab
    Info:    .text
    Relocations:
      - Offset: 4
        Symbol: target
        Type:   0xA
        Addend: 8
Symbols:
  - Name:    target
    Type:    STT_FUNC
    Binding: STB_GLOBAL
    Section: .text
    Value:   4
YAML
