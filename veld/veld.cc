// Descriptors, the error code with its texts, and the diagnostic printer.
#include <libintl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/asprintf.h"
#include "support/message_catalog.h"
#include "support/objalloc.h"
#include "veld/libveld.h"

// Post-incremented by _veld_new_veld, so the first descriptor gets id 0; as an unsigned 32-bit
// counter it wraps to 0 after the largest value.
uint32_t _veld_id_counter = 0;
// Written only by the three-argument veld_set_error when the code is veld_error_on_input, together
// with input_error; veld_errmsg reads both to build the "Error reading" text.
veld *input_veld = nullptr;
veld_error_type input_error = veld_error_none;
const char veld_version_string[] = "1.0 (avr)";
veld_error_handler_type _veld_error_handler = _veld_default_error_handler;

namespace {

// Reached only through veld_set_error and veld_get_error.
veld_error_type veld_error = veld_error_none;

// Indexed directly by the numeric value of a veld_error_type in veld_errmsg, so the texts must
// stay in the enum's order and end with the invalid-code text.
constexpr std::array<const char *, veld_error_invalid_error_code + 1>
    kErrorTexts = {
        veld_text_mark("No error"),
        veld_text_mark("System call error"),
        veld_text_mark("Invalid veld target"),
        veld_text_mark("File in wrong format"),
        veld_text_mark("Archive object file in wrong format"),
        veld_text_mark("Invalid operation"),
        veld_text_mark("Memory exhausted"),
        veld_text_mark("No symbols"),
        veld_text_mark("Archive has no index; run ranlib to add one"),
        veld_text_mark("No more archived files"),
        veld_text_mark("Malformed archive"),
        veld_text_mark("DSO missing from command line"),
        veld_text_mark("File format not recognized"),
        veld_text_mark("File format is ambiguous"),
        veld_text_mark("Section has no contents"),
        veld_text_mark("Nonrepresentable section on output"),
        veld_text_mark("Symbol needs debug section which does not exist"),
        veld_text_mark("Bad value"),
        veld_text_mark("File truncated"),
        veld_text_mark("File too big"),
        veld_text_mark("Error reading %s: %s"),
        veld_text_mark("#<Invalid error code>"),
};

// The last "Error reading" text handed out; kept so that it is released
// when the next one replaces it instead of leaking on every call.
char *last_input_message = nullptr;

}  // namespace

const char *veld_text(const char *msgid) {
  // The domain is bound on first use, unless the program bound it already.
  static const bool bound = bind_message_catalog("veld") != nullptr;
  (void)bound;
  // dgettext returns the translation from the "veld" domain, or msgid itself when none is found.
  return dgettext("veld", msgid);
}

// ---- descriptors ----

namespace {

// The pool and the section table of a descriptor.  On failure nothing is
// kept: a failed pool sets veld_error_no_memory, a failed table frees the
// pool.
bool make_descriptor_memory(veld *abfd) {
  abfd->pool = objalloc_create();
  if (abfd->pool == nullptr) {
    veld_set_error(veld_error_no_memory);
    return false;
  }
  // Only the pool is undone here; any error code comes from the table initialisation itself.
  if (!_veld_section_table_init(abfd)) {
    objalloc_free(abfd->pool);
    abfd->pool = nullptr;
    return false;
  }
  return true;
}

}  // namespace

veld *_veld_new_veld() {
  auto *nbfd = static_cast<veld *>(veld_zmalloc(sizeof(veld)));
  if (nbfd == nullptr) return nullptr;

  nbfd->id = _veld_id_counter++;
  nbfd->arch = &veld_default_arch_struct;
  nbfd->direction = veld_no_direction;
  nbfd->stream = nullptr;
  nbfd->position = 0;
  // On failure the half-built descriptor is freed too, so a caller only ever gets a complete
  // descriptor or nullptr.
  if (!make_descriptor_memory(nbfd)) {
    std::free(nbfd);
    return nullptr;
  }

  nbfd->section_first = nullptr;
  nbfd->section_last = nullptr;
  nbfd->section_count = 0;
  nbfd->format = veld_unknown;
  nbfd->parent_archive = nullptr;
  nbfd->origin = 0;
  nbfd->user_data = nullptr;
  nbfd->flags = VELD_NO_FLAGS;
  nbfd->opened_once = 0;
  nbfd->output_started = 0;
  nbfd->cacheable = 0;
  nbfd->mod_time_set = 0;
  return nbfd;
}

// A null pool means the memory was never made or was already released, and the section table lives
// only with the pool, so both are freed together or not at all.
void _veld_delete_veld(veld *abfd) {
  if (abfd->pool != nullptr) {
    veld_hash_table_free(&abfd->section_table);
    objalloc_free(abfd->pool);
  }
  std::free(abfd->member_data);
  std::free(abfd);
}

// Pointers into the pool are cleared so nothing dangles, and the null pool marks the released
// state. A second call finds no pool and does nothing, and the result is always true.
bool _veld_free_cached_info(veld *abfd) {
  if (abfd->pool != nullptr) {
    veld_hash_table_free(&abfd->section_table);
    objalloc_free(abfd->pool);
    abfd->section_first = nullptr;
    abfd->section_last = nullptr;
    abfd->out_symbols = nullptr;
    abfd->format_data = nullptr;
    abfd->user_data = nullptr;
    abfd->pool = nullptr;
  }
  return true;
}

// Any one failed condition is enough to refuse with veld_error_invalid_operation and leave the
// memory untouched.
bool veld_release_memory(veld *abfd) {
  // Only a file opened by name (or host descriptor) for reading keeps
  // nothing in its pool that reading it needs again.
  if (abfd->format != veld_unknown || abfd->direction != veld_read_direction ||
      abfd->stream_ops != &cache_iovec || abfd->parent_archive != nullptr ||
      abfd->section_count != 0) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  return _veld_free_cached_info(abfd);
}

// A present pool counts as success. A new pool and table are made only while the format is still
// unknown.
bool _veld_restore_memory(veld *abfd) {
  if (abfd->pool != nullptr) return true;
  if (abfd->format != veld_unknown) {
    veld_set_error(veld_error_invalid_operation);
    return false;
  }
  return make_descriptor_memory(abfd);
}

// ---- errors ----

void veld_set_error(veld_error_type error_tag) { veld_error = error_tag; }

void veld_set_error(veld_error_type error_tag, veld *input,
                    veld_error_type input_error_tag) {
  veld_error = error_tag;
  // For any other code the input arguments are ignored and the earlier input_veld and input_error
  // stay as they were.
  if (error_tag != veld_error_on_input) return;
  // An input error must be an ordinary code, not another input error.
  if (static_cast<unsigned>(input_error_tag) >=
      static_cast<unsigned>(veld_error_on_input))
    VELD_FAIL();
  input_veld = input;
  input_error = input_error_tag;
}

veld_error_type veld_get_error() { return veld_error; }

// The on_input branch recurses exactly once, because veld_set_error never stores
// veld_error_on_input as input_error.
const char *veld_errmsg(veld_error_type error_tag) {
  if (error_tag == veld_error_on_input) {
    const char *inner = veld_errmsg(input_error);
    if (input_veld == nullptr) return inner;
    const char *name = input_veld->filename ? input_veld->filename : "";
    char *text = nullptr;
    if (support::asprintf(&text, veld_text(kErrorTexts[veld_error_on_input]),
                          name, inner) < 0 ||
        text == nullptr)
      return inner;
    // The returned text is owned here and stays valid only until the next on_input message
    // replaces it.
    std::free(last_input_message);
    last_input_message = text;
    return text;
  }
  if (error_tag == veld_error_system_call) {
    // errno is read at call time, so this must run before anything else changes it. The fallback
    // buffer is static and is overwritten by the next unknown code.
    const int code = errno;
    const char *text = strerrordesc_np(code);
    if (text != nullptr) return text;
    static char undocumented[64];
    std::snprintf(undocumented, sizeof undocumented,
                  "undocumented error #%d", code);
    return undocumented;
  }
  // Any value above the last code is clamped to the "#<Invalid error code>" text, so the array is
  // never read out of range.
  auto index = static_cast<unsigned>(error_tag);
  if (index > veld_error_invalid_error_code) index = veld_error_invalid_error_code;
  return veld_text(kErrorTexts[index]);
}

// ---- diagnostics ----

std::string descriptor_text(const veld *abfd) {
  auto name = [](const veld *d) {
    return std::string(d->filename != nullptr ? d->filename : "(null)");
  };
  // Only one level of archive is shown: member "b.o" of archive "a.a" prints as "a.a(b.o)".
  if (abfd->parent_archive != nullptr)
    return name(abfd->parent_archive) + "(" + name(abfd) + ")";
  return name(abfd);
}

namespace {

// The budget for the rewritten format, including its terminator. The names inserted for %B and %A
// share whatever the format's own characters leave.
constexpr size_t kFormatBufferSize = 1000;

// Text of a %A directive: the section's name, with its group for a grouped
// ELF section.
std::string section_text(const veld_section *sec) {
  std::string text = sec->name != nullptr ? sec->name : "(null)";
  const veld *owner = sec->owner;
  // A group name is added only to ELF sections that are not group sections themselves, giving
  // "name[group]".
  if (owner != nullptr && owner->target != nullptr &&
      owner->target->flavour == veld_target_elf_flavour &&
      (sec->flags & VELD_SEC_GROUP) == 0) {
    if (const char *group = _veld_elf_section_group_name(sec))
      text += std::string("[") + group + "]";
  }
  return text;
}

// Appends `name` with every '%' doubled, cut at its end to fit in `room`;
// "**" when there is no room at all.
void insert_name(std::string &out, std::string_view name, size_t &room) {
  // The rewritten text is later used as a printf format, so a '%' in a name must be doubled or it
  // would be read as a directive.
  std::string doubled;
  for (char c : name) {
    if (c == '%') doubled += '%';
    doubled += c;
  }
  if (room == 0) {
    out += "**";
    return;
  }
  // Example with room 3: "50%" doubles to "50%%", is cut to "50%", and the odd trailing '%' is
  // dropped, giving "50" and leaving room 1.
  if (doubled.size() > room) {
    doubled.resize(room);
    // Never leave half of a doubled '%' at the cut.
    size_t percents = 0;
    for (size_t i = doubled.size(); i-- > 0 && doubled[i] == '%';) ++percents;
    if (percents % 2 != 0) doubled.pop_back();
  }
  room -= doubled.size();
  out += doubled;
}

}  // namespace

namespace {

void silent_error_handler(const char *, ...) {}

}  // namespace

veld_error_handler_type veld_set_error_handler(
    veld_error_handler_type handler) {
  const veld_error_handler_type previous = _veld_error_handler;
  // A null handler is swapped for a handler that does nothing, so callers that invoke the pointer
  // never call through null.
  _veld_error_handler = handler != nullptr ? handler : silent_error_handler;
  return previous;
}

veld_error_handler_type veld_get_error_handler() { return _veld_error_handler; }

void _veld_default_error_handler(const char *format, ...) {
  // Flushing stdout first makes earlier normal output appear before the diagnostic.
  std::fflush(stdout);
  std::fputs("VELD: ", stderr);

  const size_t length = std::strlen(format);
  // A format this long leaves no room for the rewrite, so the process exits with status 1 before
  // printing the message.
  if (length >= kFormatBufferSize) {
    std::fflush(stderr);
    _exit(1);
  }

  va_list ap;
  va_start(ap, format);
  std::string rewritten;
  rewritten.reserve(kFormatBufferSize);
  // One byte is kept for the terminator. For example, a format of 20 characters leaves 979 for
  // names.
  size_t room = kFormatBufferSize - 1 - length;
  for (size_t i = 0; i < length; ++i) {
    const char c = format[i];
    // A '%' that is the last character is copied unchanged.
    if (c != '%' || i + 1 >= length) {
      rewritten += c;
      continue;
    }
    const char directive = format[i + 1];
    if (directive == 'B') {
      // va_arg moves ap past the pointer, so the later vfprintf never sees this argument.
      const auto *abfd = va_arg(ap, const veld *);
      if (abfd == nullptr) VELD_FAIL();
      insert_name(rewritten, descriptor_text(abfd), room);
      ++i;
    } else if (directive == 'A') {
      const auto *sec = va_arg(ap, const veld_section *);
      if (sec == nullptr) VELD_FAIL();
      insert_name(rewritten, section_text(sec), room);
      ++i;
    } else {
      // Other directives are copied as a pair and skipped together, so "%%B" stays "%%B" and
      // prints "%B".
      rewritten += c;
      rewritten += directive;
      ++i;
    }
  }
  // The remaining arguments in ap are consumed here, against the rewritten format.
  std::vfprintf(stderr, rewritten.c_str(), ap);
  va_end(ap);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void veld_assert(const char *file, int line) {
  (*_veld_error_handler)(veld_text("VELD %s assertion fail %s:%d"),
                         veld_version_string, file, line);
}

void _veld_abort(const char *file, int line, const char *fn) {
  if (fn != nullptr)
    (*_veld_error_handler)(
        veld_text("VELD %s internal error, aborting at %s line %d in %s\n"),
        veld_version_string, file, line, fn);
  else
    (*_veld_error_handler)(
        veld_text("VELD %s internal error, aborting at %s line %d\n"),
        veld_version_string, file, line);
  (*_veld_error_handler)(veld_text("Please report this bug.\n"));
  // _exit does not flush stdio buffers, so stderr is flushed explicitly first. The process exits
  // even if the handler printed nothing.
  std::fflush(stderr);
  _exit(1);
}
