// The tool set's name and version, and the version output all of its
// programs share.
#ifndef SUPPORT_VERSION_H
#define SUPPORT_VERSION_H

namespace support {

// The name of the tool set ("Kelp") and its release ("1.0.0"), both as the
// build declares them.
extern const char toolset_name[];
extern const char toolset_version[];

// Prints the version output of `program` on standard output: the line
// "<tool set> <program> <version>", then the copyright line and the licence
// notice, each looked up in the program's message catalog.
void print_version(const char *program);

}  // namespace support

#endif
