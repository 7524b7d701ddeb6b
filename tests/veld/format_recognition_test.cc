// Recognising files: the fixtures of each ELF target, refusals with their
// error codes, named targets, and the ranking of several acceptances.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/veld/format_test_support.h"
#include "tests/veld/error_check.h"
#include "veld/elf-veld.h"
#include "veld/libveld.h"
#include "veld/targets.h"

namespace {

using format_test::Descriptor;
using format_test::fixture;
using format_test::open_fixture;
using format_test::TargetEnvironment;

// One fixture and what recognition must leave on its descriptor: the target chosen, the
// architecture and, for AVR rows only, the machine number; the generic rows carry 0 there, which
// is never compared.
struct Recognised {
  const char *file;
  const veld_target *target;
  veld_architecture arch;
  uint32_t mach;
};

TEST(Recognition, FixturesAreRecognisedAsTheirTargetWithTheirMachine) {
  TargetEnvironment env(nullptr);
  const Recognised cases[] = {
      {"avr25-attiny13.o", &veld_elf32_avr_vec, veld_arch_avr, 25},
      {"avr4-atmega8.o", &veld_elf32_avr_vec, veld_arch_avr, 4},
      {"avr5-atmega328p.o", &veld_elf32_avr_vec, veld_arch_avr, 5},
      {"avr6-atmega2560.o", &veld_elf32_avr_vec, veld_arch_avr, 6},
      {"xmega7-atxmega128a1.o", &veld_elf32_avr_vec, veld_arch_avr, 107},
      // The reduced-core family (100) is not a listed machine.
      {"avrtiny-attiny10.o", &veld_elf32_avr_vec, veld_arch_avr, 2},
      {"avr-flags85.o", &veld_elf32_avr_vec, veld_arch_avr, 5},
      {"avr-flags07.o", &veld_elf32_avr_vec, veld_arch_avr, 2},
      {"avr-old-machine.o", &veld_elf32_avr_vec, veld_arch_avr, 101},
      {"ext-count.o", &veld_elf32_avr_vec, veld_arch_avr, 6},
      {"exec-no-shdr.o", &veld_elf32_avr_vec, veld_arch_avr, 5},
      {"arm-le.o", &veld_elf32_little_generic_vec, veld_arch_unknown, 0},
      {"ppc-be.o", &veld_elf32_big_generic_vec, veld_arch_unknown, 0},
      // An AVR machine code in a big-endian file: only the generic reader.
      {"avr-big.o", &veld_elf32_big_generic_vec, veld_arch_unknown, 0},
  };
  // Each row opens its own descriptor, so one fixture's recognition cannot leave state on the
  // next; SCOPED_TRACE names the fixture on any failure.
  for (const Recognised &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = fixture(c.file);
    Descriptor abfd = open_fixture(path);
    ASSERT_NE(abfd, nullptr);
    // The candidate slot starts non-null (the address of the descriptor holder), so the later
    // check for null proves the call cleared the slot rather than left it untouched.
    const char **matching = reinterpret_cast<const char **>(&abfd);
    ASSERT_TRUE(veld_check_format_matches(abfd.get(), veld_object, &matching));
    // A single acceptance leaves no candidate list, so there is nothing for the caller to free.
    EXPECT_EQ(matching, nullptr);
    EXPECT_EQ(abfd->format, veld_object);
    EXPECT_EQ(abfd->target, c.target);
    ASSERT_NE(abfd->arch, nullptr);
    EXPECT_EQ(abfd->arch->arch, c.arch);
    // For the generic targets the architecture must be the default architecture struct itself (the
    // same pointer), so their machine number is not looked at.
    if (c.arch == veld_arch_avr) {
      EXPECT_EQ(abfd->arch->mach, c.mach);
    } else {
      EXPECT_EQ(abfd->arch, &veld_default_arch_struct);
    }
  }
}

// A fixture that recognition must turn down, and the error code it must leave behind.
struct Refused {
  const char *file;
  veld_error_type error;
};

TEST(Recognition, BadFilesAreRefusedWithTheirErrorCode) {
  TargetEnvironment env(nullptr);
  const Refused cases[] = {
      {"elf64.o", veld_error_file_not_recognized},
      {"bad-class.o", veld_error_file_not_recognized},
      {"bad-version.o", veld_error_file_not_recognized},
      {"bad-encoding.o", veld_error_file_not_recognized},
      {"core.o", veld_error_file_not_recognized},
      {"rel-no-shdr.o", veld_error_file_not_recognized},
      {"bad-shentsize.o", veld_error_file_not_recognized},
      {"bad-sh-link.o", veld_error_file_not_recognized},
      {"bad-sh-info.o", veld_error_file_not_recognized},
      {"bad-rel-info.o", veld_error_file_not_recognized},
      // A section that cannot be made sets no code of its own: the AVR
      // target refuses quietly, and the generic one stops the search with
      // the failed lookup of its architecture.
      {"symtab-info-past-end.o", veld_error_bad_value},
      {"group-entsize-8.o", veld_error_bad_value},
      {"group-size-6.o", veld_error_bad_value},
      {"group-size-2.o", veld_error_bad_value},
      {"group-size-0.o", veld_error_bad_value},
      {"symtab-entsize-8.o", veld_error_bad_value},
      {"rel-entsize-4.o", veld_error_bad_value},
      {"ext-count-huge.o", veld_error_file_not_recognized},
      {"short-header.o", veld_error_file_not_recognized},
      {"random.bin", veld_error_file_not_recognized},
      {"text.txt", veld_error_file_not_recognized},
      // A header table that is not in the file stops the search at once.
      {"shoff-past-end.o", veld_error_file_truncated},
      {"ext-count-truncated.o", veld_error_file_truncated},
      {"ext-count-short-many.o", veld_error_file_truncated},
  };
  for (const Refused &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = fixture(c.file);
    Descriptor abfd = open_fixture(path);
    ASSERT_NE(abfd, nullptr);
    // The target the descriptor was opened with is kept, to show that a refusal puts it back
    // instead of leaving the last target tried.
    const veld_target *before = abfd->target;
    // Non-null on purpose, as in the test above, so that clearing the slot is observable.
    const char **matching = reinterpret_cast<const char **>(&abfd);
    EXPECT_LEAVES_ERROR(
        c.error,
        EXPECT_FALSE(
            veld_check_format_matches(abfd.get(), veld_object, &matching)));
    EXPECT_EQ(matching, nullptr);
    EXPECT_EQ(abfd->format, veld_unknown);
    EXPECT_EQ(abfd->target, before);
    // Sections made by a recogniser that then refused are dropped, so a refused descriptor holds
    // none; the note fixture in the next test is the exception.
    EXPECT_EQ(abfd->section_count, 0u);
  }
}

// The note section is made before its contents are found missing, so it
// stays on the section list of the refused descriptor.
TEST(Recognition, ANoteSectionPastTheEndStopsTheSearch) {
  TargetEnvironment env(nullptr);
  const std::string path = fixture("note-past-end.o");
  Descriptor abfd = open_fixture(path);
  ASSERT_NE(abfd, nullptr);
  // Asked without a candidate slot, the truncation error reaches the caller instead of being
  // turned into file_not_recognized.
  EXPECT_LEAVES_ERROR(veld_error_file_truncated,
                      EXPECT_FALSE(veld_check_format(abfd.get(), veld_object)));
  EXPECT_EQ(abfd->format, veld_unknown);
}

TEST(Recognition, NonElfFilesAreNotArchivesEither) {
  TargetEnvironment env(nullptr);
  // The list includes a valid ELF object, so the archive check must refuse a recognisable object
  // as firmly as unreadable files.
  for (const char *name : {"random.bin", "text.txt", "avr5-atmega328p.o"}) {
    SCOPED_TRACE(name);
    const std::string path = fixture(name);
    Descriptor abfd = open_fixture(path);
    ASSERT_NE(abfd, nullptr);
    EXPECT_LEAVES_ERROR(
        veld_error_file_not_recognized,
        EXPECT_FALSE(veld_check_format(abfd.get(), veld_archive)));
  }
}

TEST(Recognition, AKnownFormatIsAnsweredWithoutReading) {
  const std::string path = fixture("avr5-atmega328p.o");
  Descriptor abfd = open_fixture(path);
  ASSERT_TRUE(veld_check_format(abfd.get(), veld_object));
  // Format data and file position after the first recognition; the later calls must leave both as
  // they are, which shows they did not read the file again.
  void *data = abfd->format_data;
  const veld_file_offset position = abfd->position;
  EXPECT_TRUE(veld_check_format(abfd.get(), veld_object));
  // With the format already known as object, asking for an archive fails without setting any
  // error, because nothing was tried.
  EXPECT_LEAVES_ERROR(
      veld_error_none,
      EXPECT_FALSE(veld_check_format(abfd.get(), veld_archive)));
  EXPECT_EQ(abfd->format, veld_object);
  EXPECT_EQ(abfd->format_data, data);
  EXPECT_EQ(abfd->position, position);
}

TEST(Recognition, RefusesDescriptorsNotOpenForReadingOrWithACorruptFormat) {
  const std::string path = fixture("avr5-atmega328p.o");
  Descriptor abfd = open_fixture(path);
  // Opened for reading, then switched to writing by hand: recognition must refuse with
  // invalid_operation before it touches the file.
  abfd->direction = veld_write_direction;
  EXPECT_LEAVES_ERROR(veld_error_invalid_operation,
                      EXPECT_FALSE(veld_check_format(abfd.get(), veld_object)));
  abfd->direction = veld_read_direction;
  // A format value outside the named ones is refused the same way; setting veld_unknown again
  // afterwards lets recognition succeed, so neither refusal damaged the descriptor.
  abfd->format = static_cast<veld_format>(7);
  EXPECT_LEAVES_ERROR(veld_error_invalid_operation,
                      EXPECT_FALSE(veld_check_format(abfd.get(), veld_object)));
  abfd->format = veld_unknown;
  EXPECT_TRUE(veld_check_format(abfd.get(), veld_object));
}

TEST(Recognition, ANamedTargetIsAskedFirstAndWins) {
  // elf32-little accepts an AVR object too; named, it is not outranked.
  const std::string path = fixture("avr5-atmega328p.o");
  {
    TargetEnvironment env("elf32-little");
    Descriptor abfd = open_fixture(path);
    ASSERT_NE(abfd, nullptr);
    // Naming the target through the environment clears the defaulted bit at open time.
    EXPECT_FALSE(abfd->target_defaulted);
    ASSERT_TRUE(veld_check_format(abfd.get(), veld_object));
    // elf32-avr ranks 1 and elf32-little 2 in the target list, yet the named target is accepted as
    // it is and never compared.
    EXPECT_EQ(abfd->target, &veld_elf32_little_generic_vec);
    EXPECT_EQ(abfd->arch, &veld_default_arch_struct);
  }
  {
    // A named target that refuses hands over to the search.
    Descriptor abfd = open_fixture(path, "elf32-big");
    ASSERT_NE(abfd, nullptr);
    // elf32-big cannot read this little-endian file, so the search falls to the listed targets and
    // elf32-avr wins with machine 5.
    ASSERT_TRUE(veld_check_format(abfd.get(), veld_object));
    EXPECT_EQ(abfd->target, &veld_elf32_avr_vec);
    EXPECT_EQ(abfd->arch->mach, 5u);
  }
  {
    Descriptor abfd = open_fixture(path, "binary");
    ASSERT_NE(abfd, nullptr);
    EXPECT_LEAVES_ERROR(
        veld_error_file_not_recognized,
        EXPECT_FALSE(veld_check_format(abfd.get(), veld_archive)));
    // A failed archive check leaves the named target in place, so the object check that follows
    // still uses binary.
    EXPECT_EQ(abfd->target, &binary_vec);
    // Named, "binary" takes any file as an object.
    EXPECT_TRUE(veld_check_format(abfd.get(), veld_object));
    EXPECT_EQ(abfd->target, &binary_vec);
  }
}

TEST(Recognition, RecognisesAgainAfterAFailure) {
  const std::string path = fixture("arm-le.o");
  Descriptor abfd = open_fixture(path, "elf32-big");
  ASSERT_NE(abfd, nullptr);
  // The named elf32-big refuses arm-le.o and the search settles on elf32-little.
  ASSERT_TRUE(veld_check_format(abfd.get(), veld_object));
  EXPECT_EQ(abfd->target, &veld_elf32_little_generic_vec);

  const std::string text = fixture("text.txt");
  Descriptor other = open_fixture(text);
  // A first failure on the same process must not stop a second descriptor from being named and
  // checked again.
  EXPECT_FALSE(veld_check_format(other.get(), veld_object));
  // Given a descriptor, veld_find_target also sets its target, so the next check asks elf32-little
  // first.
  ASSERT_NE(veld_find_target("elf32-little", other.get()), nullptr);
  EXPECT_LEAVES_ERROR(
      veld_error_file_not_recognized,
      EXPECT_FALSE(veld_check_format(other.get(), veld_object)));
  // The refused check leaves the named target on the descriptor.
  EXPECT_EQ(other->target, &veld_elf32_little_generic_vec);
}

// ---- ranking of several acceptances, with stand-in targets ----

struct FakeState {
  // Each entry has its own address, so format_data shows which recogniser's state is left on the
  // descriptor.
  int tag;
};
// Index N matches the template argument of accept_with_state, so fake_data[2] means fake_worse ran
// last.
FakeState fake_data[4] = {{1}, {2}, {3}, {4}};

// Each stand-in recogniser accepts, leaving format data and a section named
// after itself, so that the tests can see whose state survived.
template <int N>
const veld_target *accept_with_state(veld *abfd) {
  // Replaces any format data already there, so the surviving value names the last acceptance kept.
  abfd->format_data = &fake_data[N];
  static const char *const names[] = {"from-0", "from-1", "from-2", "from-3"};
  // A failure to make the section is passed on as a refusal.
  if (veld_make_section_anyway_with_flags(abfd, names[N], VELD_SEC_ALLOC) ==
      nullptr)
    return nullptr;
  // Accepts by returning the descriptor's current target; the tests expect that to be the target
  // under trial, for example fake_b in the ambiguity test.
  return abfd->target;
}

// Sets an error other than wrong_format, which the tests below expect to end the search at once.
const veld_target *fail_truncated(veld *) {
  veld_set_error(veld_error_file_truncated);
  return nullptr;
}

// Built from the generic target with only the object check replaced; new_section_hook is veld_true
// so that sections can be made without any format state.
constexpr veld_target fake_target(const char *name, unsigned char priority,
                                  const veld_target *(*object_p)(veld *)) {
  veld_target t = veld_generic_target(name, veld_target_unknown_flavour, 0,
                                      0, priority);
  t.check_format[veld_object] = object_p;
  t.new_section_hook = veld_true;
  return t;
}

// fake_a and fake_b tie at priority 1, which ranks above fake_worse at 2, as
// ABetterPriorityFoundLaterWinsAndKeepsItsState shows.
const veld_target fake_a = fake_target("fake-a", 1, accept_with_state<0>);
const veld_target fake_b = fake_target("fake-b", 1, accept_with_state<1>);
const veld_target fake_worse = fake_target("fake-worse", 2, accept_with_state<2>);
// _veld_dummy_target refuses, as NoAcceptanceIsNotRecognised shows, so this target never counts as
// a match.
const veld_target fake_refuser = fake_target("fake-refuser", 1, _veld_dummy_target);
const veld_target fake_broken = fake_target("fake-broken", 1, fail_truncated);

class Ranking : public ::testing::Test {
 protected:
  // text.txt is not recognised by any real target, so only the list handed to check decides the
  // outcome.
  void SetUp() override {
    path_ = fixture("text.txt");
    abfd_ = open_fixture(path_);
    ASSERT_NE(abfd_, nullptr);
    // Opened without a name, the descriptor starts on the default target elf32-avr, which the
    // failure tests expect it to return to.
    ASSERT_TRUE(abfd_->target_defaulted);
  }

  // Runs the search over the given list instead of the build's target vector; a null matching
  // pointer means the caller wants no candidate list.
  bool check(std::vector<const veld_target *> list, const char ***matching) {
    return _veld_check_format_matches_in(abfd_.get(), veld_object, matching,
                                         list);
  }

  // Walks the null-terminated candidate list; the caller frees the list itself with std::free.
  std::vector<std::string> names_of(const char **matching) {
    std::vector<std::string> names;
    for (const char **n = matching; *n != nullptr; ++n) names.push_back(*n);
    return names;
  }

  std::string path_;
  Descriptor abfd_;
};

TEST_F(Ranking, EquallyGoodCandidatesAreAmbiguousAndListed) {
  const char **matching = nullptr;
  EXPECT_LEAVES_ERROR(
      veld_error_file_ambiguously_recognized,
      EXPECT_FALSE(check({&fake_a, &fake_refuser, &fake_b}, &matching)));
  ASSERT_NE(matching, nullptr);
  EXPECT_EQ(names_of(matching),
            (std::vector<std::string>{"fake-a", "fake-b"}));
  // The list is freed in one call, so its names and array come from a single allocation.
  std::free(matching);
  // Previous target, no format; it can be recognised again.
  EXPECT_EQ(abfd_->format, veld_unknown);
  EXPECT_EQ(abfd_->target, &veld_elf32_avr_vec);
  // A null slot is allowed: fake_b alone is a clean single acceptance.
  ASSERT_TRUE(check({&fake_b}, nullptr));
  EXPECT_EQ(abfd_->target, &fake_b);
}

TEST_F(Ranking, AmbiguityWithoutACandidateSlot) {
  EXPECT_LEAVES_ERROR(veld_error_file_ambiguously_recognized,
                      EXPECT_FALSE(check({&fake_a, &fake_b}, nullptr)));
  EXPECT_EQ(abfd_->format, veld_unknown);
}

TEST_F(Ranking, ABetterPriorityFoundLaterWinsAndKeepsItsState) {
  const char **matching = reinterpret_cast<const char **>(&abfd_);
  // fake_worse accepts first at priority 2, then fake_a at priority 1 replaces it, so only
  // fake_a's section and data are left.
  ASSERT_TRUE(check({&fake_worse, &fake_a}, &matching));
  EXPECT_EQ(matching, nullptr);
  EXPECT_EQ(abfd_->target, &fake_a);
  EXPECT_EQ(abfd_->format, veld_object);
  EXPECT_EQ(abfd_->format_data, &fake_data[0]);
  ASSERT_EQ(abfd_->section_count, 1u);
  EXPECT_STREQ(abfd_->section_first->name, "from-0");
  // The better acceptance drops fake_worse's section.
  EXPECT_EQ(veld_get_section_by_name(abfd_.get(), "from-2"), nullptr);
}

TEST_F(Ranking, AWorsePriorityAfterABetterOneIsNotTried) {
  // Once fake_a accepts at priority 1, fake_worse is never called; had it run, format_data would
  // be fake_data[2].
  ASSERT_TRUE(check({&fake_a, &fake_worse}, nullptr));
  EXPECT_EQ(abfd_->target, &fake_a);
  EXPECT_EQ(abfd_->format_data, &fake_data[0]);
}

TEST_F(Ranking, WithACandidateSlotTheFirstOfTheBestIsChosenOverWorseOnes) {
  const char **matching = nullptr;
  // fake_worse (2), fake_a (1) and fake_b (1) all accept; with a slot this is expected to pick
  // fake_a, not to report ambiguity as the two-candidate list does.
  ASSERT_TRUE(check({&fake_worse, &fake_a, &fake_b}, &matching));
  EXPECT_EQ(matching, nullptr);
  EXPECT_EQ(abfd_->target, &fake_a);
  // The preserved state was fake_b's, so fake_a recognised again.
  EXPECT_EQ(abfd_->format_data, &fake_data[0]);
  ASSERT_EQ(abfd_->section_count, 1u);
  EXPECT_STREQ(abfd_->section_first->name, "from-0");
}

TEST_F(Ranking, AnErrorOtherThanWrongFormatEndsTheSearch) {
  const char **matching = nullptr;
  // fake_broken's truncation stops the search before fake_a is reached, and no candidate list is
  // made.
  EXPECT_LEAVES_ERROR(veld_error_file_truncated,
                      EXPECT_FALSE(check({&fake_broken, &fake_a}, &matching)));
  EXPECT_EQ(matching, nullptr);
  EXPECT_EQ(abfd_->format, veld_unknown);
  // The failure returns the descriptor to its default target.
  EXPECT_EQ(abfd_->target, &veld_elf32_avr_vec);
}

TEST_F(Ranking, AnErrorAfterAnAcceptanceRestoresTheDescriptor) {
  EXPECT_LEAVES_ERROR(
      veld_error_file_truncated,
      EXPECT_FALSE(check({&fake_worse, &fake_broken}, nullptr)));
  EXPECT_EQ(abfd_->format, veld_unknown);
  // The acceptance before the error is rolled back to its own state.
  EXPECT_EQ(abfd_->format_data, &fake_data[2]);
}

TEST_F(Ranking, NoAcceptanceIsNotRecognised) {
  // A list in which nothing accepts and an empty list both end in file_not_recognized.
  EXPECT_LEAVES_ERROR(veld_error_file_not_recognized,
                      EXPECT_FALSE(check({&fake_refuser}, nullptr)));
  EXPECT_LEAVES_ERROR(veld_error_file_not_recognized,
                      EXPECT_FALSE(check({}, nullptr)));
}

TEST_F(Ranking, ANamedTargetSkipsItselfInTheSearch) {
  // Naming elf32-big clears the defaulted bit, so it is tried first, refuses text.txt, and is
  // skipped when met in the list; fake_worse is then the only acceptance.
  ASSERT_NE(veld_find_target("elf32-big", abfd_.get()), nullptr);
  ASSERT_TRUE(check({&veld_elf32_big_generic_vec, &fake_worse}, nullptr));
  EXPECT_EQ(abfd_->target, &fake_worse);
}

}  // namespace
