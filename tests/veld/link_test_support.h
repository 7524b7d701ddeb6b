// What the link-time tests add to the object builder: test names from
// their cases.
#ifndef TESTS_VELD_LINK_TEST_SUPPORT_H
#define TESTS_VELD_LINK_TEST_SUPPORT_H

#include <cctype>
#include <string>

#include "tests/veld/avr_object_builder.h"

namespace link_test {

// A test name from a case's text: letters and digits, the rest '_'.
struct case_name {
  template <class Info>
  std::string operator()(const Info &info) const {
    std::string name = info.param.name;
    for (char &ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  }
};

}  // namespace link_test

#endif
