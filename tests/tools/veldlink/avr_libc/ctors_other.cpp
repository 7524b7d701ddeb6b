/*
 * Defines other_count as next_count() plus twice(0), both declared in ctors.h.
 */
#include "ctors.h"

int other_count() { return next_count() + twice(0); }
