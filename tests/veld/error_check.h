// Checks of the error code an operation leaves.  The code is process-wide
// and no successful call clears it, so a check of it means something only
// when the code was cleared right before the operation under test.
#ifndef TESTS_VELD_ERROR_CHECK_H
#define TESTS_VELD_ERROR_CHECK_H

#include <gtest/gtest.h>

#include "veld/veld.h"

// Clears the error code, runs `statement` (usually a check of the
// operation's result) and expects it to leave exactly `code`.
#define EXPECT_LEAVES_ERROR(code, statement)                          \
  do {                                                                \
    veld_set_error(veld_error_none);                                  \
    statement;                                                        \
    EXPECT_EQ(veld_get_error(), (code)) << "after: " #statement;      \
  } while (false)

#endif
