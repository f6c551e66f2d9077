// Environment expansion, in-place substitution, upper-casing, counted
// string ordering, list splitting and number-to-text conversions.
//
// strenv and the conversions hand out static buffers that their next call
// overwrites; substitute_str and strnncmp sit on per-record paths and do
// no allocation of their own once warmed up.
#include "util/strutil.h"

#include "util/msg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex.h>

namespace {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};

// Compiled once per process; a failed compile is retried on the next call.
const char kEnvPattern[] =
    "([$][ \t]*[{(][ \t]*)([A-Za-z][_A-Za-z0-9]*)([ \t]*[})])";
regex_t env_regex;
bool env_regex_needs_compile = true;

// The strenv result, grown as needed and never shrunk.
char *env_buf = nullptr;
size_t env_buf_size = 0;
size_t env_len = 0;

// substitute_str's work area, kept between calls.
char *subst_area = nullptr;
size_t subst_area_size = 0;

} // namespace

// Writes (line) "<func>() failed [" the regex error text "]\n".
static void report_regex_error(int line, const char *func, int errcode,
                               const regex_t *re) {
  char text[100];
  regerror(errcode, re, text, sizeof text);
  put_msg(line, {func, "() failed [", text, "]\n"});
}

// Appends len bytes of text to the strenv buffer and keeps it terminated;
// -1 (reported) when it cannot grow.
static int append_expanded(const char *text, size_t len) {
  const size_t need = env_len + len + 1;
  if (need > env_buf_size) {
    // Doubling keeps a long expansion linear; callers only see the text.
    size_t size = env_buf_size * 2 > need ? env_buf_size * 2 : need;
    char *grown = static_cast<char *>(std::realloc(env_buf, size));
    if (grown == nullptr) {
      unix_error("realloc() failed", "", 189);
      return -1;
    }
    env_buf = grown;
    env_buf_size = size;
  }
  std::memcpy(env_buf + env_len, text, len);
  env_len += len;
  env_buf[env_len] = '\0';
  debugf("result [%s]\n", env_buf);
  return 0;
}

char *strenv(const char *orig_str) {
  PRECONDITION(orig_str != nullptr);
  if (debug_flag)
    std::fprintf(stderr, "%s( [%s] )\n", "strenv", orig_str);
  trace_start("strenv");
  if (env_regex_needs_compile) {
    debugf("Compiling format [%s]\n", kEnvPattern);
    const int rc = regcomp(&env_regex, kEnvPattern, REG_EXTENDED);
    if (rc != 0) {
      report_regex_error(67, "regcomp", rc, &env_regex);
      return trace_end_ptr("strenv", (char *)nullptr);
    }
    env_regex_needs_compile = false;
  }
  env_len = 0;
  const char *scan = orig_str;
  for (;;) {
    regmatch_t match[4];
    const int rc = regexec(&env_regex, scan, 4, match, 0);
    if (rc == REG_NOMATCH) {
      if (append_expanded(scan, std::strlen(scan)) != 0)
        return trace_end_ptr("strenv", (char *)nullptr);
      break;
    }
    if (rc != 0) {
      report_regex_error(100, "regexec", rc, &env_regex);
      return trace_end_ptr("strenv", (char *)nullptr);
    }
    if (append_expanded(scan, size_t(match[0].rm_so)) != 0)
      return trace_end_ptr("strenv", (char *)nullptr);
    const size_t name_len = size_t(match[2].rm_eo - match[2].rm_so);
    std::unique_ptr<char, FreeDeleter> name(
        static_cast<char *>(std::malloc(name_len + 1)));
    if (!name) {
      unix_error("malloc() failed", "", 121);
      return trace_end_ptr("strenv", (char *)nullptr);
    }
    std::memcpy(name.get(), scan + match[2].rm_so, name_len);
    name.get()[name_len] = '\0';
    const char *value = std::getenv(name.get());
    if (value == nullptr) {
      put_msg(137,
              {"Environment variable [", name.get(), "] was not defined.\n"});
      return trace_end_ptr("strenv", (char *)nullptr);
    }
    // The value is not scanned again: a reference inside it stays as is.
    if (append_expanded(value, std::strlen(value)) != 0)
      return trace_end_ptr("strenv", (char *)nullptr);
    scan += match[0].rm_eo;
  }
  debugf("expanded result [%s]\n", env_buf);
  return trace_end_ptr("strenv", env_buf);
}

int substitute_str(char *buf, size_t max_buf_size, const char *search,
                   const char *replace) {
  PRECONDITION(buf != nullptr);
  PRECONDITION(search != nullptr);
  PRECONDITION(replace != nullptr);
  size_t buf_len = std::strlen(buf);
  return substitute_counted(buf, &buf_len, max_buf_size, search,
                            std::strlen(search), replace, std::strlen(replace));
}

int substitute_counted(char *buf, size_t *buf_len, size_t max_buf_size,
                       const char *search, size_t search_len,
                       const char *replace, size_t replace_len) {
  PRECONDITION(buf != nullptr);
  PRECONDITION(buf_len != nullptr);
  PRECONDITION(max_buf_size > 0);
  PRECONDITION(search != nullptr);
  PRECONDITION(replace != nullptr);
  if (debug_flag) [[unlikely]] {
    std::fprintf(stderr,
                 "%s( buf [%s], max_buf_size [%u], search [%s], replace [%.*s] "
                 ")\n",
                 "substitute_str", buf, static_cast<unsigned>(max_buf_size),
                 search, static_cast<int>(replace_len), replace);
    trace_start("substitute_str");
  }
  if (search_len == 0) {
    debugf("Searching for nothing; buf remains unchanged.\n");
    return trace_out("substitute_str", 0);
  }
  if (max_buf_size > subst_area_size) {
    char *grown = static_cast<char *>(std::realloc(subst_area, max_buf_size));
    if (grown == nullptr) {
      put_msg(58, {"Could not allocate needed memory.\n"});
      return trace_out("substitute_str", -1);
    }
    subst_area = grown;
    subst_area_size = max_buf_size;
  }
  // The result is built in the work area: the text before each occurrence,
  // then the replacement; scanning resumes behind the occurrence, so the
  // replacement is never searched.
  const char *rest = buf;
  size_t rest_len = *buf_len;
  size_t out_len = 0;
  int rc = 0;
  const char *hit;
  while ((hit = std::strstr(rest, search)) != nullptr) {
    const size_t before = size_t(hit - rest);
    const size_t after = rest_len - before - search_len;
    if (out_len + before + replace_len + after > max_buf_size - 1) {
      put_msg(68,
              {"Substitution of [",
               shown_value{std::string_view(search, search_len)}, "] with [",
               shown_value{std::string_view(replace, replace_len)},
               "] would exceed maximum string size ",
               static_cast<unsigned>(max_buf_size), ".\n"});
      rc = -1;
      break;
    }
    std::memcpy(subst_area + out_len, rest, before);
    std::memcpy(subst_area + out_len + before, replace, replace_len);
    out_len += before + replace_len;
    rest = hit + search_len;
    rest_len = after;
  }
  if (rest != buf) {
    // Replacements made before a failure stay, as the callers expect.
    std::memcpy(subst_area + out_len, rest, rest_len + 1);
    std::memcpy(buf, subst_area, out_len + rest_len + 1);
    *buf_len = out_len + rest_len;
  }
  if (rc == 0)
    debugf("After substitution buf contains [%s].\n", buf);
  return trace_out("substitute_str", rc);
}

void strtoupper(char *str) {
  PRECONDITION(str != nullptr);
  if (debug_flag)
    std::fprintf(stderr, "%s( %s )\n", "strtoupper", str);
  trace_start("strtoupper");
  // The C locale's mapping: only a to z change.
  for (char *p = str; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z')
      *p = static_cast<char>(*p - 'a' + 'A');
  debugf("result: [%s]\n", str);
  trace_end_void("strtoupper");
}

int strnncmp(const char *lhs_str, size_t lhs_len, const char *rhs_str,
             size_t rhs_len) {
  PRECONDITION(lhs_str != nullptr);
  PRECONDITION(rhs_str != nullptr);
  if (debug_flag) [[unlikely]] {
    std::fprintf(stderr, "%s( [%*.*s], %u, [%*.*s], %u )\n", "strnncmp",
                 static_cast<int>(lhs_len), static_cast<int>(lhs_len), lhs_str,
                 static_cast<unsigned>(lhs_len), static_cast<int>(rhs_len),
                 static_cast<int>(rhs_len), rhs_str,
                 static_cast<unsigned>(rhs_len));
    trace_start("strnncmp");
  }
  const size_t common = lhs_len < rhs_len ? lhs_len : rhs_len;
  int rc = common == 0 ? 0 : std::memcmp(lhs_str, rhs_str, common);
  if (rc == 0)
    rc = lhs_len < rhs_len ? -1 : (lhs_len > rhs_len ? 1 : 0);
  if (debug_flag) [[unlikely]]
    trace_end_d("strnncmp", rc);
  return rc;
}

// Stores a copy of len bytes of text as element index of the table, which
// has room for it; -1 (reported) when memory runs out.
static int append_list_element(char **tbl, unsigned long index,
                               const char *text, size_t len) {
  char *copy = static_cast<char *>(std::malloc(len + 1));
  if (copy == nullptr) {
    unix_error("malloc() failed", "", 97);
    return -1;
  }
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  tbl[index] = copy;
  return 0;
}

int parse_list(char ***list_tbl, unsigned long *list_tbl_cnt, const char *str,
               char delim) {
  PRECONDITION(list_tbl != nullptr);
  PRECONDITION(list_tbl_cnt != nullptr);
  PRECONDITION(str != nullptr);
  trace_start("parse_list");
  *list_tbl = nullptr;
  *list_tbl_cnt = 0;
  if (*str == '\0')
    return trace_end_d("parse_list", 0);
  // n delimiters always make n+1 elements, so the table is sized once.
  unsigned long cnt = 1;
  for (const char *p = str; *p != '\0'; ++p)
    cnt += (*p == delim);
  char **tbl = static_cast<char **>(std::realloc(nullptr, cnt * sizeof *tbl));
  if (tbl == nullptr) {
    unix_error("realloc() failed", "", 89);
    return trace_end_d("parse_list", -1);
  }
  unsigned long made = 0;
  for (const char *start = str;; ++made) {
    const char *end = std::strchr(start, delim);
    const size_t len = end ? size_t(end - start) : std::strlen(start);
    if (append_list_element(tbl, made, start, len) != 0) {
      while (made > 0)
        std::free(tbl[--made]);
      std::free(tbl);
      return trace_end_d("parse_list", -1);
    }
    if (end == nullptr)
      break;
    start = end + 1;
  }
  *list_tbl = tbl;
  *list_tbl_cnt = cnt;
  return trace_end_d("parse_list", 0);
}

// Finishes a number-to-text call whose snprintf gave n: the buffer, or
// NULL (reported with the caller's text and line) when it gave nothing.
static char *number_text(const char *func, char *buf, int n,
                         const char *fail_text, int fail_line) {
  if (n <= 0) {
    unix_error(fail_text, "", fail_line);
    return trace_end_ptr(func, (char *)nullptr);
  }
  debugf("result = [%s]\n", buf);
  return trace_end_ptr(func, buf);
}

char *xdtoa(double value) {
  static char buf[40];
  trace_start("xdtoa");
  return number_text("xdtoa", buf, std::snprintf(buf, sizeof buf, "%g", value),
                     "snprintf() failed to convert from double to ASCII", 41);
}

char *stoa(short value) {
  static char buf[40];
  trace_start("stoa");
  return number_text("stoa", buf, std::snprintf(buf, sizeof buf, "%hd", value),
                     "snprintf() failed to convert from short to ASCII", 63);
}

char *ustoa(unsigned short value) {
  static char buf[40];
  trace_start("ustoa");
  return number_text(
      "ustoa", buf, std::snprintf(buf, sizeof buf, "%hu", value),
      "snprintf() failed to convert from unsigned short to ASCII", 85);
}

char *ltoa(long value) {
  static char buf[40];
  trace_start("ltoa");
  return number_text("ltoa", buf, std::snprintf(buf, sizeof buf, "%ld", value),
                     "snprintf() failed to convert from long to ASCII", 107);
}

char *ultoa(unsigned long value) {
  static char buf[40];
  trace_start("ultoa");
  return number_text("ultoa", buf, std::snprintf(buf, sizeof buf, "%lu", value),
                     "snprintf() failed to convert from unsigned long to ASCII",
                     129);
}

char *itoa(int value) {
  static char buf[40];
  trace_start("itoa");
  return number_text("itoa", buf, std::snprintf(buf, sizeof buf, "%d", value),
                     "snprintf() failed to convert from int to ASCII", 151);
}

char *utoa(unsigned int value) {
  static char buf[40];
  trace_start("utoa");
  return number_text("utoa", buf, std::snprintf(buf, sizeof buf, "%u", value),
                     "snprintf() failed to convert from unsigned int to ASCII",
                     173);
}
