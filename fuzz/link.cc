// The link library on inputs decoded from the fuzzer's bytes: the first
// byte chooses options (relaxation, garbage collection, demangling, a group
// around the inputs, an entry symbol), then come up to eight inputs, each a
// 16-bit little-endian length and that many bytes, read from memory as
// objects or archives.  A link that succeeds is also written out as an ELF
// executable, a map and a memory-usage table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/library_errors.h"
#include "link/link.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_library_errors();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t settings = data[0];
  veldlink::options options;
  options.relax = (settings & 0x01) != 0;
  options.gc_sections = (settings & 0x02) != 0;
  options.demangle = (settings & 0x04) == 0;
  options.verbose = (settings & 0x10) != 0;
  if ((settings & 0x20) != 0) options.entry = "main";
  if ((settings & 0x40) != 0) options.undefined_symbols.push_back("main");
  const bool group = (settings & 0x08) != 0;
  if (group) options.inputs.push_back({veldlink::input::kind::group_start, {}, {}});
  size_t at = 1;
  for (int n = 0; n < 8 && at + 2 <= size; ++n) {
    const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    options.inputs.push_back({veldlink::input::kind::file, "input" + std::to_string(n),
                              std::span<const uint8_t>(data + at, length)});
    at += length;
  }
  if (group) options.inputs.push_back({veldlink::input::kind::group_end, {}, {}});
  const veldlink::link_result result = veldlink::link(options);
  if (result.ok) {
    (void)veldlink::elf_executable(result);
    (void)veldlink::map_text(result);
    (void)veldlink::memory_usage_text(result);
  }
  return 0;
}
