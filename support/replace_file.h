// Writing an output file so that its name only ever holds a complete file:
// a regular file (or a new name) is written under a temporary name beside
// it and renamed over it; what cannot be replaced that way (a device, a
// FIFO, a socket, standard output) is written where it stands.
#ifndef SUPPORT_REPLACE_FILE_H
#define SUPPORT_REPLACE_FILE_H

#include <string>
#include <string_view>

namespace support {

// The output name that stands for standard output.
inline constexpr std::string_view standard_output_name = "-";

// An unnamed file open for reading and writing, in the directory for
// temporary files ($TMPDIR when it is absolute, else /tmp); it vanishes when
// closed.  -1, errno set, when none can be made.
int open_unnamed_temporary();

// The permissions a replacement gets.
enum class ReplacementMode {
  new_file,       // 0666 less the file-creation mask
  keep_existing,  // those of the target when it is a regular file, else as new
};

// The output named `target`, open for writing:
//  - "-": standard output, written in place;
//  - a symbolic link: what the link leads to, as below; the link stays;
//  - a regular file or a name that does not exist: a temporary file in the
//    same directory, created empty with the permissions `mode` says; commit()
//    renames it over the target, so a failure leaves the target as it was;
//  - anything else (a character or block device, a FIFO, a socket): opened
//    and written in place, never renamed over or removed.
// Output written in place that the writer could not seek in (a pipe, a
// FIFO, a socket, a terminal, a file opened for appending or not at its
// start) goes to an unnamed spool file first and is copied out by commit(),
// so every writer may seek.
//
// Write it through its descriptor (or, for a replacement, by its path).  A
// replacement that is not committed removes its temporary file when it is
// destroyed.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string &target,
                           ReplacementMode mode = ReplacementMode::keep_existing);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile &) = delete;
  ReplacementFile &operator=(const ReplacementFile &) = delete;

  // False when the output could not be opened; errno says why.
  bool ok() const { return kind_ != Kind::none; }
  // The name of the temporary file; empty when the output is written in
  // place.
  const std::string &path() const { return temporary_; }
  // True when the output is written where it stands rather than replaced.
  bool in_place() const { return kind_ == Kind::in_place || kind_ == Kind::spooled; }
  // The open host descriptor to write; the caller owns it from then on and
  // must close it (checking the result) before commit().  -1 when it was
  // taken already.
  int release_descriptor();
  // Makes the written bytes the output: flushes them to the device, then
  // renames the temporary file to the target, or copies the spool file to
  // the output.  False (errno set) when any step fails; a temporary file is
  // then removed.
  bool commit();

 private:
  enum class Kind { none, replaced, in_place, spooled };

  void open_replacement(const std::string &target, ReplacementMode mode);
  void open_in_place(int fd);
  bool finish_replacement();
  bool finish_in_place();
  bool copy_spool();
  void close_all();

  Kind kind_ = Kind::none;
  std::string target_;     // what a replacement is renamed to (links followed)
  std::string temporary_;  // the temporary file of a replacement
  int fd_ = -1;            // the descriptor handed to the writer
  int kept_ = -1;          // our own descriptor of what the writer writes
  int output_ = -1;        // the output a spool file is copied to
};

}  // namespace support

#endif
