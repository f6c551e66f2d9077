// The shared command-line parser of the record tools and the pieces of
// their usage texts and -d listings.
#include "rectool/options.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "util/msg.h"

namespace rectool {

// Built on flag_option over the process-wide debug_flag, which parse_command_line resets to 0
// before each scan, so -d affects only the run that gives it.
option debug_option() { return flag_option('d', &debug_flag); }

option flag_option(char letter, int *target) {
  PRECONDITION(target != nullptr);
  // The lambda keeps the pointer, so target must outlive every use of the option; a repeated flag
  // just stores 1 again.
  return {letter, false, [target](char *) {
            *target = 1;
            return static_cast<int>(Option_ok);
          }};
}

option text_option(char letter, char **target) {
  PRECONDITION(target != nullptr);
  return {letter, true, [target](char *value) {
            *target = value;
            return static_cast<int>(Option_ok);
          }};
}

option text_option(char letter, const char **target) {
  PRECONDITION(target != nullptr);
  return {letter, true, [target](char *value) {
            *target = value;
            return static_cast<int>(Option_ok);
          }};
}

option tags_option(char letter, qelta_tag_t **tbl, unsigned short *cnt) {
  PRECONDITION(tbl != nullptr && cnt != nullptr);
  return {letter, true, [tbl, cnt](char *value) {
            // A nonzero return from cmd_line_parse_tag becomes Option_failed, so the tag parser's
            // own message stands alone, without the usage text.
            return cmd_line_parse_tag(tbl, cnt, value) == 0
                       ? static_cast<int>(Option_ok)
                       : static_cast<int>(Option_failed);
          }};
}

option custom_option(char letter, bool takes_value,
                     std::function<int(char *value)> handler) {
  return {letter, takes_value, std::move(handler)};
}

const char *or_null(const char *text) {
  return text != nullptr ? text : "null";
}

const char *true_false(int flag) { return flag ? "true" : "false"; }

void put_listing_text(const char *label, const char *value) {
  std::fprintf(stderr, "%s: [%s]\n", label, or_null(value));
}

void put_listing_tags(const char *label, const qelta_tag_t *tbl,
                      unsigned short cnt) {
  // A count of 0 prints nothing, not even the label.
  for (unsigned short i = 0; i < cnt; i++)
    std::fprintf(stderr, "%s [%s] [%s]\n", label, tbl[i].tag, tbl[i].value);
}

// The listing closures read through their pointers only when printed, so they show the values left
// by parsing, not those at construction.
listing_line list_flag(const char *label, const int *flag) {
  return {[label, flag] { put_listing_text(label, true_false(*flag)); }};
}

listing_line list_char(const char *label, const char *c) {
  return {[label, c] { std::fprintf(stderr, "%s: [%c]\n", label, *c); }};
}

listing_line list_number(const char *label, const unsigned short *n) {
  return {[label, n] { std::fprintf(stderr, "%s: [%hu]\n", label, *n); }};
}

listing_line list_number(const char *label, const size_t *n) {
  return {[label, n] { std::fprintf(stderr, "%s: [%zu]\n", label, *n); }};
}

listing_line list_tags(const char *label, qelta_tag_t *const *tbl,
                       const unsigned short *cnt) {
  return {[label, tbl, cnt] { put_listing_tags(label, *tbl, *cnt); }};
}

listing_line list_line(const char *text) {
  return {[text] { std::fputs(text, stderr); }};
}

void print_usage(const char *program_name, const char *synopsis,
                 const char *help) {
  // synopsis is appended straight after the name, so it should begin with a space: "toy" and "
  // [-d]" give "usage: toy [-d]".
  std::fputs("usage: ", stderr);
  std::fputs(program_name, stderr);
  std::fputs(synopsis, stderr);
  std::fputs("\n", stderr);
  std::fputs(help, stderr);
}

int parse_command_line(int argc, char *const *argv, const command_line &cl) {
  PRECONDITION(argv != nullptr);
  PRECONDITION(cl.usage != nullptr);
  debug_flag = 0;
  const char *program =
      argc > 0 && argv[0] != nullptr ? argv[0] : cl.program;
  std::string optstring;
  // A value option gets a trailing colon, so options d, i (value) and r give "di:r"; with no
  // leading colon, getopt prints its own message and returns '?' for an unknown option or a
  // missing value.
  for (const option &o : cl.options) {
    optstring += o.letter;
    if (o.takes_value)
      optstring += ':';
  }
  optind = 0; // a fresh scan, even when called again in one process
  int c;
  while ((c = getopt(argc, argv, optstring.c_str())) != -1) {
    const option *found = nullptr;
    for (const option &o : cl.options)
      if (o.letter == c)
        found = &o;
    if (c == '?' || found == nullptr) {
      cl.usage(program);
      return -1;
    }
    // A flag's handler always gets null, whatever optarg holds.
    const int rc = found->apply(found->takes_value ? optarg : nullptr);
    // Option_usage adds the usage text and then fails like Option_failed; any result other than
    // Option_ok stops the scan.
    if (rc == Option_usage)
      cl.usage(program);
    if (rc != Option_ok)
      return -1;
  }
  // No record tool takes operands: a word left over is a mistake (a value
  // without its option, a file named without -i), never something to pass
  // over. getopt has moved such words behind the options.
  if (optind < argc) {
    put_msg(136, {"Unexpected argument [", argv[optind],
                  "]: every argument is an option or an option's value.\n"});
    cl.usage(program);
    return -1;
  }
  // Checks run in vector order, and only the first failure is reported.
  for (const check &ck : cl.checks) {
    if (!ck.passes()) {
      put_msg(ck.line, {ck.message});
      cl.usage(program);
      return -1;
    }
  }
  // Reached only when every check passed, so a failing run lists nothing.
  if (debug_flag)
    for (const listing_line &line : cl.listing)
      line.print();
  return 0;
}

} // namespace rectool
