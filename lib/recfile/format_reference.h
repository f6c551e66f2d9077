// The bytes that the delimited writer must produce for one record with the
// separators "," and newline (and the escape backslash when escaped),
// whatever its buffer: the reference that the writer's tests and its fuzz
// target compare against.
#pragma once

#include <string>
#include <vector>

inline std::string reference_record(const std::vector<std::string> &row,
                                    bool escaped) {
  std::string out;
  for (size_t i = 0; i < row.size(); i++) {
    for (char c : row[i]) {
      if (c == ',' || c == '\n')
        out += escaped ? std::string{'\\', c} : std::string(" ");
      else
        out += c;
    }
    // A value's last escape would escape the separator after it.
    if (escaped && !row[i].empty() && out.back() == '\\')
      out.back() = ' ';
    out += i + 1 < row.size() ? ',' : '\n';
  }
  return out;
}
