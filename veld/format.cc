// Format recognition: try the targets in turn, rank what they accept by match
// priority, and settle on one target or report the candidates.
#include <cstdlib>

#include "veld/libveld.h"
#include "veld/targets.h"

namespace {

// What one accepted attempt left on the descriptor, kept aside while the
// search tries further targets.
struct PreservedState {
  // Set only by a successful save; drop and restore do nothing while it is false, so both can be
  // called whether or not any target has been accepted yet.
  bool active = false;
  // Read after the search loop so the chosen target's recogniser is not run a second time when it
  // is the one whose state is already kept.
  const veld_target *target = nullptr;
  void *marker = nullptr;  // pool block; releasing it drops later attempts
  void *format_data = nullptr;
  const veld_arch_info *arch = nullptr;
  flagword flags = 0;
  veld_section *section_first = nullptr;
  veld_section *section_last = nullptr;
  uint32_t section_count = 0;
  veld_hash_table section_table{};

  // Keeps the descriptor's current state and gives it a fresh section table.
  bool save(veld *abfd, const veld_target *accepted) {
    format_data = abfd->format_data;
    arch = abfd->arch;
    flags = abfd->flags;
    section_first = abfd->section_first;
    section_last = abfd->section_last;
    section_count = abfd->section_count;
    section_table = abfd->section_table;
    // The block is taken only after the fields are copied, so the pool memory of the accepted
    // attempt lies before it and survives the release in restore.
    marker = veld_alloc(abfd, 1);
    if (marker == nullptr) return false;
    // This replaces abfd->section_table, so the kept table moves out of the descriptor and the
    // next attempt fills a table of its own.
    if (!_veld_section_table_init(abfd)) {
      // The descriptor still owns its table; nothing to keep aside.
      abfd->section_table = section_table;
      return false;
    }
    // Marked active only once both the marker and the new table exist, so a failed save leaves
    // nothing for restore to put back.
    active = true;
    target = accepted;
    return true;
  }

  // Forgets an earlier acceptance; its pool memory stays allocated.
  void drop() {
    // Called when a newer target accepts: the older kept table is freed, and the descriptor's
    // present state is what the following save keeps instead.
    if (!active) return;
    veld_hash_table_free(&section_table);
    active = false;
    target = nullptr;
    marker = nullptr;
  }

  // Puts the kept state back and frees what later attempts allocated.
  void restore(veld *abfd) {
    if (!active) return;
    // Frees the table built by whichever attempt ran last before the kept table takes its place,
    // so that table is not leaked.
    veld_hash_table_free(&abfd->section_table);
    abfd->format_data = format_data;
    abfd->arch = arch;
    abfd->flags = flags;
    abfd->section_table = section_table;
    abfd->section_first = section_first;
    abfd->section_last = section_last;
    abfd->section_count = section_count;
    veld_release(abfd, marker);
    active = false;
  }
};

// Clears what an earlier attempt may have left, before the next one.
void reset_descriptor(veld *abfd, const veld_target *target) {
  // Only the bits in VELD_FLAGS_SAVED carry over from one attempt to the next.
  abfd->flags &= VELD_FLAGS_SAVED;
  abfd->format_data = nullptr;
  abfd->arch = &veld_default_arch_struct;
  veld_section_list_clear(abfd);
  abfd->target = target;
}

// Compares the pointer with the first entry of the default vector.
bool is_default_target(const veld_target *target) {
  return target == veld_default_vector[0];
}

// A linear walk of the null-terminated associated vector.
bool in_associated_list(const veld_target *target) {
  for (const veld_target *const *t = _veld_associated_vector; *t != nullptr;
       ++t)
    if (*t == target) return true;
  return false;
}

}  // namespace

// On success abfd->format and abfd->target name the recognised target and the result is true. On
// failure the caller's target comes back, format returns to unknown and an error is set. When more
// than one target is left and matching is non-null, *matching gets a null-terminated list of names
// from veld_malloc2, which is not freed here.
bool _veld_check_format_matches_in(
    veld *abfd, veld_format format, const char ***matching,
    std::span<const veld_target *const> targets) {
  // Cleared at once so that every exit except an ambiguous match leaves *matching null.
  if (matching != nullptr) *matching = nullptr;

  // Only descriptors opened for reading can be recognised, and both the stored and the asked
  // format must lie below veld_type_end.
  if ((abfd->direction != veld_read_direction &&
       abfd->direction != veld_both_direction) ||
      static_cast<unsigned>(abfd->format) >= veld_type_end ||
      static_cast<unsigned>(format) >= veld_type_end) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  // A descriptor whose format is already set is not searched again; the answer is whether that
  // format is the one asked for.
  if (abfd->format != veld_unknown) return abfd->format == format;
  if (!_veld_restore_memory(abfd)) return false;

  // Candidates: full matches from the front, partial (archive) matches from
  // the second half.  Room for every target twice, terminators counted.
  const size_t half = targets.size() + 1;
  const veld_target **candidates = nullptr;
  // The array is needed only to return names or to consult the associated list; without it the
  // counts alone decide.
  if (matching != nullptr || _veld_associated_vector[0] != nullptr) {
    candidates = static_cast<const veld_target **>(
        veld_malloc2(static_cast<veld_size>(2 * half), sizeof(*candidates)));
    if (candidates == nullptr) return false;
  }

  abfd->format = format;
  const veld_target *const saved_target = abfd->target;
  PreservedState preserved;
  const veld_target *choice = nullptr;
  size_t match_count = 0;

  // Every failure after the format was set leaves the descriptor as it was found, apart from any
  // error already recorded.
  auto error_exit = [&]() {
    abfd->target = saved_target;
    abfd->format = veld_unknown;
    std::free(candidates);
    preserved.restore(abfd);
    return false;
  };
  auto success_exit = [&]() {
    // A descriptor open in both directions is marked as having started output once its format is
    // settled.
    if (abfd->direction == veld_both_direction) abfd->output_started = 1;
    std::free(candidates);
    return true;
  };

  // A target the caller named explicitly is tried first, and its acceptance ends the search
  // without any ranking.
  if (!abfd->target_defaulted) {
    // A named target is asked first and wins outright.
    if (veld_seek(abfd, 0, SEEK_SET) != 0) return error_exit();
    if (saved_target->check_format[format](abfd) != nullptr)
      return success_exit();
    // The binary target never accepts archives and is never tried in the search loop, so it fails
    // here.
    if (format == veld_archive && saved_target == &binary_vec) {
      veld_set_error(veld_error_file_not_recognized);
      return error_exit();
    }
  }

  // best_priority only falls as matches come in; a target whose priority value exceeds it is
  // skipped without being tried.
  unsigned best_priority = 256;
  size_t best_count = 0;
  const veld_target *last_match = nullptr;
  const veld_target *partial_match = nullptr;
  size_t partial_index = half;
  size_t partial_count = 0;

  for (const veld_target *target : targets) {
    // The binary target is left out of the search and is used only when it was named.
    if (target == &binary_vec) continue;
    // The named target was already tried above.
    if (!abfd->target_defaulted && target == saved_target) continue;
    if (target->match_priority > best_priority) continue;

    reset_descriptor(abfd, target);
    if (veld_seek(abfd, 0, SEEK_SET) != 0) return error_exit();

    // A recogniser that fails without a reason of its own reads as a plain
    // refusal.
    veld_set_error(veld_error_wrong_format);
    // The recogniser may return a target other than the one tried; full matches are recorded by
    // that returned target.
    const veld_target *accepted = target->check_format[format](abfd);
    if (accepted == nullptr) {
      // Only a plain refusal moves on to the next target; any other error ends the whole search.
      if (veld_get_error() == veld_error_wrong_format) continue;
      return error_exit();
    }

    // A new acceptance replaces the kept state, so after the save below the kept state is always
    // that of the latest acceptance.
    preserved.drop();
    // An archive counts as only a partial match when it has no symbol map or when its members were
    // of the wrong object format.
    const bool partial = format == veld_archive &&
                         (!abfd->has_symbol_map ||
                          veld_get_error() == veld_error_wrong_object_format);
    if (partial) {
      // Once the default target has been recorded as the partial match, later partial matches do
      // not displace it.
      if (!is_default_target(partial_match)) partial_match = target;
      if (candidates != nullptr) candidates[partial_index] = target;
      ++partial_index;
      ++partial_count;
    } else {
      // The default target wins outright. The earlier kept state was just dropped, so the
      // descriptor keeps this attempt's state.
      if (is_default_target(accepted)) return success_exit();
      if (candidates != nullptr) candidates[match_count] = accepted;
      ++match_count;
      // Example: accepted priorities 2, 1, 1 give best_priority 1 and best_count 2.
      if (accepted->match_priority < best_priority) {
        best_priority = accepted->match_priority;
        best_count = 1;
      } else {
        ++best_count;
      }
      last_match = accepted;
    }
    // Saved after every acceptance, partial or full, so the search can go on while this state is
    // kept.
    if (!preserved.save(abfd, accepted)) return error_exit();
  }

  // Exactly one match at the best priority decides, even if matches of other priorities were also
  // seen.
  if (best_count == 1) {
    choice = last_match;
    match_count = 1;
  } else if (match_count == 0) {
    if (partial_match != nullptr && is_default_target(partial_match)) {
      choice = partial_match;
      match_count = 1;
    } else {
      match_count = partial_count;
      // Partial matches are moved to the front so that the ranking below and the name list see
      // them in the same places as full matches.
      if (match_count > 1 && candidates != nullptr) {
        for (size_t i = 0; i < partial_count; ++i)
          candidates[i] = candidates[half + i];
      }
      if (match_count == 1) choice = partial_match;
    }
  }
  // Among several matches, the first one in the associated list whose priority is at least as good
  // as the best wins. Failing that, the first one at the best priority wins, but only when not
  // every match shares that priority.
  if (match_count > 1) {
    bool chosen = false;
    if (candidates != nullptr) {
      for (size_t i = 0; i < match_count && !chosen; ++i) {
        if (in_associated_list(candidates[i]) &&
            candidates[i]->match_priority <= best_priority) {
          choice = candidates[i];
          match_count = 1;
          chosen = true;
        }
      }
      // When every match is at the best priority, no tie-break applies and the result stays
      // ambiguous.
      if (!chosen && best_count != match_count) {
        for (size_t i = 0; i < match_count; ++i) {
          if (candidates[i]->match_priority <= best_priority) {
            choice = candidates[i];
            match_count = 1;
            break;
          }
        }
      }
    }
  }

  // Read before the restore, which marks the kept state inactive.
  const veld_target *const preserved_target = preserved.target;
  // The descriptor gets back the state of the latest acceptance.
  preserved.restore(abfd);

  if (match_count == 1) {
    abfd->target = choice;
    // When the chosen target is not the latest acceptance, its recogniser runs again from a reset
    // descriptor. It accepted once already, so a failure here triggers an assertion.
    if (choice != preserved_target) {
      reset_descriptor(abfd, choice);
      if (veld_seek(abfd, 0, SEEK_SET) != 0) return error_exit();
      if (choice->check_format[format](abfd) == nullptr)
        veld_assert(__FILE__, __LINE__);
    }
    return success_exit();
  }

  if (match_count == 0) {
    veld_set_error(veld_error_file_not_recognized);
    return error_exit();
  }

  // An ambiguous result is a failure: the caller's target and an unknown format are put back.
  abfd->target = saved_target;
  abfd->format = veld_unknown;
  veld_set_error(veld_error_file_ambiguously_recognized);
  if (matching != nullptr && candidates != nullptr) {
    // The same vector now carries names instead of targets.
    const char **names = reinterpret_cast<const char **>(candidates);
    for (size_t i = 0; i < match_count; ++i) names[i] = candidates[i]->name;
    names[match_count] = nullptr;
    *matching = names;
  } else {
    std::free(candidates);
  }
  return false;
}

bool veld_check_format_matches(veld *abfd, veld_format format,
                               const char ***matching) {
  // Counts the null-terminated target vector so the search gets an exact span.
  size_t count = 0;
  while (veld_target_vector[count] != nullptr) ++count;
  return _veld_check_format_matches_in(
      abfd, format, matching,
      std::span<const veld_target *const>(veld_target_vector, count));
}

// Recognition without a candidate list for the ambiguous case.
bool veld_check_format(veld *abfd, veld_format format) {
  return veld_check_format_matches(abfd, format, nullptr);
}
