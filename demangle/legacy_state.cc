// The old-scheme demangler's work state: its string tables, the count
// readers, the operator table and the guards against runaway input.
#include "demangle/legacy_internal.h"

#include <array>
#include <climits>
#include <cstring>
#include <vector>

namespace legacy {

char *copy_text(std::string_view text) {
  char *copy = static_cast<char *>(xmalloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

namespace {

// A copy of a remembered text, charged to the work of the name.
owned_text copy_counted(const char *text) {
  if (text == nullptr)
    return nullptr;
  const std::size_t length = std::strlen(text);
  charge_copy(length);
  return owned_copy(std::string_view(text, length));
}

void list_copy(string_list &to, const string_list &from) {
  to.release();
  for (int i = 0; i < from.count(); ++i)
    to.push(copy_counted(from[i]));
}

// Limits on one name: how deeply the readers may nest, and how much text
// they may produce in all.  Legitimate names stay far below both; crafted
// back-references and repeat counts can otherwise grow the output
// exponentially or recurse until the stack runs out.
constexpr int kMaxNesting = 400;
constexpr std::size_t kMaxOutput = std::size_t{1} << 20;

// The work allowed per character of the outermost name, and in addition to
// it.  Real names need a few units per character, retries of "__"
// separators included; the rest is headroom.
constexpr long long kWorkPerByte = 32;
constexpr long long kWorkBase = 1 << 14;
// Entering a reader allocates its strings: worth some characters.
constexpr std::size_t kReaderWork = 8;
// An allocation costs about as much as copying this many bytes.
constexpr std::size_t kAllocationBytes = 64;

// The program is single-threaded; nested calls of the dispatcher share these
// so that the limits hold for the whole of one name.
int nesting = 0;
int demangling_depth = 0;
std::size_t output_charged = 0;

// The names being demangled, outermost first (nested ones are thunk targets
// and embedded names), each with where the texts asked for by occurs_from
// last occur in it: found once per name, as the names stay in place while
// they are demangled.
struct last_occurrence {
  std::string_view text;
  std::size_t at;
};
struct name_in_progress {
  std::string_view name;
  std::array<last_occurrence, 4> occurrences;
  std::size_t occurrence_count;
};
std::vector<name_in_progress> names_in_progress;

constexpr std::array<operator_entry, 79> kOperators{{
    {"nw", " new"},          {"dl", " delete"},       {"new", " new"},
    {"delete", " delete"},   {"vn", " new []"},       {"vd", " delete []"},
    {"as", "="},             {"ne", "!="},            {"eq", "=="},
    {"ge", ">="},            {"gt", ">"},             {"le", "<="},
    {"lt", "<"},             {"plus", "+"},           {"pl", "+"},
    {"apl", "+="},           {"minus", "-"},          {"mi", "-"},
    {"ami", "-="},           {"mult", "*"},           {"ml", "*"},
    {"amu", "*="},           {"aml", "*="},           {"convert", "+"},
    {"negate", "-"},         {"trunc_mod", "%"},      {"md", "%"},
    {"amd", "%="},           {"trunc_div", "/"},      {"dv", "/"},
    {"adv", "/="},           {"truth_andif", "&&"},   {"aa", "&&"},
    {"truth_orif", "||"},    {"oo", "||"},            {"truth_not", "!"},
    {"nt", "!"},             {"postincrement", "++"}, {"pp", "++"},
    {"postdecrement", "--"}, {"mm", "--"},            {"bit_ior", "|"},
    {"or", "|"},             {"aor", "|="},           {"bit_xor", "^"},
    {"er", "^"},             {"aer", "^="},           {"bit_and", "&"},
    {"ad", "&"},             {"aad", "&="},           {"bit_not", "~"},
    {"co", "~"},             {"call", "()"},          {"cl", "()"},
    {"alshift", "<<"},       {"ls", "<<"},            {"als", "<<="},
    {"arshift", ">>"},       {"rs", ">>"},            {"ars", ">>="},
    {"component", "->"},     {"pt", "->"},            {"rf", "->"},
    {"indirect", "*"},       {"method_call", "->()"}, {"addr", "&"},
    {"array", "[]"},         {"vc", "[]"},            {"compound", ", "},
    {"cm", ", "},            {"cond", "?:"},          {"cn", "?:"},
    {"max", ">?"},           {"mx", ">?"},            {"min", "<?"},
    {"mn", "<?"},            {"nop", ""},             {"rm", "->*"},
    {"sz", "sizeof "},
}};

}  // namespace

int consume_count(cursor &text) {
  if (!is_digit(peek(text)))
    return -1;
  long long value = 0;
  bool overflow = false;
  while (is_digit(peek(text))) {
    if (!overflow) {
      value = value * 10 + (text[0] - '0');
      overflow = value > INT_MAX;
    }
    skip(text);
  }
  return overflow ? -1 : static_cast<int>(value);
}

int consume_count_with_underscores(cursor &text) {
  if (peek(text) == '_') {
    skip(text);
    if (!is_digit(peek(text)))
      return -1;
    const int value = consume_count(text);
    if (value < 0 || peek(text) != '_')
      return -1;
    skip(text);
    return value;
  }
  if (!is_digit(peek(text)))
    return -1;
  const int value = text[0] - '0';
  skip(text);
  return value;
}

bool get_count(cursor &text, int *count) {
  if (!is_digit(peek(text)))
    return false;
  *count = text[0] - '0';
  skip(text);
  if (is_digit(peek(text))) {
    cursor run = text;
    long long whole = *count;
    while (is_digit(peek(run))) {
      whole = whole * 10 + (run[0] - '0');
      if (whole > INT_MAX)
        return false;  // a count too large for any table
      skip(run);
    }
    if (peek(run) == '_') {
      *count = static_cast<int>(whole);
      skip(run);
      text = run;
    }
  }
  return true;
}

const char *list_entry(const string_list &list, int index) {
  const char *item = list[index];
  return item != nullptr ? item : "";
}

void remember_type(work_stuff *work, std::string_view text) {
  if (work->no_remember_depth > 0)
    return;
  charge_copy(text.size() + kAllocationBytes);
  work->arg_types.push(owned_copy(text));
}

void remember_Ktype(work_stuff *work, std::string_view text) {
  charge_copy(text.size() + kAllocationBytes);
  work->class_names.push(owned_copy(text));
}

int register_Btype(work_stuff *work) {
  work->back_types.push(nullptr);
  return work->back_types.count() - 1;
}

void remember_Btype(work_stuff *work, std::string_view text, int index) {
  charge_copy(text.size() + kAllocationBytes);
  work->back_types.set(index, owned_copy(text));
}

void forget_types(work_stuff *work) { work->arg_types.clear(); }

const operator_entry *find_operator(std::string_view code) {
  for (const operator_entry &entry : kOperators)
    if (entry.code == code)
      return &entry;
  return nullptr;
}

const operator_entry *find_operator_prefix(std::string_view text) {
  for (const operator_entry &entry : kOperators)
    if (text.starts_with(entry.code))
      return &entry;
  return nullptr;
}

nesting_guard::nesting_guard() {
  charge_work(kReaderWork);
  within_limit_ = ++nesting <= kMaxNesting && !out_of_work();
}
nesting_guard::~nesting_guard() { --nesting; }

bool charge_output(std::size_t length) {
  charge_copy(length);
  output_charged += length + 1;
  return output_charged <= kMaxOutput;
}

void enter_demangling(std::string_view name) {
  if (demangling_depth++ == 0) {
    output_charged = 0;
    work_left =
        kWorkBase + kWorkPerByte * static_cast<long long>(name.size());
    names_in_progress.clear();
  }
  names_in_progress.push_back({name, {}, 0});
}

void leave_demangling() {
  names_in_progress.pop_back();
  if (--demangling_depth == 0)
    work_left = LLONG_MAX / 2;
}

bool occurs_from(cursor from, std::string_view text) {
  const char *end = from.data() + from.size();
  // The innermost name is the likeliest; the search counts as work.
  for (auto frame = names_in_progress.rbegin();
       frame != names_in_progress.rend(); ++frame) {
    charge_work(1);
    const std::string_view name = frame->name;
    if (end != name.data() + name.size() || from.data() < name.data())
      continue;
    const auto start = static_cast<std::size_t>(from.data() - name.data());
    const auto found = [&](std::size_t at) {
      return at != cursor::npos && at >= start;
    };
    for (std::size_t i = 0; i < frame->occurrence_count; ++i)
      if (frame->occurrences[i].text == text)
        return found(frame->occurrences[i].at);
    const std::size_t at = name.rfind(text);
    charge_scan(name.size());
    if (frame->occurrence_count < frame->occurrences.size())
      frame->occurrences[frame->occurrence_count++] = {text, at};
    return found(at);
  }
  charge_scan(from.size());
  return from.find(text) != cursor::npos;
}

}  // namespace legacy

using namespace legacy;

void squangle_mop_up(work_stuff *work) {
  work->back_types.release();
  work->class_names.release();
}

void delete_non_B_K_work_stuff(work_stuff *work) {
  work->arg_types.release();
  work->template_args.reset();
  work->last_arg.reset();
}

void work_stuff_copy_to_from(work_stuff *to, const work_stuff *from) {
  delete_non_B_K_work_stuff(to);
  squangle_mop_up(to);
  to->options = from->options;
  list_copy(to->arg_types, from->arg_types);
  list_copy(to->class_names, from->class_names);
  list_copy(to->back_types, from->back_types);
  to->ctor_state = from->ctor_state;
  to->dtor_state = from->dtor_state;
  to->is_static = from->is_static;
  to->template_args_at = from->template_args_at;
  to->member_quals = from->member_quals;
  to->imported = from->imported;
  if (from->template_args) {
    charge_work(static_cast<std::size_t>(from->template_arg_count()));
    list_copy(to->template_args.emplace(), *from->template_args);
  }
  to->no_remember_depth = from->no_remember_depth;
  to->last_arg = copy_counted(from->last_arg.get());
  to->repeats_left = from->repeats_left;
}
