// The library's texts go through its message catalogue (domain "veld"): with
// a catalogue for the language asked for, an error text comes out
// translated; without one it stays as written.
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "veld/veld.h"

// The C library's count of catalogue changes: raising it drops its cache of
// earlier lookups, as a program that switches language at run time must.
extern "C" int _nl_msg_cat_cntr;

namespace {

void use_language(const char *language) {
  if (language != nullptr)
    ::setenv("LANGUAGE", language, 1);
  else
    ::unsetenv("LANGUAGE");
  ++_nl_msg_cat_cntr;
}

// Compiles a one-entry catalogue of domain "veld" for `language` under
// `root` with msgfmt.
bool write_catalogue(const std::filesystem::path &root, const std::string &language,
                     const std::string &msgid, const std::string &msgstr) {
  const std::filesystem::path folder = root / language / "LC_MESSAGES";
  std::filesystem::create_directories(folder);
  const std::filesystem::path po = root / (language + ".po");
  std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                    << "msgid \"" << msgid << "\"\nmsgstr \"" << msgstr << "\"\n";
  const std::string command =
      "msgfmt -o '" + (folder / "veld.mo").string() + "' '" + po.string() + "'";
  return std::system(command.c_str()) == 0;
}

TEST(MessageCatalogue, ErrorTextsAreLookedUpInTheVeldDomain) {
  const std::filesystem::path root =
      std::filesystem::path(testing::TempDir()) / "veld_catalogue";
  std::filesystem::remove_all(root);
  ASSERT_TRUE(write_catalogue(root, "eo", "File truncated", "Dosiero trancita"));

  // The program's own binding wins over the library's default folder.
  ASSERT_NE(bindtextdomain("veld", root.c_str()), nullptr);
  ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
  use_language("eo");
  EXPECT_STREQ(veld_errmsg(veld_error_file_truncated), "Dosiero trancita");
  // A text the catalogue lacks, and a language without a catalogue.
  EXPECT_STREQ(veld_errmsg(veld_error_bad_value), "Bad value");
  use_language("fr");
  EXPECT_STREQ(veld_errmsg(veld_error_file_truncated), "File truncated");

  use_language(nullptr);
  std::setlocale(LC_MESSAGES, "C");
  EXPECT_STREQ(veld_errmsg(veld_error_file_truncated), "File truncated");
}

}  // namespace
