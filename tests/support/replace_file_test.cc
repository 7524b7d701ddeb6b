#include "support/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string read_all(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One folder per test process: ctest runs the tests of a fixture side by
// side, and each empties its folder first.
std::filesystem::path fresh_dir(const char *name) {
  const auto dir = std::filesystem::path(testing::TempDir()) /
                   (std::string(name) + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(ReplacementFile, CommitReplacesTheTarget) {
  const auto dir = fresh_dir("replace_commit");
  const auto target = dir / "out.a";
  std::ofstream(target) << "old";
  {
    support::ReplacementFile file(target.string());
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(std::filesystem::path(file.path()).parent_path(), dir);
    const int fd = file.release_descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file.release_descriptor(), -1);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(read_all(target), "old");
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(read_all(target), "new");
  // The permissions of a newly created file, not mkstemp's private ones.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(ReplacementFile, WithoutCommitNothingChanges) {
  const auto dir = fresh_dir("replace_abandon");
  const auto target = dir / "out.a";
  std::ofstream(target) << "old";
  {
    support::ReplacementFile file(target.string());
    ASSERT_TRUE(file.ok());
    std::ofstream(file.path()) << "half";
  }
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // A directory that does not exist: no temporary file, errno says why.
  support::ReplacementFile missing((dir / "no" / "out.a").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(missing.commit());
}

}  // namespace

namespace {

// Replacing a file keeps its permissions unless asked not to; a target
// that is missing gives those of a new file.
TEST(ReplacementFile, KeepsTheModeOfTheFileItReplaces) {
  const auto dir = fresh_dir("replace_keep_mode");
  const auto target = dir / "image.hex";
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto mode_of = [](const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  {
    support::ReplacementFile kept(target.string(), support::ReplacementMode::keep_existing);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(mode_of(kept.path()), 0640u);
    support::ReplacementFile fresh(target.string(), support::ReplacementMode::new_file);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(mode_of(fresh.path()), 0666u & ~mask);
    support::ReplacementFile missing((dir / "new.hex").string(),
                                     support::ReplacementMode::keep_existing);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(mode_of(missing.path()), 0666u & ~mask);
    ASSERT_TRUE(kept.commit());
  }
  EXPECT_EQ(mode_of(target.string()), 0640u);
}

}  // namespace

// ---- outputs that are not regular files ----------------------------------------

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Writes `text` through the replacement's descriptor, as a writer would.
void write_through(support::ReplacementFile &file, const std::string &text) {
  const int fd = file.release_descriptor();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(::close(fd), 0);
}

size_t entries_in(const std::filesystem::path &dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Everything read from `fd` until its end.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

// A link is followed: the file it leads to is replaced (or made, for a link
// that leads nowhere) and the link itself stays as it was.
TEST(ReplacementFile, FollowsSymbolicLinks) {
  const auto dir = fresh_dir("replace_links");
  std::filesystem::create_directory(dir / "sub");
  std::ofstream(dir / "sub" / "real.hex") << "old";
  ASSERT_EQ(::chmod((dir / "sub" / "real.hex").c_str(), 0604), 0);
  std::filesystem::create_symlink("sub/real.hex", dir / "link.hex");
  std::filesystem::create_symlink("link.hex", dir / "chain.hex");
  std::filesystem::create_symlink("sub/absent.hex", dir / "dangling.hex");
  struct Case {
    const char *name;
    const char *file;  // what the link leads to
  } cases[] = {{"link.hex", "sub/real.hex"},
               {"chain.hex", "sub/real.hex"},
               {"dangling.hex", "sub/absent.hex"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    support::ReplacementFile file((dir / c.name).string());
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(file.in_place());
    // The temporary file stands beside the file that gets replaced.
    EXPECT_EQ(std::filesystem::path(file.path()).parent_path(), dir / "sub");
    write_through(file, std::string("new ") + c.name);
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / c.name));
    EXPECT_EQ(read_all(dir / c.file), std::string("new ") + c.name);
  }
  struct stat st;
  ASSERT_EQ(::stat((dir / "sub" / "real.hex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(std::filesystem::read_symlink(dir / "link.hex"), "sub/real.hex");
  EXPECT_EQ(entries_in(dir), 4u);
  EXPECT_EQ(entries_in(dir / "sub"), 2u);

  // Links that lead round in a circle, and a directory, are refused.
  std::filesystem::create_symlink("loop2", dir / "loop1");
  std::filesystem::create_symlink("loop1", dir / "loop2");
  support::ReplacementFile loop((dir / "loop1").string());
  EXPECT_FALSE(loop.ok());
  EXPECT_EQ(errno, ELOOP);
  support::ReplacementFile directory((dir / "sub").string());
  EXPECT_FALSE(directory.ok());
  EXPECT_EQ(errno, EISDIR);
}

// A FIFO is written in place (its reader gets the bytes) and stays a FIFO.
TEST(ReplacementFile, WritesIntoAFifo) {
  const auto dir = fresh_dir("replace_fifo");
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    received = drain(fd);
    ::close(fd);
  });
  {
    support::ReplacementFile file(fifo.string());
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.in_place());
    EXPECT_TRUE(file.path().empty());
    write_through(file, "through the fifo");
    EXPECT_TRUE(file.commit());
  }
  reader.join();
  EXPECT_EQ(received, "through the fifo");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(entries_in(dir), 1u);
}

// A listening socket gets a connection and the bytes; its file stays.
TEST(ReplacementFile, WritesIntoASocket) {
  const auto dir = fresh_dir("replace_socket");
  const auto path = dir / "sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) {
    ::close(listener);
    GTEST_SKIP() << "the temporary directory's name is too long for a socket";
  }
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string received;
  std::thread server([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    received = drain(fd);
    ::close(fd);
  });
  {
    support::ReplacementFile file(path.string());
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.in_place());
    write_through(file, "over the socket");
    EXPECT_TRUE(file.commit());
  }
  server.join();
  ::close(listener);
  EXPECT_EQ(received, "over the socket");
  EXPECT_TRUE(std::filesystem::is_socket(path));
}

// Standard output as "-", redirected here to each kind of output in turn.
class StandardOutput : public testing::Test {
 protected:
  void SetUp() override {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved_, 0);
  }
  void TearDown() override {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  void redirect(int fd) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, STDOUT_FILENO), STDOUT_FILENO);
    ::close(fd);
  }
  // Writes `text` to "-" and commits.
  void write_standard_output(const std::string &text) {
    support::ReplacementFile file{std::string(support::standard_output_name)};
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.in_place());
    EXPECT_TRUE(file.path().empty());
    write_through(file, text);
    EXPECT_TRUE(file.commit());
  }
  int saved_ = -1;
};

TEST_F(StandardOutput, APipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  redirect(ends[1]);
  std::string received;
  std::thread reader([&] { received = drain(ends[0]); });
  // Once written and committed, "-" holds no descriptor of the pipe: the
  // reader sees its end when this side lets go of standard output.
  write_standard_output("to the pipe");
  ::dup2(saved_, STDOUT_FILENO);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(received, "to the pipe");
}

// A link the host resolves itself: /proc/self/fd/N of a pipe leads to no
// name, and the pipe is written in place.
TEST(ReplacementFile, WritesThroughAProcessDescriptorLink) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string link = "/proc/self/fd/" + std::to_string(ends[1]);
  struct stat st;
  if (::stat(link.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    ::close(ends[0]);
    ::close(ends[1]);
    GTEST_SKIP() << "no /proc/self/fd here";
  }
  std::string received;
  std::thread reader([&] { received = drain(ends[0]); });
  {
    support::ReplacementFile file(link);
    EXPECT_TRUE(file.ok());
    EXPECT_TRUE(file.in_place());
    if (file.ok()) write_through(file, "through the link");
    EXPECT_TRUE(file.commit());
  }
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(received, "through the link");
}

TEST_F(StandardOutput, ARegularFileAtItsStartOrFurtherOn) {
  const auto dir = fresh_dir("replace_stdout_file");
  const auto out = dir / "out";
  redirect(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  write_standard_output("first");
  // Now standard output stands after "first": what follows goes after it.
  write_standard_output(" second");
  // A file opened for appending gets the bytes at its end.
  redirect(::open(out.c_str(), O_WRONLY | O_APPEND));
  write_standard_output(" third");
  EXPECT_EQ(read_all(out), "first second third");
  EXPECT_EQ(entries_in(dir), 1u);
}

// Character devices made here, when the host lets this test make them: a
// node that takes every byte and one that is always full.
class DeviceNodes : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("replace_devices");
    if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    if (::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod((dir_ / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
      GTEST_SKIP() << "mknod refused: " << std::strerror(errno);
    const int probe = ::open((dir_ / "full").c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here: " << std::strerror(errno);
    ::close(probe);
  }
  bool is_char_device(const char *name) {
    struct stat st;
    return ::stat((dir_ / name).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  }
  std::filesystem::path dir_;
};

TEST_F(DeviceNodes, AreWrittenInPlaceNeverReplaced) {
  {
    support::ReplacementFile file((dir_ / "null").string());
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file.in_place());
    write_through(file, "gone");
    EXPECT_TRUE(file.commit());
  }
  {
    // The writer sees the full device refuse its bytes.
    support::ReplacementFile file((dir_ / "full").string());
    ASSERT_TRUE(file.ok());
    const int fd = file.release_descriptor();
    errno = 0;
    EXPECT_EQ(::write(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  EXPECT_TRUE(is_char_device("null"));
  EXPECT_TRUE(is_char_device("full"));
  EXPECT_EQ(entries_in(dir_), 2u);
}

TEST_F(DeviceNodes, AFailedCopyFromTheSpoolFailsTheCommit) {
  // Standard output on the full device, opened for appending, is spooled;
  // copying the spool out meets the full device.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  const int full = ::open((dir_ / "full").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(full, 0);
  ::dup2(full, STDOUT_FILENO);
  ::close(full);
  bool committed = true;
  int error = 0;
  {
    support::ReplacementFile file{std::string(support::standard_output_name)};
    if (file.ok()) {
      const int fd = file.release_descriptor();
      if (::write(fd, "bytes", 5) == 5 && ::close(fd) == 0) {
        committed = file.commit();
        error = errno;
      }
    }
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_FALSE(committed);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_TRUE(is_char_device("full"));
}

// A write that fails (here past the host's file-size limit) leaves the
// target as it was and no temporary file behind.
TEST(ReplacementFile, AFailedWriteLeavesTheTarget) {
  const auto dir = fresh_dir("replace_too_big");
  const auto target = dir / "out.bin";
  std::ofstream(target) << "old";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    bool wrote = true;
    {
      // Abandoned after the failed write, as the programs do.
      support::ReplacementFile file(target.string());
      const int fd = file.release_descriptor();
      wrote = ::write(fd, "too long", 8) == 8;
      ::close(fd);
    }
    ::_exit(wrote ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write past the limit succeeded";
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(entries_in(dir), 1u);
}

}  // namespace
