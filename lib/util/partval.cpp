// Numbered partition values shared by the partition tool and the job
// runner.
#include "util/partval.h"

#include "util/msg.h"

#include <cstdio>
#include <cstdlib>

// Gives the digits of the largest value, count-1: count 10 ends at "9" and needs 1, while count 11
// ends at "10" and needs 2. The last case covers every unsigned short count up to 65535, whose
// last value 65534 has five digits.
int hash_value_width(unsigned short count) {
  if (count <= 10)
    return 1;
  if (count <= 100)
    return 2;
  if (count <= 1000)
    return 3;
  if (count <= 10000)
    return 4;
  return 5;
}

namespace {

void free_values(char **table, unsigned short made) {
  for (unsigned short i = 0; i < made; ++i)
    std::free(table[i]);
  std::free(table);
}

} // namespace

int format_hash_values(char ***divvy_text, unsigned short count) {
  PRECONDITION(divvy_text != nullptr);
  trace_start("format_hash_values");
  *divvy_text = nullptr;
  // A count of 0 still asks for one slot, because malloc(0) may return NULL, which would be taken
  // for a failure.
  char **table = static_cast<char **>(
      std::malloc((count > 0 ? count : 1) * sizeof(char *)));
  if (table == nullptr) {
    unix_error("malloc() failed", "", 45);
    return trace_end_d("format_hash_values", -1);
  }
  const int width = hash_value_width(count);
  for (unsigned short i = 0; i < count; ++i) {
    char *text = static_cast<char *>(std::malloc(width + 1));
    if (text == nullptr) {
      unix_error("malloc() failed", "", 57);
      // Only the first i texts have been made, so only they are freed.
      free_values(table, i);
      return trace_end_d("format_hash_values", -1);
    }
    table[i] = text;
    // "%0*hu" pads i with zeros to width, so i 7 at width 2 gives "07" and returns 2. The text is
    // already in the table, hence i + 1 below.
    if (std::snprintf(text, width + 1, "%0*hu", width, i) != width) {
      put_msg(62, {"Failed to convert integer into string.\n"});
      free_values(table, i + 1);
      return trace_end_d("format_hash_values", -1);
    }
  }
  *divvy_text = table;
  return trace_end_d("format_hash_values", 0);
}
