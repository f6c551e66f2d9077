// The record-tool skeleton.
#include "rectool/skeleton.h"

#include "filter/where.h"
#include "rectool/fields.h"
#include "util/msg.h"

namespace rectool {

namespace {

// The filters' error texts are cut to this size.
constexpr size_t error_buffer_size = 256;

// The message shared by compile_filter and read_filter_file. The second bracket holds either the
// compiler's error text or sexpr_error's text for a file that could not be read.
void put_compile_file_failure(int line, const char *file_name,
                              const char *text) {
  put_msg(line, {"where_compile_file() failed [", file_name, "]\n\t+ [", text,
                 "].\n"});
}

} // namespace

int compile_filter(void **filter, const char *file_name, qelta_t *qelta,
                   int line) {
  PRECONDITION(filter != nullptr);
  PRECONDITION(qelta != nullptr);
  *filter = nullptr;
  // A NULL file name is no failure. The filter stays NULL, which read_accepted and output_record
  // take as accepting every record.
  if (file_name == nullptr)
    return 0;
  // Starts empty so that the message has a defined text even if nothing is written into it.
  char errbuf[error_buffer_size] = "";
  if (where_compile_file(filter, errbuf, sizeof errbuf, file_name, qelta) !=
      0) {
    put_compile_file_failure(line, file_name, errbuf);
    return -1;
  }
  return 0;
}

int read_filter_file(sexpr_t **tree, sexpr_line_table *lines,
                     const char *file_name, int line) {
  PRECONDITION(tree != nullptr);
  PRECONDITION(lines != nullptr);
  *tree = nullptr;
  if (file_name == nullptr)
    return 0;
  // Unlike load_filter_file, a read failure is reported in the compile message. sexpr_error's text
  // stands where the compiler's text would.
  if (const int code = where_load_file(tree, lines, file_name); code != 0) {
    put_compile_file_failure(line, file_name, sexpr_error(code));
    return -1;
  }
  return 0;
}

int compile_read_filter(void **filter, sexpr_t *tree,
                        const sexpr_line_table &lines, const char *file_name,
                        qelta_t *qelta, int line) {
  PRECONDITION(filter != nullptr);
  PRECONDITION(qelta != nullptr);
  *filter = nullptr;
  // A NULL tree, which read_filter_file leaves for a NULL file name, gives a NULL filter. Only a
  // real tree needs a file name to name in its origin.
  if (tree == nullptr)
    return 0;
  PRECONDITION(file_name != nullptr);
  char errbuf[error_buffer_size] = "";
  // The origin carries the file name and its line table, so the compiler can name the file in its
  // messages. On failure *filter is cleared again, so no partly compiled filter reaches the
  // caller.
  if (where_compile_tree(filter, errbuf, sizeof errbuf, tree,
                         {file_name, &lines, false}, qelta) != 0) {
    *filter = nullptr;
    put_compile_file_failure(line, file_name, errbuf);
    return -1;
  }
  return 0;
}

int compile_filters(void **input_filter, void **output_filter,
                    const char *input_filter_file_name,
                    const char *output_filter_file_name, qelta_t *input_qelta,
                    qelta_t *output_qelta, filter_lines lines) {
  PRECONDITION(input_filter != nullptr);
  PRECONDITION(output_filter != nullptr);
  PRECONDITION(input_qelta != nullptr);
  PRECONDITION(output_qelta != nullptr);
  // *output_filter is cleared before the compiles because a failed input compile short-circuits
  // the || and skips the second compile_filter. Without this the output filter would be left
  // unset. compile_filter clears input_filter itself.
  trace_start("compile_filters");
  *output_filter = nullptr;
  if (compile_filter(input_filter, input_filter_file_name, input_qelta,
                     lines.input) != 0 ||
      compile_filter(output_filter, output_filter_file_name, output_qelta,
                     lines.output) != 0)
    return trace_end_d("compile_filters", -1);
  return trace_end_d("compile_filters", 0);
}

int load_filter_file(sexpr_t **tree, sexpr_line_table *lines,
                     const char *file_name, int line) {
  PRECONDITION(tree != nullptr);
  PRECONDITION(lines != nullptr);
  PRECONDITION(file_name != nullptr);
  *tree = nullptr;
  // Unlike read_filter_file, a file name is required here and the failure has a message of its
  // own. *tree was cleared first, so a failed load leaves it NULL.
  if (const int code = where_load_file(tree, lines, file_name); code != 0) {
    put_msg(line, {"failed to load s-expression record filter from file [",
                   file_name, "]: [", sexpr_error(code), "]\n"});
    return -1;
  }
  return 0;
}

int compile_filter_tree(void **filter, sexpr_t *tree,
                        const where_origin &origin, qelta_t *qelta,
                        const char *joining_qelta_name, int line,
                        int file_line) {
  PRECONDITION(filter != nullptr);
  PRECONDITION(tree != nullptr);
  PRECONDITION(qelta != nullptr);
  *filter = nullptr;
  char errbuf[error_buffer_size] = "";
  if (where_compile_tree(filter, errbuf, sizeof errbuf, tree, origin, qelta) ==
      0)
    return 0;
  *filter = nullptr;
  // A joining name adds " for joining qelta [name]" after "failed".
  if (joining_qelta_name != nullptr)
    put_msg(line, {"where_compile_sexpr() failed for joining qelta [",
                   joining_qelta_name, "]\n\t+ [", errbuf, "].\n"});
  else
    put_msg(line, {"where_compile_sexpr() failed\n\t+ [", errbuf, "].\n"});
  // An origin with no file name gets no second line.
  if (origin.file_name != nullptr)
    put_filter_file_failure(file_line, origin.file_name);
  return -1;
}

void put_filter_file_failure(int line, const char *file_name) {
  put_msg(line, {"Filter in file [", file_name, "] failed to compile.\n"});
}

void copy_record_to_bind(qelta_bind_t *bind, const qelta_bind_t *rec,
                         const unsigned short *field_ndx_tbl,
                         unsigned short bind_cnt) {
  trace_in("copy_record_to_bind");
  point_at_fields(bind, rec, field_ndx_tbl, bind_cnt);
  trace_out_void("copy_record_to_bind");
}

int output_record(qelta_t *qelta, void *output_filter, int line) {
  PRECONDITION(qelta != nullptr);
  trace_in("output_record");
  if (output_filter != nullptr) {
    where_result_t result = Where_result_false;
    char errbuf[error_buffer_size];
    errbuf[0] = '\0';
    if (where_condition(&result, errbuf, sizeof errbuf, output_filter) != 0) {
      put_msg(line, {"output where_condition() failed [", errbuf, "].\n"});
      where_put_failure(output_filter);
      return trace_out("output_record", -1);
    }
    // A record the filter finds false (or anything but true) is dropped with 0, not reported.
    if (result != Where_result_true)
      return trace_out("output_record", 0);
  }
  // Any nonzero result of qelta_write becomes -1.
  return trace_out("output_record", qelta_write(qelta) == 0 ? 0 : -1);
}

} // namespace rectool
