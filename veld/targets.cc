// The targets of this build, the default target, the target-triplet patterns
// and the choice of a target by name.
#include <array>
#include <cstdlib>
#include <cstring>

#include "support/fnmatch.h"
#include "veld/targets.h"

// Null-terminated; target_named scans it in this order and takes the first exact name match.
const veld_target *const veld_target_vector[] = {
    &veld_elf32_avr_vec, &veld_elf32_little_generic_vec,
    &veld_elf32_big_generic_vec, &srec_vec, &symbolsrec_vec, &verilog_vec,
    &tekhex_vec, &binary_vec, &ihex_vec, nullptr};

// Its first entry is the target picked when no name is given or the name is "default".
const veld_target *const veld_default_vector[] = {&veld_elf32_avr_vec,
                                                  nullptr};

const veld_target *const _veld_associated_vector[] = {nullptr};

namespace {

constexpr std::array<veld_target_match_entry, 1> target_patterns = {{
    {"avr-*-*", &veld_elf32_avr_vec},
}};

// Exact target names are tried before triplet patterns, so "avr-unknown-none" reaches the AVR ELF
// vector through "avr-*-*" only when no vector bears that name.
const veld_target *target_named(const char *name) {
  for (const veld_target *const *t = veld_target_vector; *t != nullptr; ++t)
    if (std::strcmp((*t)->name, name) == 0) return *t;
  for (const veld_target_match_entry &entry : veld_target_match)
    if (support::fnmatch(entry.triplet, name, 0) == 0) return entry.vector;
  return nullptr;
}

}  // namespace

const std::span<const veld_target_match_entry> veld_target_match =
    target_patterns;

const veld_target *veld_find_target(const char *target_name, veld *abfd) {
  const char *name = target_name != nullptr ? target_name
                                            : std::getenv("DAZIZODIRO");
  // Without an explicit name the environment variable read above supplies one; when both are
  // absent the default is taken and the descriptor is marked as defaulted.
  if (name == nullptr || std::strcmp(name, "default") == 0) {
    const veld_target *target = veld_default_vector[0];
    if (abfd != nullptr) {
      abfd->target = target;
      abfd->target_defaulted = 1;
    }
    return target;
  }

  if (abfd != nullptr) abfd->target_defaulted = 0;
  const veld_target *target = target_named(name);
  // An unknown name leaves abfd->target as it was, though target_defaulted has already been
  // cleared.
  if (target == nullptr) {
    veld_set_error(veld_error_invalid_target);
    return nullptr;
  }
  if (abfd != nullptr) abfd->target = target;
  return target;
}
