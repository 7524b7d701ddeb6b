// Internal interface of the archive code: the operations that fill the
// archive slots of the target vectors.
#ifndef VELD_ARCHIVE_H
#define VELD_ARCHIVE_H

#include <sys/stat.h>

#include "veld/veld.h"

const veld_target *veld_generic_archive_p(veld *abfd);
bool _veld_generic_mkarchive(veld *abfd);
bool _veld_write_archive_contents(veld *abfd);
bool _veld_archive_close_and_cleanup(veld *abfd);

bool veld_slurp_armap(veld *abfd);
bool _veld_slurp_extended_name_table(veld *abfd);
void *_veld_generic_read_ar_hdr(veld *abfd);
veld *veld_generic_openr_next_archived_file(veld *archive, veld *previous);
veld *_veld_generic_get_elt_at_index(veld *archive, veld_size index);
int veld_generic_stat_arch_elt(veld *member, struct stat *sb);

// Writing.
bool _veld_archive_coff_construct_extended_name_table(veld *abfd,
                                                      char **tabloc,
                                                      veld_size *tablen,
                                                      const char **name);
void veld_dont_truncate_arname(veld *abfd, const char *pathname, char *arhdr);
bool coff_write_armap(veld *arch, unsigned int elength, veld_armap_entry *map,
                      unsigned int map_count, int stridx);
bool _veld_generic_write_ar_hdr(veld *archive, veld *abfd);

#endif
