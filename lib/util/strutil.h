// Environment expansion, in-place substitution, upper-casing, counted
// string ordering, list splitting and number-to-text conversions.
#pragma once

#include <cstddef>

// Expands ${NAME} and $(NAME) references; the result lives in a static
// buffer until the next call. NULL on failure (reported).
char *strenv(const char *orig_str);
// Replaces every occurrence of search in buf (at most max_buf_size bytes
// with the NUL); replacements are never searched again.
int substitute_str(char *buf, size_t max_buf_size, const char *search,
                   const char *replace);
// substitute_str for a caller that knows the lengths, as on a per-record
// path: buf holds *buf_len bytes (no NUL among them) and its NUL, search
// is search_len bytes and its NUL, replace is replace_len bytes, not
// necessarily terminated. *buf_len becomes the result's length. The same
// result, messages and trace as substitute_str.
int substitute_counted(char *buf, size_t *buf_len, size_t max_buf_size,
                       const char *search, size_t search_len,
                       const char *replace, size_t replace_len);
void strtoupper(char *str);
// memcmp order over the common length, then the shorter text first.
int strnncmp(const char *lhs_str, size_t lhs_len, const char *rhs_str,
             size_t rhs_len);
// Splits str at delim into a malloc'ed table of malloc'ed strings.
int parse_list(char ***list_tbl, unsigned long *list_tbl_cnt, const char *str,
               char delim);

char *xdtoa(double value);
char *stoa(short value);
char *ustoa(unsigned short value);
char *ltoa(long value);
char *ultoa(unsigned long value);
char *itoa(int value);
char *utoa(unsigned int value);
