// The bytes that the delimited writer must produce for one record, whatever
// its buffer, and which records it must refuse: the reference that the
// writer's tests and its fuzz target compare against.
#pragma once

#include <string>
#include <vector>

// The separators of a reference record; esc 0 is no escape character.
struct ReferenceSeps {
  char fs = ',';
  char rs = '\n';
  char esc = 0;
};

// The index of the first value that a file with these separators cannot
// hold so that it reads back, where a separator is a blank (a blank cannot
// stand in for a separator, nor for a last escape character, there); -1
// when the record is written.
inline int reference_refused(const std::vector<std::string> &row,
                             ReferenceSeps s) {
  if (s.fs != ' ' && s.rs != ' ')
    return -1;
  for (size_t i = 0; i < row.size(); i++) {
    const std::string &v = row[i];
    if (s.esc != 0 ? !v.empty() && v.back() == s.esc
                   : v.find_first_of(std::string{s.fs, s.rs}) !=
                         std::string::npos)
      return static_cast<int>(i);
  }
  return -1;
}

inline std::string reference_record(const std::vector<std::string> &row,
                                    ReferenceSeps s) {
  std::string out;
  for (size_t i = 0; i < row.size(); i++) {
    for (char c : row[i]) {
      if (c == s.fs || c == s.rs)
        out += s.esc != 0 ? std::string{s.esc, c} : std::string(" ");
      else
        out += c;
    }
    // A value's last escape would escape the separator after it.
    if (s.esc != 0 && !row[i].empty() && out.back() == s.esc)
      out.back() = ' ';
    out += i + 1 < row.size() ? s.fs : s.rs;
  }
  return out;
}

// The separators "," and newline, with the escape backslash when escaped.
inline std::string reference_record(const std::vector<std::string> &row,
                                    bool escaped) {
  return reference_record(row, ReferenceSeps{',', '\n', escaped ? '\\' : '\0'});
}
