// Benchmark of the library core, run by hand (not by ctest): reading a file
// through the open-file cache against plain C streams, cycling more files
// than the cache holds, and section lookup by name against a standard
// unordered map.  Prints each figure and its ratio to the peer.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "veld/libveld.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char *what, double ours, double peer) {
  std::printf("%-44s veld %9.4f s  peer %9.4f s  ratio %6.2f\n", what, ours,
              peer, peer > 0 ? ours / peer : 0.0);
}

veld_symbol *bench_symbol(veld *abfd) {
  return static_cast<veld_symbol *>(veld_zalloc(abfd, sizeof(veld_symbol)));
}

const veld_target &bench_target() {
  static const veld_target target = [] {
    veld_target t{};
    t.name = "bench";
    t.new_section_hook = _veld_generic_new_section_hook;
    t.make_empty_symbol = bench_symbol;
    return t;
  }();
  return target;
}

veld *open_cached(const char *path) {
  veld *abfd = _veld_new_veld();
  abfd->stream = std::fopen(path, "rb");
  if (abfd->stream == nullptr) {
    std::perror(path);
    std::exit(1);
  }
  abfd->filename = path;
  abfd->direction = veld_read_direction;
  abfd->target = &bench_target();
  veld_cache_init(abfd);
  abfd->cacheable = 1;
  return abfd;
}

void close_cached(veld *abfd) {
  abfd->stream_ops->bclose(abfd);
  _veld_delete_veld(abfd);
}

std::string make_file(const std::string &name, size_t size) {
  const std::string path = "/tmp/veld_core_bench_" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  std::vector<char> block(1 << 16);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i);
  for (size_t done = 0; done < size; done += block.size())
    std::fwrite(block.data(), 1, std::min(block.size(), size - done), f);
  std::fclose(f);
  return path;
}

// Reads a whole file in pieces of `piece` bytes; best of three runs each,
// taken in turn, so that neither side pays for warming the caches.
void bench_sequential_read(const std::string &path, size_t size,
                           size_t piece) {
  // Touch the buffer first so that neither side pays its page faults.
  std::vector<char> buf(piece, 1);
  double ours = 1e9;
  double peer = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    veld *abfd = open_cached(path.c_str());
    size_t total = 0;
    for (veld_file_offset got;
         (got = veld_bread(buf.data(), static_cast<veld_size>(piece), abfd)) > 0;)
      total += static_cast<size_t>(got);
    close_cached(abfd);
    ours = std::min(ours, seconds_since(start));

    start = Clock::now();
    FILE *f = std::fopen(path.c_str(), "rb");
    size_t peer_total = 0;
    for (size_t got; (got = std::fread(buf.data(), 1, piece, f)) > 0;)
      peer_total += got;
    std::fclose(f);
    peer = std::min(peer, seconds_since(start));

    if (total != size || peer_total != size) {
      std::fprintf(stderr, "short read: %zu %zu\n", total, peer_total);
      std::exit(1);
    }
  }
  char what[64];
  std::snprintf(what, sizeof what, "read %zu MB in %zu-byte pieces",
                size >> 20, piece);
  report(what, ours, peer);
}

// Reads from 40 files in turn, so the cache keeps closing and reopening.
void bench_cache_cycling(const std::vector<std::string> &paths, int rounds) {
  char buf[64];
  auto start = Clock::now();
  std::vector<veld *> open;
  for (const std::string &p : paths) open.push_back(open_cached(p.c_str()));
  for (int r = 0; r < rounds; ++r)
    for (veld *abfd : open) veld_bread(buf, sizeof buf, abfd);
  for (veld *abfd : open) close_cached(abfd);
  const double ours = seconds_since(start);

  // The peer keeps every file open: the cost of the cache's bookkeeping
  // and reopening shows as the ratio.
  start = Clock::now();
  std::vector<FILE *> files;
  for (const std::string &p : paths) files.push_back(std::fopen(p.c_str(), "rb"));
  for (int r = 0; r < rounds; ++r)
    for (FILE *f : files) std::fread(buf, 1, sizeof buf, f);
  for (FILE *f : files) std::fclose(f);
  const double peer = seconds_since(start);
  char what[64];
  std::snprintf(what, sizeof what, "%zu files x %d reads vs all open",
                paths.size(), rounds);
  report(what, ours, peer);

  // A second peer opens, positions and closes a file for every read, which
  // is what a program limited to few open files would do without a cache.
  start = Clock::now();
  std::vector<long> where(paths.size(), 0);
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < paths.size(); ++i) {
      FILE *f = std::fopen(paths[i].c_str(), "rb");
      std::fseek(f, where[i], SEEK_SET);
      where[i] += static_cast<long>(std::fread(buf, 1, sizeof buf, f));
      std::fclose(f);
    }
  }
  const double reopen = seconds_since(start);
  std::snprintf(what, sizeof what, "%zu files x %d reads vs reopen each",
                paths.size(), rounds);
  report(what, ours, reopen);
}

void bench_sections(int count, int lookups) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(".section." + std::to_string(i));

  auto start = Clock::now();
  veld *abfd = _veld_new_veld();
  abfd->target = &bench_target();
  for (const std::string &n : names)
    veld_make_section_anyway_with_flags(abfd, n.c_str(), 0);
  size_t found = 0;
  for (int i = 0; i < lookups; ++i)
    found += veld_get_section_by_name(abfd, names[i % count].c_str()) != nullptr;
  _veld_delete_veld(abfd);
  const double ours = seconds_since(start);

  start = Clock::now();
  std::unordered_map<std::string, veld_section> map;
  for (const std::string &n : names) map[n] = veld_section{};
  size_t peer_found = 0;
  for (int i = 0; i < lookups; ++i) peer_found += map.count(names[i % count]);
  const double peer = seconds_since(start);
  if (found != peer_found) std::exit(1);
  char what[64];
  std::snprintf(what, sizeof what, "%d sections, %d lookups", count, lookups);
  report(what, ours, peer);
}

}  // namespace

int main() {
  std::printf("library core benchmark (peer: C streams, std::unordered_map)\n");
  const size_t big = size_t{64} << 20;
  const std::string path = make_file("big", big);
  bench_sequential_read(path, big, 4096);
  bench_sequential_read(path, big, size_t{16} << 20);
  unlink(path.c_str());

  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i)
    paths.push_back(make_file("small" + std::to_string(i), 4096));
  bench_cache_cycling(paths, 50);
  for (const std::string &p : paths) unlink(p.c_str());

  bench_sections(2000, 1000000);
  return 0;
}
