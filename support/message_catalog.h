// Where the programs and the library find their message catalogues.
#ifndef SUPPORT_MESSAGE_CATALOG_H
#define SUPPORT_MESSAGE_CATALOG_H

// The folder of the installed catalogues (<dir>/<lang>/LC_MESSAGES/<domain>.mo):
// the share/locale folder beside the running program's bin folder when there
// is one, so an installed tree works wherever it is unpacked; otherwise the
// folder chosen when the tool set was built.
const char *message_catalog_dir();

// Binds `domain` to message_catalog_dir(), unless the program has already
// bound it elsewhere.  Returns the domain's folder.
const char *bind_message_catalog(const char *domain);

#endif
