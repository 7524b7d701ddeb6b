// The process's working directory, read once.
#ifndef SUPPORT_GETPWD_H
#define SUPPORT_GETPWD_H

// The working directory as the host gives it, read on first use and kept
// for the life of the process (the text is never freed).  Null when the
// host cannot say (the directory was removed, or is unreadable); a later
// call asks again.  Running out of memory ends the program through the
// checked allocator.
const char *getpwd();

#endif
