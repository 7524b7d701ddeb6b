// Tektronix extended hex.  Data records come in any order and say nothing
// of sections, so the reader keeps all data in a sparse store of 8 KiB
// chunks and makes sections where symbol records declare them, and for the
// runs of data that no declared section covers.  The writer dumps the chunk
// store, the sections and the symbols, then a fixed termination record.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "veld/libveld.h"
#include "veld/srec.h"
#include "veld/targets.h"

namespace {

constexpr veld_vma kChunkSize = 8192;
constexpr veld_vma kChunkMask = kChunkSize - 1;
constexpr size_t kFlagWords = kChunkSize / 64;

// One chunk of the store.  Its bytes and their "defined" flags (one bit per
// byte) are allocated when a byte is first stored; a chunk made only to fix
// the order of output holds none.
struct tekhex_chunk {
  tekhex_chunk *next;
  veld_vma base;  // a multiple of kChunkSize
  veld_byte *data;
  uint64_t *defined;
};

// Finds chunks by base address: open addressing over a pool array that
// doubles as it fills.
struct chunk_index {
  tekhex_chunk **slots;
  uint32_t capacity;  // a power of two, or 0
  uint32_t count;
};

}  // namespace

struct tekhex_symbol {
  veld_symbol symbol;
  tekhex_symbol *prev;  // the symbol read before this one
};

struct tekhex_data_struct {
  tekhex_symbol *symbols;  // newest first
  tekhex_chunk *chunks;    // most recently created first
  chunk_index index;
};

namespace {

tekhex_data_struct *tekhex_tdata(veld *abfd) {
  return static_cast<tekhex_data_struct *>(abfd->format_data);
}

bool tekhex_mkobject(veld *abfd) {
  auto *tdata = static_cast<tekhex_data_struct *>(
      veld_zalloc(abfd, sizeof(tekhex_data_struct)));
  if (tdata == nullptr) return false;
  abfd->format_data = tdata;
  return true;
}

uint32_t slot_of(veld_vma base, uint32_t capacity) {
  return static_cast<uint32_t>(((base >> 13) * 0x9E3779B1u) >> 7) &
         (capacity - 1);
}

tekhex_chunk *lookup_chunk(const tekhex_data_struct *tdata, veld_vma base) {
  const chunk_index &index = tdata->index;
  if (index.capacity == 0) return nullptr;
  for (uint32_t i = slot_of(base, index.capacity);;
       i = (i + 1) & (index.capacity - 1)) {
    tekhex_chunk *chunk = index.slots[i];
    if (chunk == nullptr || chunk->base == base) return chunk;
  }
}

bool index_insert(veld *abfd, chunk_index &index, tekhex_chunk *chunk) {
  if ((index.count + 1) * 2 > index.capacity) {
    const uint32_t capacity = index.capacity == 0 ? 64 : index.capacity * 2;
    auto **slots = static_cast<tekhex_chunk **>(
        veld_zalloc2(abfd, capacity, sizeof(tekhex_chunk *)));
    if (slots == nullptr) return false;
    for (uint32_t i = 0; i < index.capacity; ++i) {
      if (tekhex_chunk *old = index.slots[i]) {
        uint32_t j = slot_of(old->base, capacity);
        while (slots[j] != nullptr) j = (j + 1) & (capacity - 1);
        slots[j] = old;
      }
    }
    index.slots = slots;
    index.capacity = capacity;
  }
  uint32_t i = slot_of(chunk->base, index.capacity);
  while (index.slots[i] != nullptr) i = (i + 1) & (index.capacity - 1);
  index.slots[i] = chunk;
  ++index.count;
  return true;
}

// The chunk holding `address`, created (at the front of the list) when it
// does not exist yet.
tekhex_chunk *find_chunk(veld *abfd, veld_vma address) {
  tekhex_data_struct *tdata = tekhex_tdata(abfd);
  const veld_vma base = address & ~kChunkMask;
  if (tekhex_chunk *chunk = lookup_chunk(tdata, base)) return chunk;
  auto *chunk =
      static_cast<tekhex_chunk *>(veld_zalloc(abfd, sizeof(tekhex_chunk)));
  if (chunk == nullptr) return nullptr;
  chunk->base = base;
  if (!index_insert(abfd, tdata->index, chunk)) return nullptr;
  chunk->next = tdata->chunks;
  tdata->chunks = chunk;
  return chunk;
}

bool give_storage(veld *abfd, tekhex_chunk *chunk) {
  if (chunk->data != nullptr) return true;
  auto *block = static_cast<veld_byte *>(
      veld_zalloc(abfd, kChunkSize + kFlagWords * sizeof(uint64_t)));
  if (block == nullptr) return false;
  chunk->data = block;
  chunk->defined = reinterpret_cast<uint64_t *>(block + kChunkSize);
  return true;
}

void set_defined(tekhex_chunk *chunk, veld_vma offset) {
  chunk->defined[offset / 64] |= uint64_t{1} << (offset % 64);
}

// Stores bytes from `address` on and marks them defined.  The caller has
// checked that the range fits in 32 bits.
bool store_bytes(veld *abfd, veld_vma address, const veld_byte *bytes,
                 veld_size count) {
  for (veld_size done = 0; done < count;) {
    const veld_vma at = address + done;
    const veld_vma offset = at & kChunkMask;
    const veld_size piece = std::min<veld_size>(count - done, kChunkSize - offset);
    tekhex_chunk *chunk = find_chunk(abfd, at);
    if (chunk == nullptr || !give_storage(abfd, chunk)) return false;
    std::memcpy(chunk->data + offset, bytes + done, piece);
    for (veld_size i = 0; i < piece; ++i) set_defined(chunk, offset + i);
    done += piece;
  }
  return true;
}

// Copies bytes from `address` on out of the store; bytes never stored read
// as 0 (and no chunk is made for them).
void fetch_bytes(const tekhex_data_struct *tdata, uint64_t address,
                 veld_byte *out, veld_size count) {
  for (veld_size done = 0; done < count;) {
    const auto at = static_cast<veld_vma>(address + done);
    const veld_size piece =
        std::min<veld_size>(count - done, kChunkSize - (at & kChunkMask));
    const tekhex_chunk *chunk = lookup_chunk(tdata, at & ~kChunkMask);
    if (chunk == nullptr || chunk->data == nullptr)
      std::memset(out + done, 0, piece);
    else
      std::memcpy(out + done, chunk->data + (at & kChunkMask), piece);
    done += piece;
  }
}

// ---- reading ----

// The body of a record, read item by item; never past its end.
class Body {
 public:
  explicit Body(std::string_view text) : text_(text) {}
  bool empty() const { return pos_ >= text_.size(); }
  size_t left() const { return text_.size() - pos_; }
  int next() { return empty() ? -1 : static_cast<unsigned char>(text_[pos_++]); }
  std::string_view rest() const { return text_.substr(pos_); }
  void skip(size_t n) { pos_ += n; }

  // A number: a length digit (0 meaning 16), then that many digits.  False
  // when a digit is missing or not hexadecimal, or the value is above
  // `limit`.
  bool number(uint64_t *value, uint64_t limit = 0xFFFFFFFFu) {
    int n;
    if (!length_digit(&n) || left() < static_cast<size_t>(n)) return false;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      const int c = next();
      if (!is_hex_digit(c)) return false;
      v = (v << 4) | kHexValue[static_cast<size_t>(c)];
      if (v > limit) return false;
    }
    *value = v;
    return true;
  }
  // A name: a length digit (0 meaning 16), then that many characters.
  bool name(std::string_view *out) {
    int n;
    if (!length_digit(&n) || left() < static_cast<size_t>(n)) return false;
    *out = text_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }

 private:
  bool length_digit(int *n) {
    const int c = next();
    if (!is_hex_digit(c)) return false;
    *n = kHexValue[static_cast<size_t>(c)];
    if (*n == 0) *n = 16;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

const char *pool_string(veld *abfd, std::string_view text) {
  auto *copy = static_cast<char *>(
      veld_alloc(abfd, static_cast<veld_size>(text.size() + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

bool read_data_record(veld *abfd, Body body) {
  uint64_t address = 0;
  if (!body.number(&address)) return false;
  const std::string_view digits = body.rest();
  // A lone last digit has no partner: the record is malformed.
  if (digits.size() % 2 != 0 ||
      first_non_hex(digits) != std::string_view::npos)
    return false;
  const size_t count = digits.size() / 2;
  if (address + static_cast<uint64_t>(count) > 0x100000000u) return false;
  veld_byte bytes[128];
  for (size_t i = 0; i < count; ++i) bytes[i] = hex_pair(digits.data() + 2 * i);
  return store_bytes(abfd, static_cast<veld_vma>(address), bytes,
                     static_cast<veld_size>(count));
}

bool read_symbol_record(veld *abfd, Body body) {
  tekhex_data_struct *tdata = tekhex_tdata(abfd);
  std::string_view section_name;
  if (!body.name(&section_name)) return false;
  veld_section *section = nullptr;
  {
    const char *name = pool_string(abfd, section_name);
    if (name == nullptr) return false;
    section = veld_get_section_by_name(abfd, name);
    if (section == nullptr) section = veld_make_section_old_way(abfd, name);
    if (section == nullptr) return false;
  }
  while (!body.empty()) {
    const int item = body.next();
    switch (item) {
      case '1': {
        uint64_t start = 0;
        uint64_t end = 0;
        // The end is exclusive, so a section may end at 4 GiB.  The
        // standard sections are shared by every descriptor and take no
        // range; an end below the start is no range either.
        if (!body.number(&start) || !body.number(&end, 0x100000000u) ||
            end < start ||
            veld_is_const_section(section))
          return false;
        section->vma = static_cast<veld_vma>(start);
        section->lma = static_cast<veld_vma>(start);
        section->size = static_cast<veld_size>(end - start);
        section->flags =
            VELD_SEC_HAS_CONTENTS | VELD_SEC_LOAD | VELD_SEC_ALLOC;
        break;
      }
      case '0': case '2': case '3': case '4':
      case '6': case '7': case '8': {
        auto *sym = static_cast<tekhex_symbol *>(
            veld_zalloc(abfd, sizeof(tekhex_symbol)));
        if (sym == nullptr) return false;
        sym->symbol.owner = abfd;
        sym->prev = tdata->symbols;
        tdata->symbols = sym;
        ++abfd->symbol_count;
        abfd->flags |= VELD_HAS_SYMS;
        std::string_view name;
        uint64_t value = 0;
        if (!body.name(&name) || !body.number(&value)) return false;
        sym->symbol.name = pool_string(abfd, name);
        if (sym->symbol.name == nullptr) return false;
        sym->symbol.section = section;
        sym->symbol.flags = item < '5' ? VELD_SYM_GLOBAL : VELD_SYM_LOCAL;
        sym->symbol.value = static_cast<veld_vma>(value) - section->vma;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Gives the data that no declared section covers sections of their own, one
// per contiguous run of defined bytes, named as the S-record reader names
// its sections.
bool cover_loose_data(veld *abfd) {
  tekhex_data_struct *tdata = tekhex_tdata(abfd);
  std::vector<const tekhex_chunk *> chunks;
  for (const tekhex_chunk *c = tdata->chunks; c != nullptr; c = c->next)
    if (c->data != nullptr) chunks.push_back(c);
  std::sort(chunks.begin(), chunks.end(),
            [](const tekhex_chunk *a, const tekhex_chunk *b) {
              return a->base < b->base;
            });
  std::vector<std::pair<uint64_t, uint64_t>> declared;
  for (const veld_section *s = abfd->section_first; s != nullptr; s = s->next)
    if (s->size > 0) declared.emplace_back(s->vma, uint64_t{s->vma} + s->size);
  std::sort(declared.begin(), declared.end());

  std::vector<std::pair<uint64_t, uint64_t>> runs;
  auto add_byte = [&](uint64_t address) {
    if (!runs.empty() && runs.back().second == address)
      ++runs.back().second;
    else
      runs.emplace_back(address, address + 1);
  };
  auto add_range = [&](uint64_t from, uint64_t to) {
    if (!runs.empty() && runs.back().second == from)
      runs.back().second = to;
    else
      runs.emplace_back(from, to);
  };
  for (const tekhex_chunk *c : chunks) {
    for (size_t w = 0; w < kFlagWords; ++w) {
      const uint64_t word = c->defined[w];
      const uint64_t base = uint64_t{c->base} + w * 64;
      if (word == ~uint64_t{0}) {
        add_range(base, base + 64);
        continue;
      }
      for (uint64_t bits = word; bits != 0; bits &= bits - 1)
        add_byte(base + static_cast<unsigned>(std::countr_zero(bits)));
    }
  }

  // Cut the declared ranges out of the runs.
  size_t d = 0;
  for (auto [from, to] : runs) {
    while (from < to) {
      while (d < declared.size() && declared[d].second <= from) ++d;
      uint64_t piece_end = to;
      if (d < declared.size() && declared[d].first <= from) {
        from = std::min(to, declared[d].second);
        continue;
      }
      if (d < declared.size() && declared[d].first < to)
        piece_end = declared[d].first;
      if (_veld_hex_make_section(abfd, static_cast<veld_vma>(from),
                                 static_cast<veld_size>(piece_end - from),
                                 0) == nullptr)
        return false;
      from = piece_end;
    }
  }
  return true;
}

bool tekhex_pass(veld *abfd) {
  HexInput in(abfd);
  if (!in.seek(0)) return false;
  char body[256];
  for (;;) {
    int c;
    do c = in.get(); while (c >= 0 && c != '%');
    if (c < 0) break;
    char hdr[5];
    if (in.read(hdr, 5) != 5) return false;
    if (!is_hex_digit(static_cast<unsigned char>(hdr[0])) ||
        !is_hex_digit(static_cast<unsigned char>(hdr[1])))
      break;
    const unsigned body_length = static_cast<unsigned>(hex_pair(hdr)) - 5u;
    if (body_length >= 255) return false;
    if (in.read(body, body_length) != body_length) return false;
    const Body record(std::string_view(body, body_length));
    switch (hdr[2]) {
      case '6':
        if (!read_data_record(abfd, record)) return false;
        break;
      case '3':
        if (!read_symbol_record(abfd, record)) return false;
        break;
      default:
        break;
    }
  }
  if (in.io_error()) return false;
  return cover_loose_data(abfd);
}

bool tekhex_get_section_contents(veld *abfd, veld_section *section,
                                 void *location, veld_file_offset offset,
                                 veld_size count) {
  if ((section->flags & (VELD_SEC_LOAD | VELD_SEC_ALLOC)) == 0) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  fetch_bytes(tekhex_tdata(abfd), uint64_t{section->vma} +
                                      static_cast<uint64_t>(offset),
              static_cast<veld_byte *>(location), count);
  return true;
}

long tekhex_get_symtab_upper_bound(veld *abfd) {
  return static_cast<long>((abfd->symbol_count + 1ul) * sizeof(veld_symbol *));
}

long tekhex_canonicalize_symtab(veld *abfd, veld_symbol **table) {
  uint32_t count = 0;
  for (tekhex_symbol *s = tekhex_tdata(abfd)->symbols;
       s != nullptr && count < abfd->symbol_count; s = s->prev)
    ++count;
  // The list is newest first; the table is in the order of reading.
  uint32_t i = count;
  for (tekhex_symbol *s = tekhex_tdata(abfd)->symbols; i > 0; s = s->prev)
    table[--i] = &s->symbol;
  table[count] = nullptr;
  return count;
}

veld_symbol *tekhex_make_empty_symbol(veld *abfd) {
  auto *sym =
      static_cast<tekhex_symbol *>(veld_zalloc(abfd, sizeof(tekhex_symbol)));
  if (sym == nullptr) return nullptr;
  sym->symbol.owner = abfd;
  return &sym->symbol;
}

void tekhex_print_symbol(veld *, void *afile, veld_symbol *symbol,
                         veld_print_symbol_type how) {
  auto *file = static_cast<std::FILE *>(afile);
  switch (how) {
    case veld_print_symbol_name:
      std::fprintf(file, "%s", symbol->name);
      break;
    case veld_print_symbol_all:
      veld_print_symbol_vandf(symbol, file);
      std::fprintf(file, " %-5s %s", symbol->section->name, symbol->name);
      break;
    case veld_print_symbol_more:
      break;
  }
}

void tekhex_get_symbol_info(veld *, veld_symbol *symbol,
                            veld_symbol_info_record *ret) {
  veld_symbol_info(symbol, ret);
}

// ---- writing ----

bool tekhex_set_section_contents(veld *abfd, veld_section *section,
                                 const void *location,
                                 veld_file_offset offset, veld_size count) {
  if (!abfd->output_started) {
    // Chunks for every loaded section first: they fix the order in which
    // the data is written.
    for (const veld_section *s = abfd->section_first; s != nullptr;
         s = s->next) {
      if ((s->flags & VELD_SEC_LOAD) == 0 || s->size == 0) continue;
      const uint64_t end = std::min<uint64_t>(uint64_t{s->vma} + s->size,
                                              0x100000000u);
      for (uint64_t a = s->vma & ~kChunkMask; a < end; a += kChunkSize)
        if (find_chunk(abfd, static_cast<veld_vma>(a)) == nullptr)
          return false;
    }
  }
  if ((section->flags & (VELD_SEC_LOAD | VELD_SEC_ALLOC)) == 0) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  const uint64_t address = uint64_t{section->vma} + static_cast<uint64_t>(offset);
  if (address + count > 0x100000000u) {
    veld_set_error(veld_error_bad_value);
    return false;
  }
  // Zero bytes are data as well: a reader that knows no section records
  // would otherwise lose them.
  return store_bytes(abfd, static_cast<veld_vma>(address),
                     static_cast<const veld_byte *>(location), count);
}

// Weights of the characters in a record's checksum.
constexpr std::array<veld_byte, 256> kSumWeight = [] {
  std::array<veld_byte, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<veld_byte>(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<veld_byte>(c - 'A' + 10);
  table['$'] = 36;
  table['%'] = 37;
  table['.'] = 38;
  table['_'] = 39;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<veld_byte>(c - 'a' + 40);
  return table;
}();

// A record body under construction.
class RecordText {
 public:
  void value(uint64_t v) {
    int digits = 0;
    for (uint64_t w = v; w != 0; w >>= 4) ++digits;
    if (digits == 0) {
      text_ += "10";
      return;
    }
    char buf[10];
    buf[0] = kUpperHexDigits[digits];
    for (int i = digits; i >= 1; --i, v >>= 4) buf[i] = kUpperHexDigits[v & 0xF];
    text_.append(buf, static_cast<size_t>(digits) + 1);
  }
  void name(const char *s) {
    const size_t length = s != nullptr ? std::strlen(s) : 0;
    if (length == 0) {
      text_ += "1$";
    } else if (length >= 16) {
      text_ += '0';
      text_.append(s, 16);
    } else {
      text_ += kUpperHexDigits[length];
      text_.append(s, length);
    }
  }
  void byte(veld_byte b) {
    char buf[2];
    put_hex(buf, b, 2);
    text_.append(buf, 2);
  }
  void character(char c) { text_ += c; }
  void clear() { text_.clear(); }

  // Writes "%", length, type, checksum, the body and a line feed.
  bool out(veld *abfd, char type) const {
    char front[6];
    front[0] = '%';
    put_hex(front + 1, static_cast<uint32_t>(text_.size() + 5), 2);
    front[3] = type;
    unsigned sum = kSumWeight[static_cast<unsigned char>(front[1])] +
                   kSumWeight[static_cast<unsigned char>(front[2])] +
                   kSumWeight[static_cast<unsigned char>(type)];
    for (char c : text_) sum += kSumWeight[static_cast<unsigned char>(c)];
    put_hex(front + 4, sum & 0xFF, 2);
    std::string line(front, 6);
    line += text_;
    line += '\n';
    const auto size = static_cast<veld_size>(line.size());
    return veld_bwrite(line.data(), size, abfd) == size;
  }

 private:
  std::string text_;
};

// The type character of a symbol record for each symbol class that has
// one.  Read-only data goes with other data: a class without a type
// character could not be read back.
struct symbol_type {
  char symclass;
  char type;
};
constexpr symbol_type kSymbolTypes[] = {
    {'A', '2'}, {'a', '6'}, {'D', '4'}, {'B', '4'}, {'O', '4'}, {'R', '4'},
    {'d', '8'}, {'b', '8'}, {'o', '8'}, {'r', '8'}, {'T', '3'}, {'t', '7'},
};

// The type character for a symbol class, or 0.
char symbol_type_char(int symclass) {
  for (const symbol_type &t : kSymbolTypes)
    if (t.symclass == symclass) return t.type;
  return 0;
}

bool tekhex_write_object_contents(veld *abfd) {
  tekhex_data_struct *tdata = tekhex_tdata(abfd);
  RecordText rec;
  constexpr veld_vma kBlock = 32;
  for (const tekhex_chunk *c = tdata->chunks; c != nullptr; c = c->next) {
    if (c->data == nullptr) continue;
    for (veld_vma offset = 0; offset < kChunkSize; offset += kBlock) {
      // 32 flag bits: half of one flag word.
      const uint64_t flags =
          (c->defined[offset / 64] >> (offset % 64)) & 0xFFFFFFFFu;
      if (flags == 0) continue;
      // Each run of defined bytes in the block is a record of its own:
      // bytes never stored are not data.
      for (veld_vma i = 0; i < kBlock;) {
        if (((flags >> i) & 1) == 0) {
          ++i;
          continue;
        }
        veld_vma end = i;
        while (end < kBlock && ((flags >> end) & 1) != 0) ++end;
        rec.clear();
        rec.value(c->base + offset + i);
        for (; i < end; ++i) rec.byte(c->data[offset + i]);
        if (!rec.out(abfd, '6')) return false;
      }
    }
  }

  for (const veld_section *s = abfd->section_first; s != nullptr; s = s->next) {
    rec.clear();
    rec.name(s->name);
    rec.character('1');
    rec.value(s->vma);
    // The end is exclusive and may lie at 4 GiB.
    rec.value(uint64_t{s->vma} + s->size);
    if (!rec.out(abfd, '3')) return false;
  }

  for (uint32_t i = 0; abfd->out_symbols != nullptr && i < abfd->symbol_count;
       ++i) {
    const veld_symbol *sym = abfd->out_symbols[i];
    if (sym == nullptr) break;
    const int symclass = veld_decode_symclass(sym);
    if (symclass == '?') continue;
    if (symclass == 'C' || symclass == 'U') {
      veld_set_error(veld_error_wrong_format);
      return false;
    }
    // A symbol of a class without a type character could not be read back.
    const char type = symbol_type_char(symclass);
    if (type == 0) continue;
    rec.clear();
    rec.name(sym->section->name);
    rec.character(type);
    rec.name(sym->name);
    rec.value(sym->value + sym->section->vma);
    if (!rec.out(abfd, '3')) return false;
  }

  static constexpr char kEnd[] = "%0781010\n";
  return veld_bwrite(kEnd, sizeof kEnd - 1, abfd) == sizeof kEnd - 1;
}

int tekhex_sizeof_headers(veld *, veld_link_info *) { return 0; }

constexpr veld_target make_tekhex_vector() {
  return veld_make_format_target({
      .name = "tekhex",
      .flavour = veld_target_tekhex_flavour,
      .object_flags = 0x1BF,
      .section_flags = 0x177,
      .object_p = tekhex_object_p,
      .mkobject = tekhex_mkobject,
      .write_contents = tekhex_write_object_contents,
      .archives = true,
      .get_section_contents = tekhex_get_section_contents,
      .get_symtab_upper_bound = tekhex_get_symtab_upper_bound,
      .canonicalize_symtab = tekhex_canonicalize_symtab,
      .make_empty_symbol = tekhex_make_empty_symbol,
      .print_symbol = tekhex_print_symbol,
      .get_symbol_info = tekhex_get_symbol_info,
      .set_section_contents = tekhex_set_section_contents,
      .sizeof_headers = tekhex_sizeof_headers,
  });
}

}  // namespace

const veld_target *tekhex_object_p(veld *abfd) {
  char magic[4];
  if (!_veld_hex_read_magic(abfd, magic, 4)) return nullptr;
  if (magic[0] != '%' ||
      first_non_hex(std::string_view(magic + 1, 3)) != std::string_view::npos)
    return nullptr;
  if (!_veld_hex_attempt(abfd, tekhex_mkobject, tekhex_pass)) return nullptr;
  return abfd->target;
}

constinit const veld_target tekhex_vec = make_tekhex_vector();
