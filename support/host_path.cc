/*
 * Turns a file name into an absolute one by text alone, without touching the file. A relative name
 * is first given the components of the current directory, then the name's own components are
 * pushed onto the same list, '/' and '\' both splitting. "." is dropped and ".." removes the last
 * component. The list is joined with '/'. The components are views into `cwd` and `name`, so both
 * must stay alive until the join is done.
 */
#include "support/host_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

bool current_directory(std::string &out) {
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      out = buffer.data();
      return true;
    }
    // The buffer doubles from 256 bytes. After it has grown past 1 MiB (the last size tried is 2
    // MiB), or on any error other than ERANGE, the call fails.
    if (errno != ERANGE || buffer.size() > (1u << 20))
      return false;
    buffer.resize(buffer.size() * 2);
  }
}

// Appends the components of `path` to `components`, resolving "." and "..".
void push_components(std::string_view path, std::vector<std::string_view> &components) {
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i]))
      ++i;
    size_t end = i;
    while (end < path.size() && !is_separator(path[end]))
      ++end;
    std::string_view component = path.substr(i, end - i);
    if (component == "..") {
      // A ".." with nothing left to remove is ignored, so "/../a" gives "/a".
      if (!components.empty())
        components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    i = end;
  }
}

}  // namespace

uint32_t host_full_path_name(const char *name, char *buffer, uint32_t buffer_size) {
  const std::string_view path(name);
  if (path.empty())
    return 0;

  std::string cwd;
  std::vector<std::string_view> components;
  if (!is_separator(path.front())) {
    if (!current_directory(cwd))
      return 0;
    push_components(cwd, components);
  }
  push_components(path, components);

  std::string full;
  for (std::string_view component : components) {
    full += '/';
    full += component;
  }
  // A trailing separator in the input is kept: "a/b/" with working directory "/x" gives "/x/a/b/".
  // An empty list, as from "/..", gives "/".
  if (full.empty() || is_separator(path.back()))
    full += '/';

  // The size needed counts the NUL, so any return of buffer_size or more means the buffer was too
  // small. For "/x/a" with buffer_size 4, the result is 5 and nothing is written.
  if (full.size() + 1 > buffer_size)
    return static_cast<uint32_t>(full.size() + 1);
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  return static_cast<uint32_t>(full.size());
}

uint32_t host_lower_case(char *text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z')
      text[i] = static_cast<char>(text[i] - 'A' + 'a');
  return length;
}
