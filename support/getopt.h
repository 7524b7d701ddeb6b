// Command-line option parser with short options, long options and their
// unambiguous abbreviations, and the two argument orderings.
#ifndef SUPPORT_GETOPT_H
#define SUPPORT_GETOPT_H

// Kept in a namespace of its own so that the C library's parser of the same
// name is never interposed.
namespace support {

// A long option; a table of them ends with an entry whose name is null.
struct option {
  const char *name;
  int has_arg;  // no_argument or required_argument
  int *flag;    // when set, the value is stored here and 0 returned
  int val;
};

inline constexpr int no_argument = 0;
inline constexpr int required_argument = 1;

// Parser state, kept between calls.
extern int optind;
extern char *optarg;
extern int optopt;

// Returns the next option's character or value, '?' after an error (its
// message already printed on standard error), or -1 when no options remain.
// May reorder argv so that non-options follow the options.
int getopt_long(int argc, char *const *argv, const char *optstring,
                const option *longopts, int *longindex);

// Forgets all parser state, as if no call had been made.
void getopt_reset();

}  // namespace support

#endif
