// A program outside the tree that uses the installed libraries: it
// demangles its first argument and tells the format of the file named by its
// second, then of an empty archive held in memory, and links nothing.
#include <demangle/demangle.h>
#include <link/link.h>
#include <veld/veld.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  char *text = cplus_demangle(argv[1], DEM_PARAMS | DEM_ANSI);
  std::printf("%s\n", text != nullptr ? text : "(not demangled)");
  std::free(text);

  veld *file = veld_openr(argv[2], nullptr);
  if (file == nullptr || !veld_check_format(file, veld_object)) {
    std::printf("%s\n", veld_errmsg(veld_get_error()));
    return 1;
  }
  std::printf("%s\n", file->target->name);
  veld_close(file);

  static const char empty_archive[] = "!<arch>\n";
  veld *image = veld_openr_memory("empty.a", nullptr, empty_archive, 8);
  const bool is_archive = image != nullptr && veld_check_format(image, veld_archive);
  std::printf("%s\n", is_archive ? "archive in memory" : "not an archive");
  if (image != nullptr) veld_close(image);

  const veldlink::link_result linked = veldlink::link(veldlink::options{});
  std::printf("link: %s\n", linked.diagnostics.empty() ? "(nothing said)"
                                                        : linked.diagnostics[0].text.c_str());
  return 0;
}
