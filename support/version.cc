/*
 * Defines the tool set's name and version from build macros and prints the version output that
 * every program shares.
 */
#include "support/version.h"

#include <libintl.h>

#include <cstdio>

namespace support {

const char toolset_name[] = TOOLSET_NAME;
const char toolset_version[] = TOOLSET_VERSION;

void print_version(const char *program) {
  // The identifying line is printed untranslated, and only the fixed notices below go through
  // gettext.
  std::printf("%s %s %s\n", toolset_name, program, toolset_version);
  std::printf("%s", gettext("Copyright 2026 The Kelp developers\n"));
  std::printf("%s",
              gettext("This program is free software; you may redistribute "
                      "it under the terms of\nits licence.  This program "
                      "has absolutely no warranty.\n"));
}

}  // namespace support
