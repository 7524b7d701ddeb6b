// Opening descriptors by name and over a caller's stream, member
// descriptors, and closing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/veld/format_test_support.h"
#include "tests/veld/error_check.h"
#include "veld/libveld.h"
#include "veld/targets.h"

namespace {

using format_test::Descriptor;
using format_test::fixture;
using format_test::TargetEnvironment;

// A failed open of a missing file must fail as a system call, carry the C library's text for
// ENOENT, and leave the count of open cached files where it was, so nothing is held for it.
TEST(OpenByName, AMissingFileIsASystemError) {
  TargetEnvironment env(nullptr);
  // Taken as a baseline so the final check is about the difference this open makes, not about
  // files other descriptors still hold.
  const int open_before = veld_cache_open_count();
  const std::string path = fixture("no-such-file.o");
  // The macro clears the process-wide error first, so veld_error_system_call can only have come
  // from this open.
  EXPECT_LEAVES_ERROR(veld_error_system_call,
                      EXPECT_EQ(veld_openr(path.c_str(), nullptr), nullptr));
  // The system-call message is the C library's text for the reason the open failed, here ENOENT.
  EXPECT_STREQ(veld_errmsg(veld_error_system_call), std::strerror(ENOENT));
  EXPECT_EQ(veld_cache_open_count(), open_before);
}

// An unknown target fails with veld_error_invalid_target before any file is opened, whether the
// name comes from the call or from the environment.
TEST(OpenByName, AnUnknownTargetOpensNoFile) {
  const int open_before = veld_cache_open_count();
  const std::string path = fixture("avr5-atmega328p.o");
  {
    TargetEnvironment env(nullptr);
    EXPECT_LEAVES_ERROR(
        veld_error_invalid_target,
        EXPECT_EQ(veld_openr(path.c_str(), "elf32-pdp11"), nullptr));
  }
  {
    // With no target named in the call, the environment's name is looked up, and an unknown one
    // fails just as an unknown name in the call does.
    TargetEnvironment env("no-such-target");
    EXPECT_LEAVES_ERROR(veld_error_invalid_target,
                        EXPECT_EQ(veld_openr(path.c_str(), nullptr), nullptr));
    EXPECT_STREQ(veld_errmsg(veld_get_error()), "Invalid veld target");
  }
  // Checked after both scopes: neither failing open left a cached file open.
  EXPECT_EQ(veld_cache_open_count(), open_before);
}

TEST(OpenByName, ADescriptorIsCachedUntilClosed) {
  TargetEnvironment env("avr-unknown-none");
  const std::string path = fixture("avr5-atmega328p.o");
  const int open_before = veld_cache_open_count();
  veld *abfd = veld_openr(path.c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  // The descriptor points at the caller's string, so `path` must outlive `abfd`.
  EXPECT_EQ(abfd->filename, path.c_str());  // borrowed, not copied
  EXPECT_EQ(abfd->target, &veld_elf32_avr_vec);
  // A target taken from the environment's name does not count as defaulted; the member test below,
  // with no name given, sees true.
  EXPECT_FALSE(abfd->target_defaulted);
  EXPECT_EQ(abfd->direction, veld_read_direction);
  // The format stays unknown until veld_check_format runs.
  EXPECT_EQ(abfd->format, veld_unknown);
  // Opening by name goes through the file cache, which is why the open count rises by one here and
  // falls back on close.
  EXPECT_EQ(abfd->stream_ops, &cache_iovec);
  EXPECT_TRUE(abfd->cacheable);
  EXPECT_TRUE(abfd->opened_once);
  EXPECT_EQ(veld_cache_open_count(), open_before + 1);
  EXPECT_TRUE(veld_close(abfd));
  EXPECT_EQ(veld_cache_open_count(), open_before);
}

// veld_close must succeed both after a failed recognition and after one that built sections.
TEST(OpenByName, ClosingWorksWhetherOrNotTheFormatWasRecognised) {
  TargetEnvironment env(nullptr);
  const std::string text = fixture("text.txt");
  veld *unrecognised = veld_openr(text.c_str(), nullptr);
  ASSERT_NE(unrecognised, nullptr);
  EXPECT_FALSE(veld_check_format(unrecognised, veld_object));
  EXPECT_TRUE(veld_close(unrecognised));

  const std::string object = fixture("avr6-atmega2560.o");
  veld *recognised = veld_openr(object.c_str(), nullptr);
  ASSERT_NE(recognised, nullptr);
  ASSERT_TRUE(veld_check_format(recognised, veld_object));
  EXPECT_GT(recognised->section_count, 0u);
  EXPECT_TRUE(veld_close(recognised));
}

// Closing after writing: no program of this system writes, but a descriptor
// marked for writing runs its format's writer first and, for executables,
// gains the execute permissions the creation mask allows.
class ClosingAfterWriting : public ::testing::Test {
 protected:
  // The file name carries the process id so parallel runs of this test do not share a file.
  void SetUp() override {
    path_ = ::testing::TempDir() + "close-after-writing-" +
            std::to_string(::getpid()) + ".bin";
    std::ofstream(path_, std::ios::binary) << "raw image";
    // Set explicitly because the mode a new file gets depends on the umask in force when it was
    // created.
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    // umask is process-wide, so the old mask is kept and restored in TearDown; 027 lets only owner
    // and group gain execute bits.
    old_mask_ = ::umask(027);
  }
  void TearDown() override {
    ::umask(old_mask_);
    std::remove(path_.c_str());
  }
  // Masking with 07777 drops the file-type bits of st_mode and keeps the permission, set-id and
  // sticky bits.
  mode_t mode() const {
    struct stat buf {};
    EXPECT_EQ(::stat(path_.c_str(), &buf), 0);
    return buf.st_mode & 07777;
  }
  std::string path_;
  mode_t old_mask_ = 0;
};

TEST_F(ClosingAfterWriting, AnExecutableGetsTheExecuteBitsTheMaskAllows) {
  veld *abfd = veld_openr(path_.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  // Opened under "binary" and forced to object format so close runs a writer that succeeds with
  // nothing to do.
  abfd->format = veld_object;  // the raw writer has nothing left to write
  // Marking the descriptor for writing is what makes veld_close run the writer at all.
  abfd->direction = veld_write_direction;
  abfd->flags |= VELD_EXECUTABLE;
  EXPECT_TRUE(veld_close(abfd));
  // 0640 plus the execute bits 0111 allows under mask 027, which are 0110, gives 0750; others gain
  // nothing.
  EXPECT_EQ(mode(), 0750u);
}

// Without VELD_EXECUTABLE, writing on close leaves the mode as set up, 0640.
TEST_F(ClosingAfterWriting, OtherFilesKeepTheirMode) {
  veld *abfd = veld_openr(path_.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  abfd->format = veld_object;
  abfd->direction = veld_write_direction;
  EXPECT_TRUE(veld_close(abfd));
  EXPECT_EQ(mode(), 0640u);
}

// When the writer fails, veld_close returns false with veld_error_invalid_operation and keeps the
// descriptor and its cached file open, so the caller can still close it.
TEST_F(ClosingAfterWriting, AFailingWriterLeavesTheDescriptorOpen) {
  const int open_before = veld_cache_open_count();
  veld *abfd = veld_openr(path_.c_str(), "elf32-avr");
  ASSERT_NE(abfd, nullptr);
  abfd->direction = veld_write_direction;  // nothing can write format unknown
  EXPECT_LEAVES_ERROR(veld_error_invalid_operation,
                      EXPECT_FALSE(veld_close(abfd)));
  EXPECT_EQ(veld_cache_open_count(), open_before + 1);
  // Back in read direction no writer runs, so this close succeeds and releases the cached file.
  abfd->direction = veld_read_direction;
  EXPECT_TRUE(veld_close(abfd));
  EXPECT_EQ(veld_cache_open_count(), open_before);
  // The failed close changed no permissions.
  EXPECT_EQ(mode(), 0640u);
}

// ---- caller streams ----

// A caller's stream over a file read into memory, counting the calls.
struct MemoryStream {
  // The whole file the callbacks serve.
  std::string bytes;
  int opens = 0;
  int preads = 0;
  int closes = 0;
  // Returned by memory_close as the result the library sees.
  int close_result = 0;
  // Makes memory_open return null, as an open callback that fails.
  bool refuse_open = false;
};

// Hands back the closure itself as the stream, so every later callback receives this MemoryStream.
void *memory_open(veld *, void *closure) {
  auto *stream = static_cast<MemoryStream *>(closure);
  ++stream->opens;
  return stream->refuse_open ? nullptr : stream;
}

// Returns -1 for a negative offset, 0 at or past the end, and otherwise copies what fits: with 13
// bytes, offset 10 and nbytes 8, it copies 3.
veld_file_offset memory_pread(veld *, void *stream, void *buf,
                              veld_file_offset nbytes,
                              veld_file_offset offset) {
  auto *s = static_cast<MemoryStream *>(stream);
  ++s->preads;
  if (offset < 0) return -1;
  const auto size = static_cast<veld_file_offset>(s->bytes.size());
  if (offset >= size) return 0;
  const veld_file_offset count = std::min(nbytes, size - offset);
  std::memcpy(buf, s->bytes.data() + offset, static_cast<size_t>(count));
  return count;
}

int memory_close(veld *, void *stream) {
  auto *s = static_cast<MemoryStream *>(stream);
  ++s->closes;
  return s->close_result;
}

// A file that cannot be opened yields an empty string, which callers check for.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A null from the open callback yields no descriptor, and the library then neither reads nor
// closes the stream.
TEST(OpenStream, ARefusingOpenCallbackYieldsNothingAndIsNotReadOrClosed) {
  TargetEnvironment env(nullptr);
  MemoryStream stream;
  stream.refuse_open = true;
  EXPECT_EQ(veld_openr_stream("refused", nullptr, memory_open, &stream,
                              memory_pread, memory_close, nullptr),
            nullptr);
  EXPECT_EQ(stream.opens, 1);
  EXPECT_EQ(stream.preads, 0);
  EXPECT_EQ(stream.closes, 0);
}

// The target is checked before the open callback, so an unknown one never calls memory_open.
TEST(OpenStream, AnUnknownTargetNeverOpensTheCallersStream) {
  TargetEnvironment env(nullptr);
  MemoryStream stream;
  EXPECT_LEAVES_ERROR(
      veld_error_invalid_target,
      EXPECT_EQ(veld_openr_stream("s", "elf64-avr", memory_open, &stream,
                                  memory_pread, memory_close, nullptr),
                nullptr));
  EXPECT_EQ(stream.opens, 0);
}

// A caller's stream goes through opncls_iovec, is not cached, is opened once at open time, and is
// closed only by veld_close.
TEST(OpenStream, RecognisesThroughTheCallbacksAndClosesOnce) {
  TargetEnvironment env(nullptr);
  MemoryStream stream;
  stream.bytes = read_file(fixture("avr25-attiny13.o"));
  ASSERT_FALSE(stream.bytes.empty());
  const int open_before = veld_cache_open_count();
  veld *abfd = veld_openr_stream("in-memory.o", nullptr, memory_open, &stream,
                                 memory_pread, memory_close, nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_STREQ(abfd->filename, "in-memory.o");
  EXPECT_EQ(abfd->stream_ops, &opncls_iovec);
  EXPECT_FALSE(abfd->cacheable);
  EXPECT_EQ(veld_cache_open_count(), open_before);
  EXPECT_EQ(stream.opens, 1);

  ASSERT_TRUE(veld_check_format(abfd, veld_object));
  EXPECT_EQ(abfd->target, &veld_elf32_avr_vec);
  // The AVR machine number for this fixture is read through the callbacks.
  EXPECT_EQ(abfd->arch->mach, 25u);
  EXPECT_GT(stream.preads, 0);
  EXPECT_EQ(stream.closes, 0);

  EXPECT_TRUE(veld_close(abfd));
  EXPECT_EQ(stream.closes, 1);
}

TEST(OpenStream, TheCloseCallbackDecidesTheResultOfClosing) {
  TargetEnvironment env(nullptr);
  MemoryStream stream;
  stream.bytes = "not an object";
  // Any non-zero result from memory_close should make veld_close report failure.
  stream.close_result = -1;
  veld *abfd = veld_openr_stream("s", nullptr, memory_open, &stream,
                                 memory_pread, memory_close, nullptr);
  ASSERT_NE(abfd, nullptr);
  // A failed close still releases the descriptor (the leak checker of the
  // sanitizer build would see it otherwise).
  EXPECT_FALSE(veld_close(abfd));
  EXPECT_EQ(stream.closes, 1);
}

// With a null close callback, closing succeeds and nothing is called.
TEST(OpenStream, WithoutACloseCallbackClosingSucceeds) {
  TargetEnvironment env(nullptr);
  MemoryStream stream;
  stream.bytes = read_file(fixture("ppc-be.o"));
  veld *abfd = veld_openr_stream("s", "elf32-big", memory_open, &stream,
                                 memory_pread, nullptr, nullptr);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(veld_check_format(abfd, veld_object));
  EXPECT_EQ(abfd->target, &veld_elf32_big_generic_vec);
  EXPECT_TRUE(veld_close(abfd));
  EXPECT_EQ(stream.closes, 0);
}

// ---- member descriptors ----

TEST(ContainedDescriptor, InheritsTargetAndStreamOfTheArchive) {
  TargetEnvironment env("elf32-little");
  MemoryStream stream;
  // Only archive magic; no recognition runs, the descriptor just serves as a parent.
  stream.bytes = "!<arch>\n";
  veld *archive = veld_openr_stream("lib.a", nullptr, memory_open, &stream,
                                    memory_pread, memory_close, nullptr);
  ASSERT_NE(archive, nullptr);
  // The member takes its target, stream and stream operations from the archive but gets an id of
  // its own.
  veld *member = _veld_new_contained_veld(archive);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->target, &veld_elf32_little_generic_vec);
  EXPECT_FALSE(member->target_defaulted);
  EXPECT_EQ(member->stream_ops, &opncls_iovec);
  EXPECT_EQ(member->stream, archive->stream);
  EXPECT_EQ(member->parent_archive, archive);
  EXPECT_EQ(member->direction, veld_read_direction);
  EXPECT_NE(member->id, archive->id);
  // The member shares the caller's stream but does not close it.
  EXPECT_TRUE(veld_close(member));
  EXPECT_EQ(stream.closes, 0);
  EXPECT_TRUE(veld_close(archive));
  // Only the archive's own close calls the close callback, once.
  EXPECT_EQ(stream.closes, 1);
}

// Over a cached file the member has a null stream and reads through the archive via cache_iovec.
TEST(ContainedDescriptor, AMemberOfACachedFileHasNoStreamOfItsOwn) {
  TargetEnvironment env(nullptr);
  const std::string path = fixture("text.txt");
  veld *archive = veld_openr(path.c_str(), nullptr);
  ASSERT_NE(archive, nullptr);
  veld *member = _veld_new_contained_veld(archive);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->stream, nullptr);
  EXPECT_EQ(member->stream_ops, &cache_iovec);
  // With no target name in the environment, the inherited target counts as defaulted.
  EXPECT_TRUE(member->target_defaulted);
  const int open_before = veld_cache_open_count();
  // Closing a member leaves the archive's file open.
  EXPECT_TRUE(veld_close_all_done(member));
  EXPECT_EQ(veld_cache_open_count(), open_before);
  // Closing the archive itself without its cleanup closes its file.
  EXPECT_TRUE(veld_close_all_done(archive));
  EXPECT_EQ(veld_cache_open_count(), open_before - 1);
}

}  // namespace

namespace {

// A descriptor opened by name gives back its memory before recognition and
// is recognised and read afterwards as if it had kept it; every other
// descriptor refuses.
TEST(ReleaseMemory, OnlyUnrecognisedFilesOpenedByName) {
  TargetEnvironment env(nullptr);
  const std::string path = fixture("avr5-atmega328p.o");
  Descriptor released = format_test::open_fixture(path);
  Descriptor kept = format_test::open_fixture(path);
  ASSERT_NE(released, nullptr);
  ASSERT_NE(kept, nullptr);
  // Release succeeds only before recognition on a descriptor opened by name, and drops its pool.
  ASSERT_TRUE(veld_release_memory(released.get()));
  EXPECT_EQ(released->pool, nullptr);
  // Recognition rebuilds what it needs after the release.
  ASSERT_TRUE(veld_check_format(released.get(), veld_object)) << veld_errmsg(veld_get_error());
  ASSERT_TRUE(veld_check_format(kept.get(), veld_object));
  EXPECT_EQ(released->target, kept->target);
  ASSERT_EQ(released->section_count, kept->section_count);
  // The section counts match, so `b` stays non-null while the loop walks both lists in step.
  for (veld_section *a = released->section_first, *b = kept->section_first; a != nullptr;
       a = a->next, b = b->next) {
    EXPECT_STREQ(a->name, b->name);
    EXPECT_EQ(a->size, b->size);
    // Each buffer is sized to the section, so reading its whole contents fits exactly.
    std::string from_released(a->size, '\0'), from_kept(b->size, '\0');
    EXPECT_TRUE(veld_get_section_contents(released.get(), a, from_released.data(), 0, a->size));
    EXPECT_TRUE(veld_get_section_contents(kept.get(), b, from_kept.data(), 0, b->size));
    EXPECT_EQ(from_released, from_kept) << a->name;
  }

  // Refused: a recognised descriptor, one over memory, one being written.
  EXPECT_LEAVES_ERROR(veld_error_invalid_operation,
                      EXPECT_FALSE(veld_release_memory(kept.get())));
  EXPECT_NE(kept->pool, nullptr);
  // Static so the image outlives the descriptor that reads from it.
  static const veld_byte image[] = {1, 2, 3, 4};
  Descriptor in_memory(veld_openr_memory("image", nullptr, image, sizeof image));
  ASSERT_NE(in_memory, nullptr);
  EXPECT_FALSE(veld_release_memory(in_memory.get()));
  const std::string out_path = ::testing::TempDir() + "release_memory_" +
                               std::to_string(::getpid()) + ".o";
  Descriptor writer(veld_openw(out_path.c_str(), nullptr));
  ASSERT_NE(writer, nullptr);
  // A descriptor opened for writing also refuses and keeps its pool.
  EXPECT_FALSE(veld_release_memory(writer.get()));
  EXPECT_NE(writer->pool, nullptr);
  // Resetting first closes the writer, so the file it wrote can then be removed.
  writer.reset();
  std::remove(out_path.c_str());
}

}  // namespace
