// The command line of a record tool. A tool declares its options, the
// checks made after the last option (required options with their messages,
// in check order, and any other test of options that go together), its
// usage function and its -d listing in one command_line, and
// parse_command_line does the rest, the same way for every tool:
// - the debug flag is cleared first (the tool clears its own settings);
// - options are read with getopt; an option with a value keeps the last
//   value given, a tags option adds each value with cmd_line_parse_tag;
// - an unknown option or a missing value prints the usage text and fails;
// - an option whose handler refuses its value fails at once, without the
//   usage text (the handler has printed why), unless the handler asks for
//   the usage text too (Option_usage);
// - an argument that is neither an option nor an option's value (an
//   operand, wherever it stands) prints (136) "Unexpected argument [" word
//   "]: ..." and the usage text, and fails: no record tool takes operands;
// - the first check that does not pass prints "(" line "): " and its
//   message, then the usage text, and fails;
// - with the debug flag set, the listing is written on standard error.
// The usage text and the listing are the tool's own; the pieces they share
// ("null" for a missing name, "true"/"false", one "Qelta Tag [%s] [%s]"
// line per tag) are here.
#pragma once

#include <functional>
#include <vector>

#include "recfile/qelta.h"

namespace rectool {

// What an option handler reports.
enum option_result {
  Option_ok = 0,
  Option_failed = -1, // refused after a message; no usage text
  Option_usage = -2,  // refused after a message; the usage text follows
};

struct option {
  char letter;
  bool takes_value;
  std::function<int(char *value)> apply; // value NULL for a flag
};

// -d: sets the process-wide debug flag.
option debug_option();
// A flag: sets *target to 1.
option flag_option(char letter, int *target);
// A value: *target points at the last value given (into argv).
option text_option(char letter, char **target);
option text_option(char letter, const char **target);
// Path tags: each value added to the table by cmd_line_parse_tag.
option tags_option(char letter, qelta_tag_t **tbl, unsigned short *cnt);
// Anything else: handler gets the value (NULL for a flag) and gives an
// option_result.
option custom_option(char letter, bool takes_value,
                     std::function<int(char *value)> handler);

// A check made after the last option: when passes() is false, (line)
// message is printed, then the usage text.
struct check {
  std::function<bool()> passes;
  int line;
  const char *message;
};
// The check that a value option was given.
template <typename T>
check required(T *const *value, int line, const char *message) {
  return {[value] { return *value != nullptr; }, line, message};
}

// One item of the -d listing, printed when every check has passed.
struct listing_line {
  std::function<void()> print;
};
// "label: [value]\n", a NULL value as "null".
template <typename T> listing_line list_text(const char *label, T *const *value);
// "label: [true]\n" or "label: [false]\n".
listing_line list_flag(const char *label, const int *flag);
// "label: [c]\n".
listing_line list_char(const char *label, const char *c);
// "label: [n]\n", n in decimal.
listing_line list_number(const char *label, const unsigned short *n);
listing_line list_number(const char *label, const size_t *n);
// One "label [tag] [value]\n" per tag; label "Qelta Tag" on most tools.
listing_line list_tags(const char *label, qelta_tag_t *const *tbl,
                       const unsigned short *cnt);
// A fixed line, such as "Input files:\n".
listing_line list_line(const char *text);

// The shared pieces of listings.
const char *or_null(const char *text);
const char *true_false(int flag);
void put_listing_text(const char *label, const char *value);
void put_listing_tags(const char *label, const qelta_tag_t *tbl,
                      unsigned short cnt);

struct command_line {
  const char *program;            // the name used when argv[0] is missing
  void (*usage)(const char *program_name);
  std::vector<option> options;
  std::vector<check> checks;      // in check order
  std::vector<listing_line> listing;
};

// 0, or -1 after the messages described above.
int parse_command_line(int argc, char *const *argv, const command_line &cl);

// Writes "usage: " program_name synopsis "\n" then help (the option lines,
// each ending in a newline) on standard error.
void print_usage(const char *program_name, const char *synopsis,
                 const char *help);

template <typename T>
listing_line list_text(const char *label, T *const *value) {
  return {[label, value] { put_listing_text(label, *value); }};
}

} // namespace rectool
