/*
 * Parses argv one option per call, keeping its place between calls in optind and in nextchar,
 * which points at the next letter inside the current element. At the start of each element
 * getopt_long skips non-options (or, under POSIXLY_CORRECT, stops at the first one) and then
 * passes the element to long_option or short_option. In the default permuting order, skipped
 * non-options form the block [first_nonopt, last_nonopt), which exchange rotates behind the
 * options, so when -1 is returned optind indexes the first of them. getopt_reset, or setting
 * optind to 0, makes the next call initialize again.
 */
#include "support/getopt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace support {

int optind = 1;
char *optarg = nullptr;
int optopt = '?';

namespace {

enum class Ordering { permute, require_order };

// Null or empty means the next call starts a new element.
char *nextchar = nullptr;
int first_nonopt = 0;
int last_nonopt = 0;
Ordering ordering = Ordering::permute;
const char *posixly_correct = nullptr;
int getopt_initialized = 0;

// "-" alone counts as a non-option, as does any element not starting with '-'.
bool is_nonoption(const char *arg) {
  return arg[0] != '-' || arg[1] == '\0';
}

// Swaps the block of skipped non-options [first_nonopt, last_nonopt) with
// the options that followed it [last_nonopt, optind), in place.
void exchange(char **argv) {
  // Example: {prog, a, b, -x, -y} with bottom 1, middle 3 and top 5 has two equal blocks, so one
  // pass of the else branch gives {prog, -x, -y, a, b}.
  int bottom = first_nonopt;
  int middle = last_nonopt;
  int top = optind;
  while (top > middle && middle > bottom) {
    if (top - middle > middle - bottom) {
      // The bottom block is shorter: swap it with the top of the upper one.
      int len = middle - bottom;
      for (int i = 0; i < len; i++)
        std::swap(argv[bottom + i], argv[top - len + i]);
      top -= len;
    } else {
      // The upper block is shorter: swap it with the bottom of the lower one.
      int len = top - middle;
      for (int i = 0; i < len; i++)
        std::swap(argv[bottom + i], argv[middle + i]);
      bottom += len;
    }
  }
  // The non-options moved up by the length of the option block and now end at optind.
  first_nonopt += optind - last_nonopt;
  last_nonopt = optind;
}

void initialize() {
  if (optind == 0)
    optind = 1;
  first_nonopt = last_nonopt = optind;
  nextchar = nullptr;
  // Read only here, so a change to the environment takes effect only after getopt_reset.
  posixly_correct = std::getenv("POSIXLY_CORRECT");
  ordering = posixly_correct ? Ordering::require_order : Ordering::permute;
  getopt_initialized = 1;
}

// Either moves the pending non-options behind the options just seen, or
// starts a new block of non-options at optind.
void settle_nonoptions(char **argv) {
  if (first_nonopt != last_nonopt && last_nonopt != optind)
    exchange(argv);
  else if (last_nonopt != optind)
    first_nonopt = optind;
}

char *end_of(char *text) { return text + std::strlen(text); }

int long_option(int argc, char **argv, const option *longopts,
                int *longindex) {
  char *name_end = nextchar;
  while (*name_end && *name_end != '=')
    ++name_end;
  const std::string_view typed(nextchar, name_end - nextchar);

  const option *found = nullptr;
  int found_index = -1;
  bool ambiguous = false;
  bool exact = false;
  for (int index = 0; longopts[index].name != nullptr; ++index) {
    std::string_view candidate = longopts[index].name;
    // Abbreviations count: with entries "verbose" and "version", "verb" finds one, while "ver"
    // matches both and is ambiguous unless some entry is exactly "ver".
    if (!candidate.starts_with(typed))
      continue;
    if (candidate.size() == typed.size()) {
      found = &longopts[index];
      found_index = index;
      exact = true;
      break;
    }
    if (found == nullptr) {
      found = &longopts[index];
      found_index = index;
    } else {
      ambiguous = true;
    }
  }

  if (ambiguous && !exact) {
    std::fprintf(stderr, "%s: option `%s' is ambiguous\n", argv[0],
                 argv[optind]);
    nextchar = end_of(nextchar);
    optind++;
    optopt = 0;
    return '?';
  }

  if (found == nullptr) {
    std::fprintf(stderr, "%s: unrecognized option `--%s'\n", argv[0],
                 nextchar);
    nextchar = const_cast<char *>("");
    optind++;
    optopt = 0;
    return '?';
  }

  // Consumes the option's own element, so a separate argument is now at optind.
  optind++;
  if (*name_end == '=') {
    if (found->has_arg) {
      optarg = name_end + 1;
    } else {
      std::fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n",
                   argv[0], found->name);
      nextchar = end_of(nextchar);
      optopt = found->val;
      return '?';
    }
  } else if (found->has_arg == required_argument) {
    if (optind < argc) {
      optarg = argv[optind++];
    } else {
      // optind has already advanced, so argv[optind - 1] is the option itself.
      std::fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0],
                   argv[optind - 1]);
      nextchar = end_of(nextchar);
      optopt = found->val;
      return '?';
    }
  }
  nextchar = end_of(nextchar);
  if (longindex != nullptr)
    *longindex = found_index;
  if (found->flag != nullptr) {
    *found->flag = found->val;
    return 0;
  }
  return found->val;
}

int short_option(int argc, char **argv, const char *optstring) {
  const char c = *nextchar++;
  // strchr also finds the terminator when c is '\0', hence the extra checks below; ':' only marks
  // arguments in optstring.
  const char *declared = std::strchr(optstring, c);
  if (*nextchar == '\0')
    ++optind;

  if (declared == nullptr || c == ':' || c == '\0') {
    std::fprintf(stderr,
                 posixly_correct ? "%s: illegal option -- %c\n"
                                 : "%s: invalid option -- %c\n",
                 argv[0], c);
    optopt = c;
    return '?';
  }
  if (declared[1] == ':') {
    // "-ofile": the rest of the element is the argument. optind has not advanced yet because
    // letters remained.
    if (*nextchar != '\0') {
      optarg = nextchar;
      optind++;
    } else if (optind == argc) {
      std::fprintf(stderr, "%s: option requires an argument -- %c\n",
                   argv[0], c);
      optopt = c;
      nextchar = nullptr;
      return '?';
    } else {
      // "-o file": the next element is taken whole, even if it starts with '-'.
      optarg = argv[optind++];
    }
    nextchar = nullptr;
  }
  return c;
}

}  // namespace

void getopt_reset() {
  optind = 1;
  optarg = nullptr;
  optopt = '?';
  nextchar = nullptr;
  // With this cleared, the next call reads POSIXLY_CORRECT again and restarts the non-option
  // bookkeeping.
  getopt_initialized = 0;
}

int getopt_long(int argc, char *const *argv_in, const char *optstring,
                const option *longopts, int *longindex) {
  // The vector may be reordered, as the caller is told.
  char **argv = const_cast<char **>(argv_in);
  optarg = nullptr;
  if (optind == 0 || !getopt_initialized)
    initialize();

  if (nextchar == nullptr || *nextchar == '\0') {
    // The caller may have lowered optind, so the block is clamped to it.
    if (last_nonopt > optind)
      last_nonopt = optind;
    if (first_nonopt > optind)
      first_nonopt = optind;

    if (ordering == Ordering::permute) {
      settle_nonoptions(argv);
      while (optind < argc && is_nonoption(argv[optind]))
        optind++;
      last_nonopt = optind;
    }

    // "--" ends option parsing: it is consumed, and everything after it joins the non-options.
    if (optind != argc && std::strcmp(argv[optind], "--") == 0) {
      optind++;
      settle_nonoptions(argv);
      last_nonopt = argc;
      optind = argc;
    }

    if (optind == argc) {
      if (first_nonopt != last_nonopt)
        optind = first_nonopt;
      return -1;
    }

    // Reached only in require_order: the first non-option stops parsing with optind at it.
    if (is_nonoption(argv[optind]))
      return -1;

    nextchar = argv[optind] + 1;
    // With long options, "--name" skips both dashes; without them, "--x" is read as the short
    // letters '-' and 'x'.
    if (longopts != nullptr && argv[optind][1] == '-')
      ++nextchar;
  }

  if (longopts != nullptr && argv[optind][1] == '-' &&
      nextchar > argv[optind] + 1)
    return long_option(argc, argv, longopts, longindex);
  return short_option(argc, argv, optstring);
}

}  // namespace support
