// Prints the cost of walking a large archive through the library next to
// llvm-ar listing it and llvm-nm reading every member's symbols.  Not a
// test: run it by hand,
//   build/release/tests/checks/archive_bench [members]
// from the source tree (it reads tests/checks/fixtures/members/count.o).
//
// The peers run as processes of their own, so the library's figures are
// taken the same way: each row times `veldtest1` (two walks over every
// member) or an in-process walk that also recognises every member as an
// object, the work closest to what llvm-nm does.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "veld/veld.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ProcessCost {
  double seconds;
  long peak_kib;  // the shell's and the command's, whichever is larger
};

ProcessCost run_process(const std::string &command) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
    std::exit(1);
  }
  return {elapsed, usage.ru_maxrss};
}

long own_peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Opens the archive, then recognises and closes every member in turn.
double walk_and_recognise(const std::string &path, unsigned *members, unsigned *objects) {
  const auto start = Clock::now();
  veld *archive = veld_openr(path.c_str(), nullptr);
  if (archive == nullptr || !veld_check_format(archive, veld_archive)) {
    std::fprintf(stderr, "not recognised: %s\n", veld_errmsg(veld_get_error()));
    std::exit(1);
  }
  *members = *objects = 0;
  veld *member = veld_openr_next_archived_file(archive, nullptr);
  while (member != nullptr) {
    ++*members;
    if (veld_check_format(member, veld_object)) ++*objects;
    veld *next = veld_openr_next_archived_file(archive, member);
    veld_close(member);
    member = next;
  }
  veld_close(archive);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  const unsigned count = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 2000;
  const std::filesystem::path object = "tests/checks/fixtures/members/count.o";
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  const std::filesystem::path veldtest1 = self.parent_path().parent_path().parent_path() /
                                          "checks" / "veldtest1";
  if (!std::filesystem::exists(object) || !std::filesystem::exists(veldtest1)) {
    std::fprintf(stderr, "run from the source tree after a release build\n");
    return 1;
  }

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("archive_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "m");
  for (unsigned i = 0; i < count; ++i)
    std::filesystem::copy_file(object,
                               dir / "m" / ("member_" + std::to_string(i) + "_with_a_long_name.o"));
  const std::string archive = (dir / "big.a").string();
  // Added in groups so that the command line stays short.
  run_process("cd " + (dir / "m").string() + " && ls | xargs -n 500 llvm-ar qcS ../big.a");
  run_process("llvm-ar s " + archive);
  std::printf("archive: %u members with long names and a symbol map, %ju bytes\n", count,
              static_cast<uintmax_t>(std::filesystem::file_size(archive)));

  constexpr int rounds = 5;
  double ar_list = 0, nm = 0, check = 0, walk = 0;
  long ar_peak = 0, nm_peak = 0, check_peak = 0;
  unsigned members = 0, objects = 0;
  const auto add = [](double *total, long *peak, ProcessCost cost) {
    *total += cost.seconds;
    *peak = std::max(*peak, cost.peak_kib);
  };
  for (int r = 0; r < rounds; ++r) {
    add(&ar_list, &ar_peak, run_process("exec llvm-ar t " + archive + " > /dev/null"));
    add(&nm, &nm_peak, run_process("exec llvm-nm -A " + archive + " > /dev/null"));
    add(&check, &check_peak, run_process("exec " + veldtest1.string() + " " + archive));
    walk += walk_and_recognise(archive, &members, &objects);
  }
  std::printf("%u members walked, %u recognised as objects\n", members, objects);
  std::printf("%-44s %10s\n", "mean of 5 rounds", "seconds");
  std::printf("%-44s %10.4f\n", "llvm-ar t (list every member)", ar_list / rounds);
  std::printf("%-44s %10.4f   ratio to llvm-ar t: %.2f\n", "veldtest1 (walk every member twice)",
              check / rounds, check / ar_list);
  std::printf("%-44s %10.4f\n", "llvm-nm -A (read every member's symbols)", nm / rounds);
  std::printf("%-44s %10.4f   ratio to llvm-nm:   %.2f\n",
              "in process: walk, recognise every member", walk / rounds, walk / nm);
  std::printf("peak resident memory (KiB): llvm-ar t %ld, veldtest1 %ld (ratio %.2f), "
              "llvm-nm %ld, this process %ld\n",
              ar_peak, check_peak, static_cast<double>(check_peak) / static_cast<double>(ar_peak),
              nm_peak, own_peak_kib());
  std::filesystem::remove_all(dir);
  return 0;
}
