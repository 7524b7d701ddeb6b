// Worst-case scanner for the demanglers.
//
// Reads seed names from standard input, one per line.  Each seed is made
// longer by repeating one piece of it (every position, pieces of 1 to 8
// characters) and each such input is demangled in every style with several
// option words.  The slowest inputs of the scan are then grown step by step
// up to the longest length and timed again, printing the time and the time
// per input byte at each length.
//
// With --print it instead prints what every seed demangles to in every style
// and with every option word, one line each, so that two builds can be
// compared byte for byte.
#include "demangle/demangle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every style of the style table but "none".
template <class Visit> void for_each_style(Visit visit) {
  for (const demangler_engine *s = demangler_styles;
       s->demangling_style != style_unknown; ++s)
    if (s->demangling_style != style_none)
      visit(s->demangling_style_name, static_cast<int>(s->demangling_style));
}

// Option words without style bits: the filter's default, every bit, none.
constexpr int kScanWords[] = {
    DEM_PARAMS | DEM_ANSI | DEM_VERBOSE,
    DEM_PARAMS | DEM_ANSI | DEM_VERBOSE | DEM_TYPES | DEM_RET_POSTFIX |
        DEM_RET_DROP,
    DEM_NO_OPTS,
};

// For --print: each bit alone, the default, and combinations.
constexpr int kPrintWords[] = {
    DEM_NO_OPTS, DEM_PARAMS, DEM_ANSI, DEM_VERBOSE, DEM_TYPES,
    DEM_PARAMS | DEM_ANSI | DEM_VERBOSE,
    DEM_PARAMS | DEM_ANSI | DEM_VERBOSE | DEM_TYPES,
    DEM_PARAMS | DEM_RET_POSTFIX, DEM_PARAMS | DEM_RET_DROP,
    DEM_PARAMS | DEM_ANSI | DEM_VERBOSE | DEM_TYPES | DEM_RET_POSTFIX |
        DEM_RET_DROP,
};

struct options {
  bool print = false;
  bool measure = false;
  std::size_t scan_length = 1024;
  std::size_t max_length = 32767;
  std::size_t top = 20;
  std::size_t max_variants = 20000;
  double stop_ms = 2000;
};

// One input: the seed with the piece [at, at + width) repeated.
struct variant {
  std::size_t seed;
  std::size_t at;
  std::size_t width;
};

std::string grow(const std::string &seed, std::size_t at, std::size_t width,
                 std::size_t length) {
  const std::string_view piece(seed.data() + at, width);
  std::string text(seed, 0, at);
  const std::size_t rest = seed.size() - at - width;
  while (text.size() + piece.size() + rest <= length)
    text.append(piece);
  if (text.size() == at)
    text.append(piece);  // at least once, even when the seed is long
  text.append(seed, at + width);
  return text;
}

// CPU time of the process in milliseconds: the machine may be shared, and
// time spent waiting for it is not the demangler's.
double cpu_ms() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 +
         static_cast<double>(now.tv_nsec) / 1e6;
}

double time_once(const std::string &name, int word) {
  const double start = cpu_ms();
  char *result = cplus_demangle(name.c_str(), word);
  const double stop = cpu_ms();
  std::free(result);
  return stop - start;
}

struct timing {
  double ms = 0;
  const char *style = "";
  int word = 0;
};

// The slowest style and word for one input; best of repeats runs each.
timing slowest(const std::string &name, int repeats) {
  timing worst;
  for_each_style([&](const char *style_name, int bits) {
    for (const int word : kScanWords) {
      // Slow runs are not repeated: their noise does not matter.
      double best = time_once(name, bits | word);
      for (int i = 1; i < repeats && best < 50; ++i)
        best = std::min(best, time_once(name, bits | word));
      if (best > worst.ms)
        worst = {best, style_name, word};
    }
  });
  return worst;
}

std::string shown(std::string_view text, std::size_t limit = 70) {
  std::string out;
  for (const unsigned char c : text.substr(0, limit)) {
    if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit)
    out += "...";
  return out;
}

void print_all(const std::vector<std::string> &seeds) {
  for (const std::string &name : seeds) {
    for_each_style([&](const char *style_name, int bits) {
      for (const int word : kPrintWords) {
        char *result = cplus_demangle(name.c_str(), bits | word);
        std::printf("%s %#x %s\t%s\n", style_name, word, name.c_str(),
                    result != nullptr ? result : "(null)");
        std::free(result);
      }
    });
  }
}

// Times each name as it is, in every style with the slowest option word.
void measure(const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    std::printf("%zu bytes: %s\n", name.size(), shown(name).c_str());
    for_each_style([&](const char *style_name, int bits) {
      timing worst;
      for (const int word : kScanWords) {
        double best = time_once(name, bits | word);
        for (int i = 1; i < 3 && best < 50; ++i)
          best = std::min(best, time_once(name, bits | word));
        if (best > worst.ms)
          worst = {best, style_name, word};
      }
      std::printf("  %-8s %10.3f ms %8.1f ns/byte (word %#x)\n", style_name,
                  worst.ms, worst.ms * 1e6 / name.size(), worst.word);
    });
  }
}

void scan(std::vector<std::string> seeds, const options &opt) {
  // Long seeds (earlier finds) are cut so that every scanned input is
  // mostly repeated pieces.
  for (std::string &seed : seeds)
    if (seed.size() > opt.scan_length / 2)
      seed.resize(opt.scan_length / 2);
  std::vector<variant> variants;
  for (std::size_t s = 0; s < seeds.size(); ++s)
    for (std::size_t at = 0; at < seeds[s].size(); ++at)
      for (std::size_t width = 1;
           width <= 8 && at + width <= seeds[s].size(); ++width)
        variants.push_back({s, at, width});
  // An even sample when there are more than the cap.
  std::vector<variant> chosen;
  const double stride =
      variants.size() > opt.max_variants
          ? static_cast<double>(variants.size()) / opt.max_variants
          : 1.0;
  for (double i = 0; i < variants.size(); i += stride)
    chosen.push_back(variants[static_cast<std::size_t>(i)]);
  std::printf("%zu seeds, %zu inputs of up to %zu bytes (of %zu), every "
              "style x %zu option words each\n",
              seeds.size(), chosen.size(), opt.scan_length, variants.size(),
              std::size(kScanWords));
  std::fflush(stdout);

  struct scanned {
    variant v;
    double ns_per_byte;
    timing t;
    std::size_t length;
  };
  std::vector<scanned> results;
  const auto scan_start = std::chrono::steady_clock::now();
  for (const variant &v : chosen) {
    const std::string name =
        grow(seeds[v.seed], v.at, v.width, opt.scan_length);
    const timing t = slowest(name, 1);
    results.push_back({v, t.ms * 1e6 / name.size(), t, name.size()});
  }
  const double scan_seconds = std::chrono::duration<double>(
                                  std::chrono::steady_clock::now() - scan_start)
                                  .count();
  std::sort(results.begin(), results.end(),
            [](const scanned &a, const scanned &b) {
              return a.ns_per_byte > b.ns_per_byte;
            });
  std::printf("scan took %.1f s\n\n", scan_seconds);

  // Grow the slowest, one seed piece at a time.
  const std::size_t top = std::min(opt.top, results.size());
  double worst_ms = 0;
  std::string worst_name;
  std::size_t worst_length = 0;
  for (std::size_t i = 0; i < top; ++i) {
    const variant &v = results[i].v;
    const std::string &seed = seeds[v.seed];
    std::printf("#%zu seed %s, piece \"%s\" at %zu\n", i + 1,
                shown(seed).c_str(),
                shown(std::string_view(seed).substr(v.at, v.width)).c_str(),
                v.at);
    std::printf("  %8s %12s %10s  %s\n", "bytes", "ms", "ns/byte",
                "slowest style/word");
    for (std::size_t length = 1024;; length *= 2) {
      length = std::min(length, opt.max_length);
      const std::string name = grow(seed, v.at, v.width, length);
      const timing t = slowest(name, 3);
      std::printf("  %8zu %12.3f %10.1f  %s %#x\n", name.size(), t.ms,
                  t.ms * 1e6 / name.size(), t.style, t.word);
      std::fflush(stdout);
      if (t.ms > worst_ms) {
        worst_ms = t.ms;
        worst_name = name;
        worst_length = name.size();
      }
      if (length >= opt.max_length || t.ms > opt.stop_ms)
        break;
    }
  }
  std::printf("\nslowest run: %.3f ms for %zu bytes: %s\n", worst_ms,
              worst_length, shown(worst_name, 120).c_str());
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: demangle_worst_case [--print | --measure] [--scan-length N] "
      "[--max-length N]\n"
      "                           [--top K] [--max-variants N] "
      "[--stop-ms T] < names\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc)
        usage();
      return std::strtod(argv[++i], nullptr);
    };
    if (arg == "--print")
      opt.print = true;
    else if (arg == "--measure")
      opt.measure = true;
    else if (arg == "--scan-length")
      opt.scan_length = static_cast<std::size_t>(value());
    else if (arg == "--max-length")
      opt.max_length = static_cast<std::size_t>(value());
    else if (arg == "--top")
      opt.top = static_cast<std::size_t>(value());
    else if (arg == "--max-variants")
      opt.max_variants = static_cast<std::size_t>(value());
    else if (arg == "--stop-ms")
      opt.stop_ms = value();
    else
      usage();
  }
  std::vector<std::string> seeds;
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty())
      seeds.push_back(line);
  if (opt.print)
    print_all(seeds);
  else if (opt.measure)
    measure(seeds);
  else
    scan(seeds, opt);
  return 0;
}
