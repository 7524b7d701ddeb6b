#include "support/argv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "support/xmalloc.h"

namespace {

// Locale-independent white space: space, tab, newline, vertical tab, form
// feed and carriage return.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool only_space(const char *text) {
  for (; *text; ++text)
    if (!is_space(*text))
      return false;
  return true;
}

size_t count_words(char *const *vector) {
  size_t count = 0;
  while (vector[count] != nullptr)
    ++count;
  return count;
}

struct CFileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, CFileCloser>;

// Reads a response file whole; null when it cannot be opened, sized or read.
char *read_response_file(const char *name) {
  FileHandle file(std::fopen(name, "r"));
  if (!file)
    return nullptr;
  // Only a regular file has a size to go by: a directory "seeks" to a
  // nonsense end position that would be taken as its size.
  struct stat status;
  if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode))
    return nullptr;
  if (std::fseek(file.get(), 0, SEEK_END) == -1)
    return nullptr;
  long size = std::ftell(file.get());
  if (size == -1)
    return nullptr;
  if (std::fseek(file.get(), 0, SEEK_SET) == -1)
    return nullptr;
  char *buffer = static_cast<char *>(xmalloc(static_cast<size_t>(size) + 1));
  size_t got = std::fread(buffer, 1, static_cast<size_t>(size), file.get());
  if (got != static_cast<size_t>(size) && std::ferror(file.get())) {
    std::free(buffer);
    return nullptr;
  }
  buffer[got] = '\0';
  return buffer;
}

// The expanded vector, kept reachable for the life of the program.
char **expanded_vector = nullptr;

}  // namespace

char **buildargv(const char *text) {
  if (text == nullptr)
    return nullptr;
  size_t capacity = 8;
  size_t count = 0;
  char **vector = static_cast<char **>(xmalloc(capacity * sizeof(char *)));
  vector[0] = nullptr;
  std::unique_ptr<char[], decltype(&std::free)> scratch(
      static_cast<char *>(xmalloc(std::strlen(text) + 1)), &std::free);

  while (is_space(*text))
    ++text;
  while (*text != '\0') {
    bool backslash = false;
    bool single_quote = false;
    bool double_quote = false;
    char *out = scratch.get();
    for (; *text != '\0'; ++text) {
      const char c = *text;
      if (is_space(c) && !single_quote && !double_quote && !backslash)
        break;
      if (backslash) {
        backslash = false;
        *out++ = c;
      } else if (c == '\\') {
        backslash = true;
      } else if (single_quote) {
        if (c == '\'')
          single_quote = false;
        else
          *out++ = c;
      } else if (double_quote) {
        if (c == '"')
          double_quote = false;
        else
          *out++ = c;
      } else if (c == '\'') {
        single_quote = true;
      } else if (c == '"') {
        double_quote = true;
      } else {
        *out++ = c;
      }
    }
    *out = '\0';
    if (count + 1 >= capacity) {
      capacity *= 2;
      vector = static_cast<char **>(
          xrealloc(vector, capacity * sizeof(char *)));
    }
    vector[count++] = xstrdup(scratch.get());
    vector[count] = nullptr;
    while (is_space(*text))
      ++text;
  }
  return vector;
}

char **dupargv(char *const *vector) {
  if (vector == nullptr)
    return nullptr;
  size_t count = count_words(vector);
  char **copy = static_cast<char **>(xmalloc((count + 1) * sizeof(char *)));
  for (size_t i = 0; i < count; ++i)
    copy[i] = xstrdup(vector[i]);
  copy[count] = nullptr;
  return copy;
}

void freeargv(char **vector) {
  if (vector == nullptr)
    return;
  for (char **word = vector; *word != nullptr; ++word)
    std::free(*word);
  std::free(vector);
}

void expandargv(int *argcp, char ***argvp) {
  int remaining_files = 2000;
  for (int index = 1; index < *argcp;) {
    const char *arg = (*argvp)[index];
    if (arg[0] != '@') {
      ++index;
      continue;
    }
    if (--remaining_files == 0) {
      std::fprintf(stderr, "%s: error: too many @-files encountered\n",
                   (*argvp)[0]);
      xexit(1);
    }
    char *text = read_response_file(arg + 1);
    if (text == nullptr) {
      ++index;
      continue;
    }
    char **words = only_space(text) ? nullptr : buildargv(text);
    std::free(text);
    const int word_count = words ? static_cast<int>(count_words(words)) : 0;

    // The first expansion copies the caller's vector; later ones reuse our
    // own copy.  The @ argument itself is dropped in our copy.
    char **vector = *argvp;
    if (vector != expanded_vector) {
      vector = dupargv(vector);
      expanded_vector = vector;
    }
    std::free(vector[index]);
    const int old_count = *argcp;
    vector = static_cast<char **>(
        xrealloc(vector, (static_cast<size_t>(old_count) + word_count + 1) *
                             sizeof(char *)));
    // Move the arguments after the @ argument, with the terminating null,
    // up behind the room for the words.
    std::memmove(&vector[index + word_count], &vector[index + 1],
                 static_cast<size_t>(old_count - index) * sizeof(char *));
    for (int i = 0; i < word_count; ++i)
      vector[index + i] = words[i];
    std::free(words);
    expanded_vector = vector;
    *argvp = vector;
    *argcp = old_count + word_count - 1;
    // Scan again from the same index: words from the file are expanded too.
  }
}
