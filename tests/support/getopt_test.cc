/*
 * Tests support::getopt_long, which keeps its state in globals (optind, optarg, optopt) and is
 * reset with getopt_reset before each run. Parse copies the arguments into owned strings and
 * builds a null-terminated argv over them. It runs the parser to -1 while recording each returned
 * character, each optarg and everything written to stderr. The tests then look at the returned
 * characters, the argument order the parser left in argv, optind and the messages.
 */
#include "support/getopt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The long table ends with an all-null entry. In the short string "_hinps:tv", only 's' takes an
// argument, and 't' and 'v' have no long names.
const support::option kLongOptions[] = {
    {"strip-underscore", support::no_argument, nullptr, '_'},
    {"format", support::required_argument, nullptr, 's'},
    {"help", support::no_argument, nullptr, 'h'},
    {"no-params", support::no_argument, nullptr, 'p'},
    {"no-strip-underscores", support::no_argument, nullptr, 'n'},
    {"no-verbose", support::no_argument, nullptr, 'i'},
    {nullptr, 0, nullptr, 0},
};

// Runs the parser over a copy of args and records what it returns.
struct Parse {
  std::vector<std::string> storage;
  // Pointers into storage. The parser reorders these pointers, not the strings, and the trailing
  // nullptr matches a main-style argv.
  std::vector<char *> argv;
  std::string returned;  // option characters, '?' for errors
  std::vector<std::string> optargs;

  explicit Parse(std::vector<std::string> args) : storage(std::move(args)) {
    for (std::string &arg : storage)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The reset is needed because the parser's state is global and carries over from the previous
    // Parse.
    support::getopt_reset();
    testing::internal::CaptureStderr();
    int c;
    while ((c = support::getopt_long(static_cast<int>(storage.size()),
                                     argv.data(), "_hinps:tv", kLongOptions,
                                     nullptr)) != -1) {
      returned += static_cast<char>(c);
      if (support::optarg)
        optargs.emplace_back(support::optarg);
    }
    errors = testing::internal::GetCapturedStderr();
  }

  std::vector<std::string> vector() const {
    std::vector<std::string> out;
    // The bound stops before the trailing nullptr.
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      out.emplace_back(argv[i]);
    return out;
  }

  std::string errors;
};

TEST(GetoptLong, PermutesNamesBehindOptions) {
  unsetenv("POSIXLY_CORRECT");
  // "--" ends option parsing, so "-t" after it is an operand. Options move in front of the
  // operands, the "--" moves with them, and optind 3 points at "a".
  Parse parse({"prog", "a", "-p", "b", "--", "-t", "c"});
  EXPECT_EQ(parse.returned, "p");
  EXPECT_EQ(parse.vector(),
            (std::vector<std::string>{"prog", "-p", "--", "a", "b", "-t", "c"}));
  EXPECT_EQ(support::optind, 3);
}

TEST(GetoptLong, LongBlocksKeepTheirOrder) {
  unsetenv("POSIXLY_CORRECT");
  // Non-options before and between options keep their relative order once moved: n1 to n3, then
  // n4, then n5. optind 4 is the first name after the three options.
  Parse parse({"prog", "n1", "n2", "n3", "-p", "-t", "n4", "-i", "n5"});
  EXPECT_EQ(parse.returned, "pti");
  EXPECT_EQ(parse.vector(), (std::vector<std::string>{
                                "prog", "-p", "-t", "-i", "n1", "n2", "n3",
                                "n4", "n5"}));
  EXPECT_EQ(support::optind, 4);
}

TEST(GetoptLong, RequireOrderUnderPosixlyCorrect) {
  // With POSIXLY_CORRECT set, parsing stops at the first non-option "a", so "-p" is never seen and
  // argv is left as given. The variable is unset at once so that later tests permute again.
  setenv("POSIXLY_CORRECT", "", 1);
  Parse parse({"prog", "-t", "a", "-p"});
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(parse.returned, "t");
  EXPECT_EQ(support::optind, 2);
  EXPECT_EQ(parse.vector(),
            (std::vector<std::string>{"prog", "-t", "a", "-p"}));
}

TEST(GetoptLong, ArgumentsAttachedOrSeparate) {
  unsetenv("POSIXLY_CORRECT");
  // Each form delivers "java" as optarg. "--fo" is a unique prefix of "--format", and in "-ps" the
  // 'p' is returned first, after which 's' takes the next argument.
  const std::vector<std::vector<std::string>> forms = {
      {"prog", "-sjava"},          {"prog", "-s", "java"},
      {"prog", "--format=java"},   {"prog", "--format", "java"},
      {"prog", "--fo=java"},       {"prog", "-ps", "java"},
  };
  for (const auto &form : forms) {
    Parse parse(form);
    ASSERT_EQ(parse.optargs, std::vector<std::string>{"java"}) << form[1];
    EXPECT_EQ(parse.returned.back(), 's');
    EXPECT_EQ(support::optind, static_cast<int>(form.size()));
  }
}

TEST(GetoptLong, AbbreviationsAndAmbiguity) {
  unsetenv("POSIXLY_CORRECT");
  // Abbreviations resolve when unique: "--no-strip-underscore" is a prefix of
  // "no-strip-underscores" only. "--no" prefixes three entries, so it is reported as ambiguous,
  // with '?' and optopt 0.
  EXPECT_EQ(Parse({"prog", "--no-p"}).returned, "p");
  EXPECT_EQ(Parse({"prog", "--no-strip-underscore"}).returned, "n");
  EXPECT_EQ(Parse({"prog", "--no-v"}).returned, "i");
  Parse ambiguous({"prog", "--no"});
  EXPECT_EQ(ambiguous.returned, "?");
  EXPECT_EQ(support::optopt, 0);
  EXPECT_EQ(ambiguous.errors, "prog: option `--no' is ambiguous\n");
}

TEST(GetoptLong, ParsingContinuesAfterAnError) {
  unsetenv("POSIXLY_CORRECT");
  Parse parse({"prog", "-x", "--bogus", "-p"});
  // Each unknown option returns '?' and writes a message, and the following "-p" is still parsed.
  EXPECT_EQ(parse.returned, "??p");
  EXPECT_EQ(parse.errors,
            "prog: invalid option -- x\nprog: unrecognized option `--bogus'\n");
}

}  // namespace
