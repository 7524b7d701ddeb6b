// The Itanium-ABI demangler in process against LLVM's itaniumDemangle, on
// the same names (one per line on standard input, as itanium_in_process.py
// hands them over).
//
// Rounds alternate between the two, each demangling every name once; the
// best round of each counts.  Printed: ns/name of each, the ratio, how many
// names each demangled, and the largest amount of heap that one call holds
// at any moment (its working memory and the result it returns), counted by
// the allocator below, which wraps the C library's.
#include "demangle/demangle.h"

#include <llvm/Demangle/Demangle.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// Bytes held now, and the most held since the last reset.
size_t g_held = 0;
size_t g_peak = 0;

void note_alloc(void *p) {
  if (p != nullptr) {
    g_held += malloc_usable_size(p);
    g_peak = std::max(g_peak, g_held);
  }
}

void note_free(void *p) {
  if (p != nullptr)
    g_held -= malloc_usable_size(p);
}

} // namespace

extern "C" {
void *malloc(size_t size) {
  void *p = __libc_malloc(size);
  note_alloc(p);
  return p;
}
void *calloc(size_t count, size_t size) {
  void *p = __libc_calloc(count, size);
  note_alloc(p);
  return p;
}
void *realloc(void *old, size_t size) {
  note_free(old);
  void *p = __libc_realloc(old, size);
  if (p == nullptr && old != nullptr && size != 0)
    note_alloc(old); // the old block stays
  note_alloc(p);
  return p;
}
void free(void *p) {
  note_free(p);
  __libc_free(p);
}
}

namespace {

constexpr int kFilterWord = DEM_PARAMS | DEM_ANSI | DEM_VERBOSE | DEM_AUTO;

char *ours(const char *name) { return cplus_demangle(name, kFilterWord); }

char *llvms(const char *name) {
  int status = 0;
  return llvm::itaniumDemangle(name, nullptr, nullptr, &status);
}

struct round_result {
  double ns_per_name;
  size_t demangled;
};

template <class Demangle>
round_result time_round(const std::vector<std::string> &names,
                        Demangle demangle) {
  size_t demangled = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string &name : names) {
    char *text = demangle(name.c_str());
    demangled += text != nullptr;
    std::free(text);
  }
  const double ns = std::chrono::duration<double, std::nano>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  return {ns / static_cast<double>(names.size()), demangled};
}

// The largest heap one call holds, and the name it was for.
template <class Demangle>
size_t largest_heap(const std::vector<std::string> &names, Demangle demangle,
                    const std::string **worst) {
  size_t largest = 0;
  for (const std::string &name : names) {
    const size_t before = g_held;
    g_peak = g_held;
    char *text = demangle(name.c_str());
    const size_t used = g_peak - before;
    std::free(text);
    if (used > largest) {
      largest = used;
      *worst = &name;
    }
  }
  return largest;
}

} // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<std::string> names;
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty())
      names.push_back(line);
  if (names.empty()) {
    std::fputs("no names on standard input\n", stderr);
    return 2;
  }

  round_result best_ours{1e30, 0};
  round_result best_llvm{1e30, 0};
  for (int r = 0; r < rounds; ++r) {
    const round_result a = time_round(names, ours);
    const round_result b = time_round(names, llvms);
    if (a.ns_per_name < best_ours.ns_per_name)
      best_ours = a;
    if (b.ns_per_name < best_llvm.ns_per_name)
      best_llvm = b;
  }
  const std::string *worst_ours = nullptr;
  const std::string *worst_llvm = nullptr;
  const size_t heap_ours = largest_heap(names, ours, &worst_ours);
  const size_t heap_llvm = largest_heap(names, llvms, &worst_llvm);

  std::printf("%zu names, best of %d alternating rounds\n", names.size(),
              rounds);
  std::printf("  cplus_demangle        %8.1f ns/name  %zu demangled  "
              "largest heap per call %zu bytes\n",
              best_ours.ns_per_name, best_ours.demangled, heap_ours);
  std::printf("  llvm::itaniumDemangle %8.1f ns/name  %zu demangled  "
              "largest heap per call %zu bytes\n",
              best_llvm.ns_per_name, best_llvm.demangled, heap_llvm);
  std::printf("  ratio (LLVM time / ours) %.2fx faster; heap ours/LLVM "
              "%.2f\n",
              best_llvm.ns_per_name / best_ours.ns_per_name,
              static_cast<double>(heap_ours) /
                  static_cast<double>(heap_llvm));
  std::printf("  largest-heap names: ours %zu bytes long, LLVM's %zu\n",
              worst_ours->size(), worst_llvm->size());
  return 0;
}
