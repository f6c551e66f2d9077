// Configuration-record files: reading records line by line into fields,
// looking a record up by its first field along a directory list, and
// opening a file along such a list.
//
// Every record read lands in one static line buffer; the fields handed
// back point into it and live until the next read.
#include "util/cfgfile.h"

#include "util/loadfile.h"
#include "util/msg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr size_t kLineSize = 4096;
constexpr size_t kPathSize = 4096;
constexpr char kEscape = '\\';

char line_buf[kLineSize];

// Removes the escape in front of each delimiter of one field. Splitting
// leaves a delimiter inside a field only behind an escape.
void remove_escapes(char *text, char delim, char escape) {
  char *p = text;
  while ((p = std::strchr(p, delim)) != nullptr) {
    PRECONDITION(p > text && p[-1] == escape);
    std::memmove(p - 1, p, std::strlen(p) + 1);
    // p now points just behind the delimiter, which moved one place left.
  }
}

// Reports a record line that ends with a carriage return; -1.
int refuse_carriage_return(unsigned long line_no, const char *file_path) {
  put_carriage_return(246, line_no, file_path);
  return -1;
}

// What to do with a line whose field count is wrong.
enum class Reject {
  Skip,          // report and read on
  Stop,          // report and return Read_err
  StopOnKeyOnly, // return Read_err only when its first field is the key
};

// The record loop behind cfg_read and its variants; trace_name is the name
// its trace lines carry.
readstat_t read_record(const char *trace_name, const char **field,
                       unsigned short num_of_fields, unsigned long *line_no,
                       char delim, FILE *fptr, const char *file_path,
                       Reject on_reject, const char *key) {
  PRECONDITION(field != nullptr);
  PRECONDITION(line_no != nullptr);
  PRECONDITION(fptr != nullptr);
  PRECONDITION(file_path != nullptr);
  if (debug_flag)
    std::fprintf(stderr, "%s( num_of_fields = %hu )\n", trace_name,
                 num_of_fields);
  trace_start(trace_name);
  for (;;) {
    ++*line_no;
    readstat_t rc = get_rec(line_buf, kLineSize, *line_no, fptr, file_path);
    if (rc == Read_err)
      continue;
    if (rc != Read_ok) {
      --*line_no;
      return static_cast<readstat_t>(trace_end_d(trace_name, rc));
    }
    // A line end written as "\r\n" would leave an invisible carriage
    // return at the end of the last field. A lookup refuses it only on the
    // key's own record, as it refuses a wrong field count.
    const bool ends_with_cr = line_buf[std::strlen(line_buf) - 1] == '\r';
    if (on_reject == Reject::Stop && ends_with_cr)
      return static_cast<readstat_t>(
          trace_end_d(trace_name, refuse_carriage_return(*line_no, file_path)));
    if (split_cfg_fields(field, num_of_fields, line_buf, *line_no, delim,
                         kEscape, file_path) != 0) {
      // Splitting stores the first field of any line that has a slot.
      if (on_reject == Reject::Skip || num_of_fields == 0)
        continue;
      char *first = const_cast<char *>(field[0]);
      remove_escapes(first, delim, kEscape);
      if (on_reject == Reject::Stop || strcasecmp(first, key) == 0)
        return static_cast<readstat_t>(trace_end_d(trace_name, Read_err));
      continue;
    }
    debugf("Columns processed:\n");
    strip_escape(const_cast<char **>(field), num_of_fields, delim, kEscape);
    if (on_reject == Reject::StopOnKeyOnly && ends_with_cr &&
        num_of_fields > 0 && strcasecmp(field[0], key) == 0)
      return static_cast<readstat_t>(
          trace_end_d(trace_name, refuse_carriage_return(*line_no, file_path)));
    return static_cast<readstat_t>(trace_end_d(trace_name, Read_ok));
  }
}

// Calls visit(dir, dir_len) for each ':'-separated entry of dirs in order
// (an entry is not terminated; an empty one is the root's "" entry) until
// visit returns true.
template <typename Visit> void for_each_dir(const char *dirs, Visit visit) {
  for (const char *entry = dirs;;) {
    const char *colon = std::strchr(entry, ':');
    const size_t len = colon ? size_t(colon - entry) : std::strlen(entry);
    if (visit(entry, len) || colon == nullptr)
      return;
    entry = colon + 1;
  }
}

// Writes message (line) about an entry/fname path that does not fit.
void report_long_path(int line, const char *dir, size_t dir_len,
                      const char *fname) {
  put_msg(line, {"File path [", std::string_view(dir, dir_len), "] / [", fname,
                 "] exceeds maximum length ", static_cast<unsigned>(kPathSize),
                 ".\n"});
}

// Builds dir/fname into path; false (reported at message line) when it
// would not fit.
bool build_path(char (&path)[kPathSize], const char *dir, size_t dir_len,
                const char *fname, size_t fname_len, int line) {
  if (dir_len + 1 + fname_len >= kPathSize) {
    report_long_path(line, dir, dir_len, fname);
    return false;
  }
  std::memcpy(path, dir, dir_len);
  path[dir_len] = '/';
  std::memcpy(path + dir_len + 1, fname, fname_len);
  path[dir_len + 1 + fname_len] = '\0';
  return true;
}

// Opens one candidate of a directory search. 0 opened; -1 no such file
// (the search goes on); -2 the file is there but cannot be read as one,
// reported with the caller's two message lines (the search stops).
int open_candidate(const char *path, FILE **fptr, int fopen_line,
                   int msg_line) {
  *fptr = nullptr;
  FILE *fp = std::fopen(path, "r");
  if (fp == nullptr && (errno == ENOENT || errno == ENOTDIR)) {
    debugf("file [%s] does not exist\n", path);
    return -1;
  }
  if (fp != nullptr) {
    // A directory opens for reading but is no configuration file.
    struct stat st;
    int err = EISDIR;
    if (fstat(fileno(fp), &st) != 0)
      err = errno;
    else if (!S_ISDIR(st.st_mode)) {
      *fptr = fp;
      return 0;
    }
    std::fclose(fp);
    errno = err;
  }
  unix_error("fopen() failed", "", fopen_line);
  put_msg(msg_line, {"Could not open configuration file [", path, "].\n"});
  return -2;
}

} // namespace

readstat_t cfg_read(const char **field, unsigned short num_of_fields,
                    unsigned long *line_no, char delim, FILE *fptr,
                    const char *file_path) {
  return read_record("cfg_read", field, num_of_fields, line_no, delim, fptr,
                     file_path, Reject::Skip, nullptr);
}

readstat_t cfg_read_strict(const char **field, unsigned short num_of_fields,
                           unsigned long *line_no, char delim, FILE *fptr,
                           const char *file_path) {
  return read_record("cfg_read_strict", field, num_of_fields, line_no, delim,
                     fptr, file_path, Reject::Stop, nullptr);
}

readstat_t get_rec(char *buf, size_t size, unsigned long line_no, FILE *fptr,
                   const char *file_path) {
  PRECONDITION(buf != nullptr);
  PRECONDITION(size > 1 && size <= 0x7fffffff);
  PRECONDITION(fptr != nullptr);
  PRECONDITION(file_path != nullptr);
  size_t len;
  switch (read_text_line(buf, size, fptr, &len)) {
  case Text_line_eof:
    return Read_eof;
  case Text_line_error:
    unix_error("fgets() failed", "", 111);
    put_msg(112, {"fgets() failed on line ", line_no, " of data for file [",
                  file_path, "].\n"});
    return static_cast<readstat_t>(-1);
  case Text_line_long:
    put_msg(135,
            {"line ", line_no, " of data was longer than expected maximum ",
             static_cast<unsigned long>(size - 1), " characters.\n"});
    put_msg(136, {"That line is in file [", file_path, "].\n"});
    return static_cast<readstat_t>(-1);
  case Text_line_newline:
    buf[--len] = '\0';
    break;
  case Text_line_last: // a line all the same
    break;
  }
  // A NUL byte would end the line's text early, dropping what follows.
  if (std::memchr(buf, '\0', len) != nullptr) {
    put_msg(137, {"line ", line_no, " of file [", file_path,
                  "] holds a NUL byte.\n"});
    return static_cast<readstat_t>(-1);
  }
  if (len == 0 || buf[0] == '#')
    return Read_err;
  return Read_ok;
}

int split_cfg_fields(const char **field, unsigned short num_of_fields,
                     char *line, unsigned long line_no, char delim, char escape,
                     const char *file_path) {
  PRECONDITION(field != nullptr);
  PRECONDITION(line != nullptr);
  PRECONDITION(file_path != nullptr);
  if (delim == '\0') {
    if (num_of_fields > 0)
      field[0] = line;
    debugf("Columns processed:\n");
    debugf("1. [%s]\n", line);
    return 0;
  }
  debugf("Line %lu of configuration [%s].\n", line_no, file_path);
  size_t count = 0;
  char *start = line;
  for (char *p = line; *p != '\0'; ++p) {
    if (*p != delim || (p > line && p[-1] == escape))
      continue;
    *p = '\0';
    if (count < num_of_fields)
      field[count] = start;
    ++count;
    debugf("Parsed field %hu value [%s].\n", static_cast<unsigned short>(count),
           start);
    start = p + 1;
  }
  if (count < num_of_fields)
    field[count] = start;
  ++count;
  debugf("Parsed field %hu value [%s].\n", static_cast<unsigned short>(count),
         start);
  if (count != num_of_fields) {
    put_msg(240, {"line ", line_no, " of file [", file_path, "] had ",
                  static_cast<unsigned short>(count), " fields; expected ",
                  num_of_fields, " fields.\n"});
    return -1;
  }
  return 0;
}

void put_entry_line(int msg_line, unsigned long line_no,
                    const char *file_path) {
  PRECONDITION(file_path != nullptr);
  put_msg(msg_line, {"That entry is line ", line_no, " of control file [",
                     file_path, "].\n"});
}

void put_carriage_return(int msg_line, unsigned long line_no,
                         const char *file_path) {
  PRECONDITION(file_path != nullptr);
  put_msg(msg_line, {"line ", line_no, " of file [", file_path,
                     "] ends with a carriage return; lines must end with a "
                     "newline alone.\n"});
}

void strip_escape(char **field, unsigned short num_of_fields, char delim,
                  char escape) {
  PRECONDITION(field != nullptr);
  if (delim == '\0')
    return;
  for (unsigned short i = 0; i < num_of_fields; ++i) {
    PRECONDITION(field[i] != nullptr);
    remove_escapes(field[i], delim, escape);
    debugf("%hu. [%s]\n", static_cast<unsigned short>(i + 1), field[i]);
  }
}

readstat_t cfg_lookup(const char **field, unsigned short num_of_fields,
                      char delim, const char *fname, const char *env_path_var,
                      const char *key) {
  PRECONDITION(field != nullptr);
  PRECONDITION(num_of_fields > 0);
  PRECONDITION(fname != nullptr);
  PRECONDITION(env_path_var != nullptr);
  PRECONDITION(key != nullptr);
  if (debug_flag)
    std::fprintf(stderr,
                 "%s( num_of_fields = %hu, fname = [%s], env_path_var = [%s], "
                 "key = [%s] )\n",
                 "cfg_lookup", num_of_fields, fname, env_path_var, key);
  trace_start("cfg_lookup");
  readstat_t rc = Read_err;
  const char *dirs = std::getenv(env_path_var);
  if (dirs == nullptr) {
    put_msg(55, {"Configuration environment variable [", env_path_var,
                 "] was not found.\n"});
  } else {
    // Each entry is tried in turn; found or failed ends the search, and
    // the last entry tried gives the result.
    for_each_dir(dirs, [&](const char *dir, size_t dir_len) {
      rc =
          cfg_lookup_dir(field, num_of_fields, delim, fname, key, dir, dir_len);
      return rc == Read_ok || rc == -1;
    });
  }
  debugf("%s matching configuration record.\n",
         rc == Read_ok ? "Found" : "Did not find");
  return static_cast<readstat_t>(trace_end_d("cfg_lookup", rc));
}

readstat_t cfg_lookup_dir(const char **field, unsigned short num_of_fields,
                          char delim, const char *fname, const char *key,
                          const char *dir, size_t dir_len) {
  PRECONDITION(field != nullptr);
  PRECONDITION(num_of_fields > 0);
  PRECONDITION(fname != nullptr);
  PRECONDITION(key != nullptr);
  PRECONDITION(dir != nullptr);
  char path[kPathSize];
  if (!build_path(path, dir, dir_len, fname, std::strlen(fname), 116))
    return Read_err;
  FILE *fp = nullptr;
  switch (open_candidate(path, &fp, 142, 143)) {
  case -1:
    return Read_err;
  case -2:
    return static_cast<readstat_t>(-1);
  }
  unsigned long line_no = 0;
  readstat_t rc;
  do {
    rc = read_record("cfg_read", field, num_of_fields, &line_no, delim, fp,
                     path, Reject::StopOnKeyOnly, key);
  } while (rc == Read_ok && strcasecmp(field[0], key) != 0);
  if (rc == Read_err) {
    // The record meant for this key is broken: a record of the same name
    // further along the path must not stand in for it.
    put_msg(156, {"Record for [", key, "] on line ", line_no,
                  " of configuration file [", path,
                  "] was rejected; the search stops.\n"});
    rc = static_cast<readstat_t>(-1);
  }
  if (std::fclose(fp) != 0) {
    unix_error("fclose() failed", "", 167);
    put_msg(168, {"Could not close configuration file [", path, "].\n"});
  }
  return rc;
}

FILE *cfg_open(const char *fname, const char *env_path_var) {
  PRECONDITION(fname != nullptr);
  PRECONDITION(env_path_var != nullptr);
  if (debug_flag)
    std::fprintf(stderr, "%s( fname = [%s], env_path_var = [%s] )\n",
                 "cfg_open", fname, env_path_var);
  trace_start("cfg_open");
  if (std::strchr(fname, '/') != nullptr) {
    FILE *fp = std::fopen(fname, "r");
    if (fp == nullptr) {
      unix_error("fopen() failed", "", 56);
      put_msg(57, {"Could not open Qelta field definitions [", fname, "].\n"});
    }
    return trace_end_ptr("cfg_open", fp);
  }
  const char *dirs = std::getenv(env_path_var);
  if (dirs == nullptr) {
    put_msg(69, {"Environment variable [", env_path_var, "] not defined.\n"});
    return trace_end_ptr("cfg_open", (FILE *)nullptr);
  }
  const size_t fname_len = std::strlen(fname);
  FILE *fp = nullptr;
  int rc = -1;
  for_each_dir(dirs, [&](const char *dir, size_t dir_len) {
    rc = cfg_open_dir(&fp, dir, dir_len, fname, fname_len);
    return rc != -1;
  });
  if (rc == 0)
    return trace_end_ptr("cfg_open", fp);
  if (rc == -2)
    return trace_end_ptr("cfg_open", (FILE *)nullptr);
  put_msg(93, {"Could not find configuration file [", fname, "] in [",
               env_path_var, "] containing [", dirs, "].\n"});
  return trace_end_ptr("cfg_open", (FILE *)nullptr);
}

int cfg_open_dir(FILE **fptr, const char *dir, size_t dir_len,
                 const char *fname, size_t fname_len) {
  PRECONDITION(fptr != nullptr);
  PRECONDITION(dir != nullptr);
  PRECONDITION(fname != nullptr);
  *fptr = nullptr;
  char path[kPathSize];
  if (!build_path(path, dir, dir_len, fname, fname_len, 118))
    return -1;
  const int rc = open_candidate(path, fptr, 144, 145);
  if (rc == 0)
    debugf("opened configuration file [%s]\n", path);
  return rc;
}

std::vector<std::string> cfg_find_all(const char *fname,
                                      const char *env_path_var) {
  PRECONDITION(fname != nullptr);
  PRECONDITION(env_path_var != nullptr);
  std::vector<std::string> found;
  const auto keep = [&found](std::string path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      found.push_back(std::move(path));
  };
  if (std::strchr(fname, '/') != nullptr) {
    keep(fname);
    return found;
  }
  if (const char *dirs = std::getenv(env_path_var); dirs != nullptr)
    for_each_dir(dirs, [&](const char *dir, size_t dir_len) {
      keep(std::string(dir, dir_len) + "/" + fname);
      return false;
    });
  return found;
}
