// Opening descriptors for writing: format, sections, start address, output
// symbols, and closing, which writes the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/veld/format_test_support.h"
#include "tests/veld/error_check.h"
#include "veld/veld.h"

namespace {

using format_test::fixture;

// A file name in the test's temporary directory, removed afterwards.
class ScratchFile {
 public:
  // The process id in the name keeps parallel test runs apart. Any leftover file is removed first,
  // so exists() reports only what this test created.
  explicit ScratchFile(const std::string &name)
      : path_(::testing::TempDir() + "open_write_" + std::to_string(::getpid()) + "_" + name) {
    std::remove(path_.c_str());
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  const char *c_str() const { return path_.c_str(); }
  // Reads the whole file as it stands; a missing file gives no bytes.
  std::vector<unsigned char> bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool exists() const { return ::access(path_.c_str(), F_OK) == 0; }

 private:
  std::string path_;
};

constexpr flagword kLoaded =
    VELD_SEC_ALLOC | VELD_SEC_LOAD | VELD_SEC_HAS_CONTENTS;

// Makes a loaded section whose vma equals its lma. Failures to set the size or addresses count as
// test failures, but the section is still returned. Null is returned only when the section itself
// is refused.
veld_section *loaded_section(veld *abfd, const char *name, veld_vma lma,
                             veld_size size) {
  veld_section *sec = veld_make_section_with_flags(abfd, name, kLoaded);
  if (sec == nullptr) return nullptr;
  EXPECT_TRUE(veld_set_section_size(sec, size));
  EXPECT_TRUE(veld_set_section_vma(sec, lma));
  EXPECT_TRUE(veld_set_section_lma(sec, lma));
  return sec;
}

TEST(OpenForWriting, ClosingWritesTheSectionsThroughTheTarget) {
  ScratchFile out("image.bin");
  // The library's count of open files rises by one while the descriptor is open and falls back
  // once it is closed.
  const int open_before = veld_cache_open_count();
  veld *abfd = veld_openw(out.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->direction, veld_write_direction);
  // The descriptor keeps the caller's own name pointer, so the ScratchFile must outlive it.
  EXPECT_EQ(abfd->filename, out.c_str());
  EXPECT_EQ(veld_cache_open_count(), open_before + 1);
  ASSERT_TRUE(veld_set_format(abfd, veld_object));

  veld_section *low = loaded_section(abfd, ".text", 0x100, 16);
  veld_section *high = loaded_section(abfd, ".data", 0x180, 16);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  EXPECT_TRUE(veld_set_start_address(abfd, 0x100));
  const std::vector<unsigned char> a(16, 0xAA), b(16, 0xBB);
  // Contents are given in reverse order; the file checked below still places them by load address.
  ASSERT_TRUE(veld_set_section_contents(abfd, high, b.data(), 0, 16));
  ASSERT_TRUE(veld_set_section_contents(abfd, low, a.data(), 0, 16));
  // Contents written: the layout is fixed from now on.
  EXPECT_LEAVES_ERROR(veld_error_invalid_operation,
                      EXPECT_FALSE(veld_set_section_size(low, 32)));
  EXPECT_EQ(veld_make_section_with_flags(abfd, ".late", kLoaded), nullptr);
  ASSERT_TRUE(veld_close(abfd));
  EXPECT_EQ(veld_cache_open_count(), open_before);

  const std::vector<unsigned char> image = out.bytes();
  // The raw image runs from the lowest load address, 0x100, to the end of .data at 0x180 + 16 =
  // 0x190, so it is 0x90 bytes. .data lies at offset 0x80, and the bytes from 0x10 to 0x80 cover
  // the gap.
  ASSERT_EQ(image.size(), 0x90u);
  EXPECT_EQ(std::vector<unsigned char>(image.begin(), image.begin() + 16), a);
  EXPECT_EQ(std::vector<unsigned char>(image.begin() + 0x80, image.end()), b);
}

TEST(OpenForWriting, FormatIsChosenOnceAndOnlyForWriting) {
  ScratchFile out("format.bin");
  veld *abfd = veld_openw(out.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  // A descriptor needs a real format: veld_unknown is refused, the same format may be set again,
  // and a different one may not.
  EXPECT_LEAVES_ERROR(veld_error_invalid_operation,
                      EXPECT_FALSE(veld_set_format(abfd, veld_unknown)));
  ASSERT_TRUE(veld_set_format(abfd, veld_object));
  EXPECT_EQ(abfd->format, veld_object);
  EXPECT_TRUE(veld_set_format(abfd, veld_object));
  EXPECT_FALSE(veld_set_format(abfd, veld_archive));
  EXPECT_TRUE(veld_close(abfd));

  const std::string path = fixture("avr5-atmega328p.o");
  veld *reader = veld_openr(path.c_str(), nullptr);
  ASSERT_NE(reader, nullptr);
  // A descriptor opened for reading refuses to have a format set and stays unknown until it is
  // recognised.
  EXPECT_LEAVES_ERROR(veld_error_invalid_operation,
                      EXPECT_FALSE(veld_set_format(reader, veld_object)));
  EXPECT_EQ(reader->format, veld_unknown);
  EXPECT_TRUE(veld_close(reader));
}

TEST(OpenForWriting, AnArchiveDescriptorCanBeSetUp) {
  ScratchFile out("lib.a");
  veld *archive = veld_openw(out.c_str(), "elf32-avr");
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(veld_set_format(archive, veld_archive));
  EXPECT_EQ(archive->format, veld_archive);
  // Releasing without writing leaves an empty file behind.
  EXPECT_TRUE(veld_close_all_done(archive));
  // Opening created the file, so it exists even though nothing was written.
  EXPECT_TRUE(out.exists());
}

TEST(OpenForWriting, AFailedCloseKeepsTheDescriptorForRelease) {
  ScratchFile out("unformatted.bin");
  const int open_before = veld_cache_open_count();
  veld *abfd = veld_openw(out.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  // No format given: there is nothing to write the contents with.
  EXPECT_FALSE(veld_close(abfd));
  // The failed close leaves the descriptor open and counted; only veld_close_all_done releases it.
  EXPECT_EQ(veld_cache_open_count(), open_before + 1);
  EXPECT_TRUE(veld_close_all_done(abfd));
  EXPECT_EQ(veld_cache_open_count(), open_before);
}

TEST(OpenForWriting, OpenFailuresSetTheErrorAndCreateNothing) {
  ScratchFile out("never.bin");
  EXPECT_LEAVES_ERROR(
      veld_error_invalid_target,
      EXPECT_EQ(veld_openw(out.c_str(), "elf32-pdp11"), nullptr));
  // The target is refused before any file is created.
  EXPECT_FALSE(out.exists());

  // A path inside a directory that does not exist makes the host open fail, and this is reported
  // as a system-call error.
  const std::string missing_dir =
      ::testing::TempDir() + "no-such-dir/never.bin";
  EXPECT_LEAVES_ERROR(
      veld_error_system_call,
      EXPECT_EQ(veld_openw(missing_dir.c_str(), "binary"), nullptr));
}

TEST(OpenForWriting, AHostDescriptorIsOwnedAndTheNameIsOnlyAName) {
  ScratchFile out("fd.bin");
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  veld *abfd = veld_fdopenw("shown-name.bin", "binary", fd);
  ASSERT_NE(abfd, nullptr);
  EXPECT_STREQ(abfd->filename, "shown-name.bin");
  ASSERT_TRUE(veld_set_format(abfd, veld_object));
  veld_section *sec = loaded_section(abfd, ".text", 0, 4);
  ASSERT_NE(sec, nullptr);
  const unsigned char data[4] = {1, 2, 3, 4};
  ASSERT_TRUE(veld_set_section_contents(abfd, sec, data, 0, 4));
  ASSERT_TRUE(veld_close(abfd));
  EXPECT_EQ(out.bytes(), std::vector<unsigned char>({1, 2, 3, 4}));
  // Closing the descriptor again gives -1, which shows that the library closed it along with its
  // own descriptor.
  EXPECT_EQ(::close(fd), -1);  // closed with the descriptor

  // A refused target still takes the host descriptor.
  const int fd2 = ::open(out.c_str(), O_WRONLY);
  ASSERT_GE(fd2, 0);
  // Even when the target is refused, the host descriptor is closed, so the caller must not close
  // or reuse it.
  EXPECT_EQ(veld_fdopenw("x", "elf32-pdp11", fd2), nullptr);
  EXPECT_EQ(::close(fd2), -1);
}

TEST(OpenForWriting, OutputSymbolsNeedAnObjectBeingWritten) {
  ScratchFile out("syms.bin");
  veld *abfd = veld_openw(out.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  veld_symbol sym{abfd, "main", 0, VELD_SYM_GLOBAL, veld_abs_section_ptr(),
                  nullptr};
  veld_symbol *table[2] = {&sym, nullptr};
  // The symbol table is refused before a format is set. Afterwards the count and the caller's own
  // table pointer are stored, so the table must outlive the descriptor, and the file is marked as
  // having symbols.
  EXPECT_FALSE(veld_set_symtab(abfd, table, 1));
  ASSERT_TRUE(veld_set_format(abfd, veld_object));
  ASSERT_TRUE(veld_set_symtab(abfd, table, 1));
  EXPECT_EQ(abfd->symbol_count, 1u);
  EXPECT_EQ(abfd->out_symbols, table);
  EXPECT_NE(abfd->flags & VELD_HAS_SYMS, 0u);
  // This writer accepts the executable flag but refuses the relocation flag.
  EXPECT_TRUE(veld_set_file_flags(abfd, VELD_EXECUTABLE));
  EXPECT_FALSE(veld_set_file_flags(abfd, VELD_HAS_RELOC));
  EXPECT_TRUE(veld_close(abfd));
}

}  // namespace
