// Unix ar archives.  Placeholders: until the archive reader is in, no file
// is recognised as an archive and the archive operations refuse.
#include "veld/archive.h"

const veld_target *veld_generic_archive_p(veld *) {
  veld_set_error(veld_error_wrong_format);
  return nullptr;
}

bool _veld_generic_mkarchive(veld *) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}

bool _veld_write_archive_contents(veld *) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}

// Nothing is attached to a descriptor by the archive code yet.
bool _veld_archive_close_and_cleanup(veld *) { return true; }

bool veld_slurp_armap(veld *) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}

bool _veld_slurp_extended_name_table(veld *) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}

void *_veld_generic_read_ar_hdr(veld *) {
  veld_set_error(veld_error_invalid_operation);
  return nullptr;
}

veld *veld_generic_openr_next_archived_file(veld *, veld *) {
  veld_set_error(veld_error_invalid_operation);
  return nullptr;
}

veld *_veld_generic_get_elt_at_index(veld *, veld_size) {
  veld_set_error(veld_error_invalid_operation);
  return nullptr;
}

int veld_generic_stat_arch_elt(veld *, struct stat *) {
  veld_set_error(veld_error_invalid_operation);
  return -1;
}

bool _veld_archive_coff_construct_extended_name_table(veld *, char **,
                                                      veld_size *,
                                                      const char **) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}

void veld_dont_truncate_arname(veld *, const char *, char *) {}

bool coff_write_armap(veld *, unsigned int, veld_armap_entry *, unsigned int,
                      int) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}

bool _veld_generic_write_ar_hdr(veld *, veld *) {
  veld_set_error(veld_error_invalid_operation);
  return false;
}
