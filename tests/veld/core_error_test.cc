// The error code and its texts, the diagnostic printer, internal errors,
// byte-order accessors and the constant stubs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/veld/core_helpers.h"
#include "veld/libveld.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A code paired with the text veld_errmsg must give for it.
struct ErrorText {
  veld_error_type code;
  const char *text;
};

// The values 22, 99 and -1, cast to the enum, are expected to give the same text as
// veld_error_invalid_error_code.
constexpr ErrorText kErrorTexts[] = {
    {veld_error_none, "No error"},
    {veld_error_invalid_target, "Invalid veld target"},
    {veld_error_wrong_format, "File in wrong format"},
    {veld_error_wrong_object_format, "Archive object file in wrong format"},
    {veld_error_invalid_operation, "Invalid operation"},
    {veld_error_no_memory, "Memory exhausted"},
    {veld_error_no_symbols, "No symbols"},
    {veld_error_no_armap, "Archive has no index; run ranlib to add one"},
    {veld_error_no_more_archived_files, "No more archived files"},
    {veld_error_malformed_archive, "Malformed archive"},
    {veld_error_missing_dso, "DSO missing from command line"},
    {veld_error_file_not_recognized, "File format not recognized"},
    {veld_error_file_ambiguously_recognized, "File format is ambiguous"},
    {veld_error_no_contents, "Section has no contents"},
    {veld_error_nonrepresentable_section,
     "Nonrepresentable section on output"},
    {veld_error_no_debug_section,
     "Symbol needs debug section which does not exist"},
    {veld_error_bad_value, "Bad value"},
    {veld_error_file_truncated, "File truncated"},
    {veld_error_file_too_big, "File too big"},
    {veld_error_invalid_error_code, "#<Invalid error code>"},
    {static_cast<veld_error_type>(22), "#<Invalid error code>"},
    {static_cast<veld_error_type>(99), "#<Invalid error code>"},
    {static_cast<veld_error_type>(-1), "#<Invalid error code>"},
};

TEST(CoreErrors, EveryCodeHasItsText) {
  for (const ErrorText &e : kErrorTexts)
    EXPECT_STREQ(veld_errmsg(e.code), e.text) << "code " << e.code;
}

// The text of veld_error_system_call comes from errno at the time of the call: a code the host
// knows gives strerror's text, and 12345 gives the library's own "undocumented error #12345".
TEST(CoreErrors, SystemCallGivesTheHostText) {
  errno = ENOENT;
  EXPECT_STREQ(veld_errmsg(veld_error_system_call), std::strerror(ENOENT));
  errno = 12345;
  EXPECT_STREQ(veld_errmsg(veld_error_system_call),
               "undocumented error #12345");
}

// The code is only ever set, never cleared by success, so a caller must reset it with
// veld_set_error(veld_error_none) before a step whose outcome it reads, as the other tests do.
TEST(CoreErrors, SuccessNeverClearsTheCode) {
  veld_set_error(veld_error_bad_value);
  veld *abfd = _veld_new_veld();
  ASSERT_NE(veld_alloc(abfd, 8), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_bad_value);
  _veld_delete_veld(abfd);
}

TEST(CoreErrors, InputErrorNamesTheInput) {
  veld *input = _veld_new_veld();
  input->filename = "a.o";
  // veld_error_on_input also takes the input descriptor and an inner code. They are kept in
  // input_veld and input_error, and the text becomes "Error reading <filename>: <inner text>".
  veld_set_error(veld_error_on_input, input, veld_error_file_truncated);
  EXPECT_EQ(veld_get_error(), veld_error_on_input);
  EXPECT_EQ(input_veld, input);
  EXPECT_EQ(input_error, veld_error_file_truncated);
  EXPECT_STREQ(veld_errmsg(veld_error_on_input),
               "Error reading a.o: File truncated");
  // The inner text of a system-call error is the host's.
  veld_set_error(veld_error_on_input, input, veld_error_system_call);
  errno = EIO;
  EXPECT_EQ(std::string(veld_errmsg(veld_error_on_input)),
            std::string("Error reading a.o: ") + std::strerror(EIO));
  _veld_delete_veld(input);
  // input_veld is global and would still point at the deleted descriptor, so it is cleared.
  input_veld = nullptr;
}

TEST(CoreErrors, InputErrorOfTwentyOrMoreIsInternal) {
  veld *input = _veld_new_veld();
  input->filename = "b.o";
  // An inner code of veld_error_on_input or veld_error_invalid_error_code is an internal error.
  // The process prints the abort and report lines and exits with 1; EXPECT_EXIT runs it in a child
  // process.
  EXPECT_EXIT(
      veld_set_error(veld_error_on_input, input, veld_error_on_input),
      testing::ExitedWithCode(1),
      "VELD: VELD .* internal error, aborting at .* line [0-9]+ in "
      ".*\n\nVELD: Please report this bug.\n\n");
  EXPECT_EXIT(veld_set_error(veld_error_on_input, input,
                             veld_error_invalid_error_code),
              testing::ExitedWithCode(1), "internal error");
  _veld_delete_veld(input);
}

// ---- diagnostics ----

TEST(CoreDiagnostics, DescriptorOfAnArchiveMemberShowsBothNames) {
  veld *archive = _veld_new_veld();
  archive->filename = "lib.a";
  veld *member = _veld_new_veld();
  member->filename = "m.o";
  // With parent_archive set, %B prints "archive(member)"; a descriptor without a parent prints
  // only its own name.
  member->parent_archive = archive;
  CaptureStderr();
  _veld_default_error_handler("%B: bad", member);
  _veld_default_error_handler("%B: bad", archive);
  EXPECT_EQ(GetCapturedStderr(), "VELD: lib.a(m.o): bad\nVELD: lib.a: bad\n");
  _veld_delete_veld(member);
  _veld_delete_veld(archive);
}

TEST(CoreDiagnostics, DirectiveArgumentsComeFirst) {
  veld *abfd = core_test::memory_veld("", "x.o");
  veld_section *sec = veld_make_section_anyway_with_flags(abfd, ".text", 0);
  CaptureStderr();
  // %B and %A take the leading arguments, abfd and sec, wherever they appear in the format. The
  // printf directives then take 42, "word" and 255, giving "42 word: x.o section .text (ff)".
  _veld_default_error_handler("%d %s: %B section %A (%x)", abfd, sec, 42,
                              "word", 255);
  EXPECT_EQ(GetCapturedStderr(), "VELD: 42 word: x.o section .text (ff)\n");
  core_test::close_veld(abfd);
}

TEST(CoreDiagnostics, PercentSignsInNamesPrintLiterally) {
  veld *abfd = core_test::memory_veld("", "100%d.o");
  veld_section *sec = veld_make_section_anyway_with_flags(abfd, "%s%n", 0);
  CaptureStderr();
  // A % inside an inserted name prints as itself, never as a directive, while %% in the format
  // still prints one %.
  _veld_default_error_handler("%B: %A: %d%%", abfd, sec, 7);
  EXPECT_EQ(GetCapturedStderr(), "VELD: 100%d.o: %s%n: 7%\n");
  core_test::close_veld(abfd);
}

TEST(CoreDiagnostics, FormatEndingInNewlinePrintsAnEmptyLine) {
  veld *abfd = core_test::memory_veld("", "f.o");
  CaptureStderr();
  // The handler ends every message with its own newline, so a format that already ends in one
  // prints an empty line after it, as the cache's reopening message does.
  _veld_default_error_handler("reopening %B: %s\n", abfd, "gone");
  EXPECT_EQ(GetCapturedStderr(), "VELD: reopening f.o: gone\n\n");
  core_test::close_veld(abfd);
}

TEST(CoreDiagnostics, LongNamesAreCutToFitTheBuffer) {
  // A format of 990 characters leaves 9 bytes for the inserted name.
  const std::string format = "%B" + std::string(988, 'x');
  // The room left for the name is 999 less the format's length, so the 999-character format below
  // leaves none.
  const std::string name = "abcdefghijklmnop";
  veld *abfd = core_test::memory_veld("", name.c_str());
  CaptureStderr();
  _veld_default_error_handler(format.c_str(), abfd);
  EXPECT_EQ(GetCapturedStderr(),
            "VELD: abcdefghi" + std::string(988, 'x') + "\n");

  // With no room left at all the name becomes "**".
  const std::string full = "%B" + std::string(997, 'y');
  CaptureStderr();
  _veld_default_error_handler(full.c_str(), abfd);
  EXPECT_EQ(GetCapturedStderr(), "VELD: **" + std::string(997, 'y') + "\n");

  // A cut never leaves half of a doubled percent sign.
  veld *percent = core_test::memory_veld("", "ab%c");
  const std::string tight = "%B" + std::string(994, 'z');  // room 3
  CaptureStderr();
  // The name's % is doubled on insertion, so three bytes would end between the two % signs; the
  // cut drops both and prints "ab".
  _veld_default_error_handler(tight.c_str(), percent);
  EXPECT_EQ(GetCapturedStderr(), "VELD: ab" + std::string(994, 'z') + "\n");
  core_test::close_veld(percent);
  core_test::close_veld(abfd);
}

TEST(CoreDiagnostics, OverlongFormatEndsTheProcess) {
  // A format of 1000 characters does not fit the buffer: only "VELD: " is printed, and the process
  // exits with 1.
  const std::string format(1000, 'q');
  EXPECT_EXIT(_veld_default_error_handler(format.c_str()),
              testing::ExitedWithCode(1), "^VELD: $");
}

TEST(CoreDiagnostics, NullDescriptorOrSectionIsInternalError) {
  // A null descriptor for %B, or a null section for %A, ends the process as an internal error.
  EXPECT_EXIT(_veld_default_error_handler("%B", nullptr),
              testing::ExitedWithCode(1), "internal error");
  EXPECT_EXIT(_veld_default_error_handler("%A", nullptr),
              testing::ExitedWithCode(1), "internal error");
}

TEST(CoreDiagnostics, AssertionPrintsAndContinues) {
  CaptureStderr();
  // Unlike _veld_abort, veld_assert prints the version, file and line, then returns.
  veld_assert("foo.c", 12);
  const std::string out = GetCapturedStderr();
  EXPECT_EQ(out, std::string("VELD: VELD ") + veld_version_string +
                     " assertion fail foo.c:12\n");
}

TEST(CoreDiagnostics, AbortPrintsBothMessagesAndExitsWithOne) {
  EXPECT_EXIT(_veld_abort("bar.c", 7, "fn"), testing::ExitedWithCode(1),
              "^VELD: VELD .* internal error, aborting at bar.c line 7 in "
              "fn\n\nVELD: Please report this bug.\n\n$");
  // With a null function name, the " in fn" part is left out of the abort line.
  EXPECT_EXIT(_veld_abort("bar.c", 8, nullptr), testing::ExitedWithCode(1),
              "^VELD: VELD .* internal error, aborting at bar.c line 8\n\n"
              "VELD: Please report this bug.\n\n$");
}

// ---- byte order ----

TEST(CoreByteOrder, ReadsBothOrdersWithSigns) {
  const unsigned char ff_fe[] = {0xFF, 0xFE};
  // As big-endian, 0xFF 0xFE is 0xFFFE, which is -2 signed; as little-endian it is 0xFEFF, which
  // is -257 signed.
  EXPECT_EQ(veld_getb_signed_16(ff_fe), -2);
  EXPECT_EQ(veld_getl16(ff_fe), 0xFEFFu);
  EXPECT_EQ(veld_getb16(ff_fe), 0xFFFEu);
  EXPECT_EQ(veld_getl_signed_16(ff_fe), -257);

  // The first and last bytes have their top bits set, so both 64-bit signed reads are negative.
  // The little-endian 32-bit read, 0x03020180, stays positive.
  const unsigned char word[] = {0x80, 0x01, 0x02, 0x03,
                                0x04, 0x05, 0x06, 0x87};
  EXPECT_EQ(veld_getb32(word), 0x80010203u);
  EXPECT_EQ(veld_getl32(word), 0x03020180u);
  EXPECT_EQ(veld_getb_signed_32(word), static_cast<int32_t>(0x80010203u));
  EXPECT_EQ(veld_getl_signed_32(word), 0x03020180);
  EXPECT_EQ(veld_getb64(word), 0x8001020304050687ull);
  EXPECT_EQ(veld_getl64(word), 0x8706050403020180ull);
  EXPECT_LT(veld_getb_signed_64(word), 0);
  EXPECT_LT(veld_getl_signed_64(word), 0);
  // Unaligned addresses work as well.
  EXPECT_EQ(veld_getb16(word + 1), 0x0102u);
  EXPECT_EQ(veld_getl32(word + 3), 0x06050403u);
}

TEST(CoreByteOrder, StoresRoundTrip) {
  // Writes start at buf + 1, so buf[0] staying 0 shows that no store writes before its address;
  // the 8-byte stores fill buf[1] to buf[8].
  unsigned char buf[9] = {};
  veld_putb16(0x12345678, buf + 1);  // only the low 16 bits
  // Only the low 16 bits, 0x5678, are stored, high byte first.
  EXPECT_EQ(buf[1], 0x56);
  EXPECT_EQ(buf[2], 0x78);
  EXPECT_EQ(buf[3], 0);
  veld_putl16(0xABCD, buf + 1);
  EXPECT_EQ(veld_getl16(buf + 1), 0xABCDu);
  veld_putb32(0xDEADBEEF, buf + 1);
  EXPECT_EQ(buf[1], 0xDE);
  EXPECT_EQ(veld_getb32(buf + 1), 0xDEADBEEFu);
  veld_putl32(0xDEADBEEF, buf + 1);
  EXPECT_EQ(buf[1], 0xEF);
  EXPECT_EQ(veld_getl32(buf + 1), 0xDEADBEEFu);
  veld_putb64(0x0102030405060708ull, buf + 1);
  EXPECT_EQ(buf[1], 0x01);
  EXPECT_EQ(buf[8], 0x08);
  EXPECT_EQ(veld_getb64(buf + 1), 0x0102030405060708ull);
  veld_putl64(0x0102030405060708ull, buf + 1);
  EXPECT_EQ(buf[1], 0x08);
  EXPECT_EQ(veld_getl64(buf + 1), 0x0102030405060708ull);
  EXPECT_EQ(buf[0], 0);
}

// ---- constant stubs ----

TEST(CoreStubs, StubsFitSlotsAndReportInvalidOperation) {
  veld *abfd = _veld_new_veld();
  // The stubs fit method slots of different signatures. veld_false, veld_nullvoidptr and _veld_n1
  // set veld_error_invalid_operation; veld_true leaves the code as it is.
  bool (*two_args)(veld *, veld *) = veld_false;
  veld_set_error(veld_error_none);
  EXPECT_FALSE(two_args(abfd, abfd));
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);

  veld_set_error(veld_error_none);
  bool (*one_arg)(veld *) = veld_true;
  EXPECT_TRUE(one_arg(abfd));
  EXPECT_EQ(veld_get_error(), veld_error_none);

  veld *(*next)(veld *, veld *) = veld_nullvoidptr;
  EXPECT_EQ(next(abfd, nullptr), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);

  veld_set_error(veld_error_none);
  long (*count)(veld *) = _veld_n1;
  EXPECT_EQ(count(abfd), -1);
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);

  int (*zero)(veld *) = veld_0;
  long (*zero_l)(veld *) = veld_0l;
  EXPECT_EQ(zero(abfd), 0);
  EXPECT_EQ(zero_l(abfd), 0);

  veld_set_error(veld_error_none);
  // The dummy target matches nothing: it returns null with veld_error_wrong_format.
  EXPECT_EQ(_veld_dummy_target(abfd), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_wrong_format);

  veld_set_error(veld_error_none);
  // The nocore stubs answer core-file queries: the command query returns null with
  // veld_error_invalid_operation, and the signal, pid and match queries return 0 or false with
  // that code still set afterwards.
  EXPECT_EQ(_veld_nocore_core_file_failing_command(abfd), nullptr);
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);
  veld_set_error(veld_error_none);
  EXPECT_EQ(_veld_nocore_core_file_failing_signal(abfd), 0);
  EXPECT_EQ(_veld_nocore_core_file_pid(abfd), 0);
  EXPECT_FALSE(_veld_nocore_core_file_matches_executable_p(abfd, abfd));
  EXPECT_EQ(veld_get_error(), veld_error_invalid_operation);
  _veld_delete_veld(abfd);
}

TEST(CoreStubs, NoRelocationsMeansAnEmptyList) {
  veld *abfd = _veld_new_veld();
  // The upper bound is room for exactly one pointer, the list's null end.
  EXPECT_EQ(_veld_norelocs_get_reloc_upper_bound(abfd, nullptr),
            static_cast<long>(sizeof(veld_reloc_entry *)));
  // The slot is filled with a non-null pointer first, so the test can see canonicalize overwrite
  // it with null while reporting 0 relocations.
  veld_reloc_entry *list[1] = {reinterpret_cast<veld_reloc_entry *>(abfd)};
  EXPECT_EQ(_veld_norelocs_canonicalize_reloc(abfd, nullptr, list, nullptr),
            0);
  EXPECT_EQ(list[0], nullptr);
  _veld_delete_veld(abfd);
}

}  // namespace
