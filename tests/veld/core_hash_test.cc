// The library's chained hash tables and the architecture records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/veld/core_helpers.h"
#include "veld/libveld.h"

namespace {

// Fixture owning one hash table per test; TearDown frees it even when init failed or the test
// already freed it, so these tests rely on veld_hash_table_free accepting a zeroed or
// already-freed table.
class CoreHash : public testing::Test {
 protected:
  void TearDown() override { veld_hash_table_free(&table_); }
  // Value-initialised so that TearDown sees a zeroed table when a test never initialises it, as in
  // ZeroBucketsAreRefused.
  veld_hash_table table_{};
};

// With 13 buckets, growth happens when the count reaches 13 * 3 / 4 + 1 = 9 + 1 = 10, so nine
// insertions leave the size at 13 and the tenth moves it to 31.
TEST_F(CoreHash, TenthNameGrowsAThirteenBucketTable) {
  ASSERT_TRUE(veld_hash_table_init_n(&table_, veld_hash_newfunc,
                                     sizeof(veld_hash_entry), 13));
  // All keys are built before any insertion because the entries below are not copied and point
  // into these strings; short strings live inside the std::string object, so a vector reallocation
  // during insertion would leave entries pointing at moved storage.
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) keys.push_back("key" + std::to_string(i));
  for (int i = 0; i < 9; ++i)
    ASSERT_NE(veld_hash_lookup(&table_, keys[i].c_str(), true, false), nullptr);
  EXPECT_EQ(table_.size, 13u);
  // create is true and copy is false, so the entry keeps the caller's pointer rather than a copy.
  ASSERT_NE(veld_hash_lookup(&table_, keys[9].c_str(), true, false), nullptr);
  EXPECT_EQ(table_.size, 31u);
  EXPECT_EQ(table_.count, 10u);
  for (const std::string &key : keys) {
    veld_hash_entry *e = veld_hash_lookup(&table_, key.c_str(), false, false);
    ASSERT_NE(e, nullptr) << key;
    // This compares pointers, not text, so it proves the uncopied entry still holds the caller's
    // buffer after the rehash into 31 buckets.
    EXPECT_EQ(e->string, key.c_str());
  }
}

// Worked thresholds: 31 grows at 31 * 3 / 4 + 1 = 24 entries, and 2039 grows at 1530, which 1600
// names pass; 4093 would need 3070, so 4093 is the last size.
TEST_F(CoreHash, GrowsAlongThePrimes) {
  ASSERT_TRUE(veld_hash_table_init_n(&table_, veld_hash_newfunc,
                                     sizeof(veld_hash_entry), 13));
  std::vector<uint32_t> sizes{table_.size};
  std::vector<std::string> keys;
  keys.reserve(1600);
  for (int i = 0; i < 1600; ++i) {
    keys.push_back("name" + std::to_string(i));
    ASSERT_NE(veld_hash_lookup(&table_, keys.back().c_str(), true, true),
              nullptr);
    if (table_.size != sizes.back()) {
      // Growth happens exactly when the count passes three quarters.
      EXPECT_EQ(table_.count, sizes.back() * 3 / 4 + 1);
      sizes.push_back(table_.size);
    }
  }
  EXPECT_EQ(sizes,
            (std::vector<uint32_t>{13, 31, 61, 127, 251, 509, 1021, 2039, 4093}));
  // Copied keys live in the table; every one is still found.
  for (const std::string &key : keys) {
    veld_hash_entry *e = veld_hash_lookup(&table_, key.c_str(), false, false);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_NE(e->string, key.c_str());
    EXPECT_EQ(e->string, key);
    uint32_t length = 0;
    // veld_hash_hash returns the hash and writes the string length through its second argument;
    // the stored hash must equal a fresh computation.
    EXPECT_EQ(e->hash, veld_hash_hash(key.c_str(), &length));
    EXPECT_EQ(length, key.size());
  }
  EXPECT_EQ(veld_hash_lookup(&table_, "absent", false, false), nullptr);
}

// The default initialiser gives 4051 buckets; a lookup without create must neither add an entry
// nor change the count.
TEST_F(CoreHash, LookupWithoutCreateLeavesTheTableAlone) {
  ASSERT_TRUE(veld_hash_table_init(&table_, veld_hash_newfunc,
                                   sizeof(veld_hash_entry)));
  EXPECT_EQ(table_.size, 4051u);
  EXPECT_EQ(veld_hash_lookup(&table_, "x", false, false), nullptr);
  EXPECT_EQ(table_.count, 0u);
  veld_hash_entry *made = veld_hash_lookup(&table_, "x", true, false);
  // A second creating lookup of an existing name returns the same entry instead of adding a
  // duplicate, so the count stays 1.
  EXPECT_EQ(veld_hash_lookup(&table_, "x", true, false), made);
  EXPECT_EQ(table_.count, 1u);
}

// Traversal callback that decrements the counter in data and asks to continue only while it stays
// positive. With 2 it returns true after the first visit and false after the second, so the walk
// stops after two of the five entries.
bool count_until_limit(veld_hash_entry *, void *data) {
  auto *left = static_cast<int *>(data);
  return --*left > 0;
}

// Covers a complete walk, an early stop, and checks that frozen is back to zero after the walk
// even when the callback stopped it early.
TEST_F(CoreHash, TraverseVisitsEveryEntryUntilToldToStop) {
  ASSERT_TRUE(veld_hash_table_init_n(&table_, veld_hash_newfunc,
                                     sizeof(veld_hash_entry), 31));
  const char *keys[] = {"a", "b", "c", "d", "e"};
  for (const char *k : keys) veld_hash_lookup(&table_, k, true, false);
  std::set<std::string> seen;
  veld_hash_traverse(
      &table_,
      [](veld_hash_entry *e, void *data) {
        static_cast<std::set<std::string> *>(data)->insert(e->string);
        return true;
      },
      &seen);
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "c", "d", "e"}));
  int left = 2;
  veld_hash_traverse(&table_, count_until_limit, &left);
  // Left ends at exactly 0, not below, which shows that no third entry was visited after the
  // callback returned false.
  EXPECT_EQ(left, 0);
  EXPECT_EQ(table_.frozen, 0u);
}

// Twenty insertions made from inside the callback push the count to 21, well past the 13-bucket
// threshold of 10, yet the size stays 13, so growth is held back while a traversal runs.
TEST_F(CoreHash, EntriesAddedDuringTraversalDoNotMoveTheBuckets) {
  ASSERT_TRUE(veld_hash_table_init_n(&table_, veld_hash_newfunc,
                                     sizeof(veld_hash_entry), 13));
  veld_hash_lookup(&table_, "seed", true, false);
  struct Ctx {
    veld_hash_table *table;
    int added;
  } ctx{&table_, 0};
  veld_hash_traverse(
      &table_,
      [](veld_hash_entry *, void *data) {
        auto *c = static_cast<Ctx *>(data);
        if (c->added == 0) {
          for (int i = 0; i < 20; ++i) {
            const std::string key = "more" + std::to_string(i);
            // copy is true because key is a local string that is destroyed at the end of each
            // iteration.
            veld_hash_lookup(c->table, key.c_str(), true, true);
          }
        }
        ++c->added;
        // Caps the walk at 100 visits whether or not the entries added during the walk are
        // reached.
        return c->added < 100;
      },
      &ctx);
  EXPECT_EQ(table_.size, 13u);
  EXPECT_EQ(table_.count, 21u);
  EXPECT_EQ(table_.frozen, 0u);
  // The next insertion grows the table again.
  veld_hash_lookup(&table_, "after", true, false);
  EXPECT_GT(table_.size, 13u);
}

// Four .text sections (i = 0, 10, 20, 30) mixed with 40 other names force the section hash table
// to grow. The same-named chain must still run in creation order afterwards.
TEST_F(CoreHash, SameNamedSectionsSurviveGrowth) {
  veld *abfd = core_test::memory_veld("");
  std::vector<veld_section *> texts;
  std::vector<std::string> others;
  others.reserve(40);
  for (int i = 0; i < 40; ++i) {
    if (i % 10 == 0)
      texts.push_back(veld_make_section_anyway_with_flags(abfd, ".text", 0));
    others.push_back(".s" + std::to_string(i));
    veld_make_section_anyway_with_flags(abfd, others.back().c_str(), 0);
  }
  EXPECT_GT(abfd->section_table.size, 13u);
  veld_section *sec = veld_get_section_by_name(abfd, ".text");
  for (veld_section *expected : texts) {
    EXPECT_EQ(sec, expected);
    ASSERT_NE(sec, nullptr);
    sec = veld_get_next_section_by_name(sec);
  }
  EXPECT_EQ(sec, nullptr);
  core_test::close_veld(abfd);
}

// veld_hash_allocate draws from the table's pool; both zero and large sizes succeed without
// touching the error state.
TEST_F(CoreHash, AllocationFromTheTablePool) {
  ASSERT_TRUE(veld_hash_table_init_n(&table_, veld_hash_newfunc,
                                     sizeof(veld_hash_entry), 13));
  veld_set_error(veld_error_none);
  EXPECT_NE(veld_hash_allocate(&table_, 0), nullptr);
  EXPECT_NE(veld_hash_allocate(&table_, 100000), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_none);
  veld_hash_table_free(&table_);
  // Freeing clears memory, so later allocation fails with veld_error_no_memory instead of using
  // released storage.
  EXPECT_EQ(table_.memory, nullptr);
  EXPECT_EQ(veld_hash_allocate(&table_, 8), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_no_memory);
  // A freed table answers lookups with nothing instead of crashing.
  EXPECT_EQ(veld_hash_lookup(&table_, "x", true, true), nullptr);
}

// A zero bucket count is rejected with veld_error_bad_value, and the table's memory is left null,
// so TearDown frees an untouched table.
TEST_F(CoreHash, ZeroBucketsAreRefused) {
  veld_set_error(veld_error_none);
  EXPECT_FALSE(veld_hash_table_init_n(&table_, veld_hash_newfunc,
                                      sizeof(veld_hash_entry), 0));
  EXPECT_EQ(veld_get_error(), veld_error_bad_value);
  EXPECT_EQ(table_.memory, nullptr);
}

// Offsets are byte positions in the emitted table, each string followed by its NUL: .text takes 0
// to 5, main starts at 6 and takes 5 bytes, the new empty string lands at 11, and the unhashed
// main at 12, giving 12 + 5 = 17 bytes.
TEST(CoreStringTable, DistinctStringsInOrderOfFirstAddition) {
  veld_strtab_hash *tab = _veld_stringtab_init();
  ASSERT_NE(tab, nullptr);
  std::string transient = ".text";
  // Third argument asks for hashing, fourth for copying; copying is needed because transient is
  // overwritten next, while the later literals live for the whole program.
  EXPECT_EQ(_veld_stringtab_add(tab, transient.c_str(), true, true), 0u);
  transient = "XXXXX";  // the copy is unaffected
  EXPECT_EQ(_veld_stringtab_add(tab, "main", true, false), 6u);
  // The hashed re-add of .text finds the first entry and returns its offset 0 without adding
  // bytes.
  EXPECT_EQ(_veld_stringtab_add(tab, ".text", true, false), 0u);
  EXPECT_EQ(_veld_stringtab_add(tab, "", true, false), 11u);
  // Without hashing every string is added anew.
  EXPECT_EQ(_veld_stringtab_add(tab, "main", false, true), 12u);
  EXPECT_EQ(_veld_stringtab_size(tab), 17u);

  veld *out = core_test::memory_veld("");
  // The emitter writes through the descriptor's stream, so the in-memory descriptor is switched to
  // writing and its buffer then holds the table.
  out->direction = veld_write_direction;
  ASSERT_TRUE(_veld_stringtab_emit(out, tab));
  auto *bim = static_cast<veld_in_memory *>(out->stream);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bim->buffer), bim->size),
            std::string(".text\0main\0\0main\0", 17));
  core_test::close_veld(out);
  _veld_stringtab_free(tab);
}

// ---- architectures ----

TEST(CoreArch, LookupByArchitectureAndMachine) {
  struct Case {
    veld_architecture arch;
    uint32_t mach;
    const char *printable;  // null: not found
  };
  // Machine 0 asks for the default record, which reports "avr" and whose own mach is 2, so both 0
  // and 2 give the same name; 7 and 100 are unknown machines, and an unknown architecture matches
  // nothing.
  const Case cases[] = {
      {veld_arch_avr, 0, "avr"},         {veld_arch_avr, 2, "avr"},
      {veld_arch_avr, 1, "avr:1"},       {veld_arch_avr, 5, "avr:5"},
      {veld_arch_avr, 25, "avr:25"},     {veld_arch_avr, 51, "avr:51"},
      {veld_arch_avr, 101, "avr:101"},   {veld_arch_avr, 107, "avr:107"},
      {veld_arch_avr, 7, nullptr},       {veld_arch_avr, 100, nullptr},
      {veld_arch_unknown, 0, nullptr},
  };
  for (const Case &c : cases) {
    const veld_arch_info *info = veld_lookup_arch(c.arch, c.mach);
    if (c.printable == nullptr) {
      EXPECT_EQ(info, nullptr) << c.mach;
      continue;
    }
    ASSERT_NE(info, nullptr) << c.mach;
    EXPECT_STREQ(info->printable_name, c.printable);
    EXPECT_STREQ(info->arch_name, "avr");
    EXPECT_EQ(info->arch, veld_arch_avr);
  }
  EXPECT_TRUE(veld_lookup_arch(veld_arch_avr, 0)->the_default);
  EXPECT_EQ(veld_lookup_arch(veld_arch_avr, 0)->mach, 2u);
}

// Uses a bare descriptor, since only the architecture fields are touched.
TEST(CoreArch, SetArchMach) {
  veld *abfd = _veld_new_veld();
  // Machine 0 selects the default AVR record, which is veld_avr_arch with machine 2.
  EXPECT_TRUE(veld_default_set_arch_mach(abfd, veld_arch_avr, 0));
  EXPECT_EQ(abfd->arch, &veld_avr_arch);
  EXPECT_EQ(veld_get_mach(abfd), 2u);
  EXPECT_TRUE(veld_default_set_arch_mach(abfd, veld_arch_avr, 6));
  EXPECT_STREQ(abfd->arch->printable_name, "avr:6");
  EXPECT_EQ(veld_octets_per_byte(abfd), 1u);
  veld_set_error(veld_error_none);
  // An unknown machine fails with veld_error_bad_value and resets the descriptor to the unknown
  // default record instead of keeping avr:6, as the following checks show.
  EXPECT_FALSE(veld_default_set_arch_mach(abfd, veld_arch_avr, 99));
  EXPECT_EQ(veld_get_error(), veld_error_bad_value);
  EXPECT_EQ(abfd->arch, &veld_default_arch_struct);
  EXPECT_EQ(veld_get_arch(abfd), veld_arch_unknown);
  EXPECT_EQ(veld_octets_per_byte(abfd), 1u);
  // The unknown record reports an architecture size of -1.
  EXPECT_EQ(veld_get_arch_size(abfd), -1);
  _veld_delete_veld(abfd);
}

TEST(CoreArch, DefaultRecordAndHelpers) {
  const veld_arch_info &unknown = veld_default_arch_struct;
  EXPECT_EQ(unknown.bits_per_word, 32);
  EXPECT_EQ(unknown.bits_per_address, 32);
  EXPECT_EQ(unknown.bits_per_byte, 8);
  EXPECT_STREQ(unknown.printable_name, "unknown");
  EXPECT_EQ(unknown.section_align_power, 2u);
  EXPECT_TRUE(unknown.the_default);
  EXPECT_EQ(unknown.next, nullptr);

  const veld_arch_info *avr5 = veld_lookup_arch(veld_arch_avr, 5);
  const veld_arch_info *avr6 = veld_lookup_arch(veld_arch_avr, 6);
  // Compatibility of avr5 and avr6 gives avr6 in either argument order; pairing with a different
  // architecture gives null.
  EXPECT_EQ(veld_default_compatible(avr5, avr6), avr6);
  EXPECT_EQ(veld_default_compatible(avr6, avr5), avr6);
  EXPECT_EQ(veld_default_compatible(avr5, &unknown), nullptr);

  // The fill buffer is allocated on the heap and released by the caller with std::free; here seven
  // bytes must all be zero.
  auto *fill = static_cast<unsigned char *>(veld_arch_default_fill(7, false, true));
  ASSERT_NE(fill, nullptr);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(fill[i], 0);
  std::free(fill);
}

// veld_log2 gives the smallest power that reaches x, rounding up: 3 needs 2^2 = 4 so gives 2, 9
// needs 16 so gives 4, and 0x80000001 gives 32; 0 and 1 both give 0.
TEST(CoreArch, Log2RoundsUp) {
  const std::pair<veld_vma, uint32_t> cases[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 3}, {8, 3}, {9, 4},
      {0x80000000u, 31}, {0x80000001u, 32}, {0xFFFFFFFFu, 32}};
  for (auto [x, expected] : cases) EXPECT_EQ(veld_log2(x), expected) << x;
}

}  // namespace
