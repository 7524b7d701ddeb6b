// Writing a file under a temporary name beside its final name, so that the
// final name only ever holds a complete file.
#ifndef SUPPORT_REPLACE_FILE_H
#define SUPPORT_REPLACE_FILE_H

#include <string>

namespace support {

// The permissions a replacement gets.
enum class ReplacementMode {
  new_file,       // 0666 less the file-creation mask
  keep_existing,  // those of the target when it is a regular file, else as new
};

// A temporary file in the directory of `target`, created empty with the
// permissions `mode` says and kept open for writing.  Write it through its descriptor (or by its
// path); commit() renames it over `target`.  A replacement that is not
// committed removes its temporary file when it is destroyed, so a failure
// leaves `target` as it was.
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::string &target,
                           ReplacementMode mode = ReplacementMode::new_file);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile &) = delete;
  ReplacementFile &operator=(const ReplacementFile &) = delete;

  // False when no temporary file could be made; errno says why.
  bool ok() const { return !temporary_.empty(); }
  const std::string &path() const { return temporary_; }
  // The open host descriptor of the temporary file; the caller owns it
  // from then on.  -1 when it was taken already.
  int release_descriptor();
  // Renames the temporary file to the target; false (errno set) when that
  // fails, and the temporary file is removed.
  bool commit();

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace support

#endif
