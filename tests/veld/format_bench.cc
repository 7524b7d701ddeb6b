// Prints the cost of opening, recognising and closing ELF objects next to
// llvm-readelf reading the headers of the same files.  Not a test: run it by
// hand (build/release/tests/veld/veld_format_bench [sections]).
//
// The peer runs as a process of its own, so each figure is the time of one
// whole recognition from open to close; the ratio says how the library's
// header path compares, not the cost of a function call.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "veld/veld.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double seconds(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void put16(std::vector<unsigned char> &out, size_t at, uint32_t v) {
  out[at] = static_cast<unsigned char>(v);
  out[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(std::vector<unsigned char> &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// An AVR relocatable object with `count` small code sections (plus the null
// section and the section-name table), written to `path`.
void write_object(const std::string &path, uint32_t count) {
  std::string names(1, '\0');
  std::vector<uint32_t> name_offsets;
  for (uint32_t i = 0; i < count; ++i) {
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += ".text." + std::to_string(i);
    names += '\0';
  }
  const uint32_t shstrtab_name = static_cast<uint32_t>(names.size());
  names += ".shstrtab";
  names += '\0';

  const uint32_t total = count + 2;
  const uint32_t code_at = 52;
  const uint32_t names_at = code_at + 2 * count;
  const uint32_t table_at = (names_at + static_cast<uint32_t>(names.size()) + 3) & ~3u;
  std::vector<unsigned char> out(table_at + 40 * total, 0);

  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), out.begin());
  put16(out, 16, 1);       // relocatable
  put16(out, 18, 83);      // AVR
  put32(out, 20, 1);
  put32(out, 32, table_at);
  put32(out, 36, 5);       // avr5
  put16(out, 40, 52);
  put16(out, 46, 40);
  put16(out, 48, total < 0xFF00 ? total : 0);
  put16(out, 50, total - 1 < 0xFF00 ? total - 1 : 0xFFFF);

  for (uint32_t i = 0; i < count; ++i) {
    out[code_at + 2 * i] = 0x08;  // ret
    out[code_at + 2 * i + 1] = 0x95;
  }
  std::copy(names.begin(), names.end(), out.begin() + names_at);

  auto section = [&](uint32_t index, uint32_t name, uint32_t type,
                      uint32_t flags, uint32_t offset, uint32_t size) {
    const size_t at = table_at + 40 * static_cast<size_t>(index);
    put32(out, at, name);
    put32(out, at + 4, type);
    put32(out, at + 8, flags);
    put32(out, at + 16, offset);
    put32(out, at + 20, size);
    put32(out, at + 32, 1);
  };
  if (total >= 0xFF00) {
    put32(out, table_at + 20, total);          // extended count
    put32(out, table_at + 24, total - 1);      // extended name-table index
  }
  for (uint32_t i = 0; i < count; ++i)
    section(i + 1, name_offsets[i], 1, 0x6, code_at + 2 * i, 2);
  section(total - 1, shstrtab_name, 3, 0, names_at,
          static_cast<uint32_t>(names.size()));

  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
}

bool recognise(const std::string &path) {
  veld *abfd = veld_openr(path.c_str(), nullptr);
  if (abfd == nullptr) return false;
  const bool ok = veld_check_format(abfd, veld_object);
  veld_close(abfd);
  return ok;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
  const uint32_t large = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100000;
  const std::string dir = "/tmp/veld_format_bench." + std::to_string(getpid());
  const std::string mkdir = "mkdir -p " + dir;
  if (std::system(mkdir.c_str()) != 0) return 1;

  std::printf("%-28s %12s %12s %12s %8s\n", "object", "veld", "llvm-readelf",
              "rounds", "ratio");
  for (uint32_t count : {4u, 1000u, large}) {
    const std::string path = dir + "/sections-" + std::to_string(count) + ".o";
    write_object(path, count);
    if (!recognise(path)) {
      std::printf("%s: not recognised\n", path.c_str());
      return 1;
    }
    const int rounds = count > 10000 ? 5 : 50;
    const double ours = seconds([&] {
      for (int r = 0; r < rounds; ++r) recognise(path);
    });
    const std::string peer_command =
        "llvm-readelf --file-header --section-headers " + path + " >/dev/null";
    const double peer = seconds([&] {
      for (int r = 0; r < rounds; ++r)
        if (std::system(peer_command.c_str()) != 0) std::exit(1);
    });
    std::printf("%-28s %9.3f ms %9.3f ms %12d %8.3f\n",
                ("sections-" + std::to_string(count)).c_str(),
                ours * 1e3 / rounds, peer * 1e3 / rounds, rounds, ours / peer);
  }
  std::printf("peak resident size of this process: %ld KiB\n", peak_kib());
  const std::string cleanup = "rm -rf " + dir;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
