// The join tool's command line: option parsing, the checks of the options
// that go together, the argument listing under -d and the usage text; the
// options turned into the control records that a control file would give;
// and the input and output filters.
#include "recjoin.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "rectool/keys.h"
#include "rectool/options.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/strutil.h"

namespace recjoin {

namespace {

// Splits a comma-separated list of field names (none is no field) into a
// table whose count must fit an unsigned short. what names the list in
// the message.
int split_names(char ***tbl, unsigned short *cnt, const char *list,
                const char *what) {
  // Receives the number of names the list held; only the returned status is looked at. An empty
  // list is accepted here, and any result other than the three named ones falls through to -1 with
  // no message from this function.
  unsigned long given;
  switch (rectool::split_field_list(tbl, cnt, &given, list)) {
  case rectool::Field_list_ok:
  case rectool::Field_list_empty:
    return 0;
  case rectool::Field_list_too_long:
    // 65535 is the largest value an unsigned short count can hold.
    put_msg(104, {"Too many ", what, " fields: at most 65535.\n"});
    break;
  }
  return -1;
}

} // namespace

// Every out-parameter is cleared before parsing. The join flag starts at 'I' and the unique-join
// letter at 0, so leaving out -m or -u passes checks 164 and 199 as an inner join with no unique
// join.
int get_args(int argc, char *const *argv, char **input_qelta_name,
             char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, char **sort_key,
             char **join_qelta_name, char **data_fields,
             char *inner_outer_join_flag, char **outer_join_status_field,
             char *unique_join, char **input_filter_file_name,
             char **join_filter_file_name, char **output_filter_file_name,
             char **control_file, char **ipc_key) {
  PRECONDITION(argv != nullptr);
  PRECONDITION(input_qelta_name != nullptr);
  PRECONDITION(output_qelta_name != nullptr);
  PRECONDITION(thread_input_flag != nullptr);
  PRECONDITION(thread_output_flag != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(sort_key != nullptr);
  PRECONDITION(join_qelta_name != nullptr);
  PRECONDITION(data_fields != nullptr);
  PRECONDITION(inner_outer_join_flag != nullptr);
  PRECONDITION(outer_join_status_field != nullptr);
  PRECONDITION(unique_join != nullptr);
  PRECONDITION(input_filter_file_name != nullptr);
  PRECONDITION(join_filter_file_name != nullptr);
  PRECONDITION(output_filter_file_name != nullptr);
  PRECONDITION(control_file != nullptr);
  PRECONDITION(ipc_key != nullptr);

  *input_qelta_name = nullptr;
  *output_qelta_name = nullptr;
  *thread_input_flag = 0;
  *thread_output_flag = 0;
  *qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = 0;
  *sort_key = nullptr;
  *join_qelta_name = nullptr;
  *data_fields = nullptr;
  *inner_outer_join_flag = 'I';
  *outer_join_status_field = nullptr;
  *unique_join = 0;
  *input_filter_file_name = nullptr;
  *join_filter_file_name = nullptr;
  *output_filter_file_name = nullptr;
  *control_file = nullptr;
  *ipc_key = nullptr;

  using namespace rectool;
  // -m and -u keep the first letter of their value, upper-cased.
  const auto first_letter = [](char letter, char *target) {
    // Only value[0] is kept, upper-cased through unsigned char so a byte above 127 never reaches
    // toupper as a negative value. "-m outer" gives 'O' and "-u first" gives 'F'. Any text after
    // the first letter is ignored, so "-m ox" is taken as 'O'. An empty value stores 0, which
    // check 164 refuses for -m but which means no unique join for -u.
    return custom_option(letter, true, [target](char *value) {
      *target =
          static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
      return static_cast<int>(Option_ok);
    });
  };
  // Without -c the options describe the join; with it, only -d and -t
  // count, and the options that name files or fields are refused.
  const auto with_control = [control_file] { return *control_file != nullptr; };
  // Wraps a check so that it always passes once -c has been given. With -c, check 206 is the only
  // one that can fail. with_control reads *control_file each time it is called, so it sees the
  // value left after parsing.
  const auto without_control_or = [with_control](auto test) {
    return [with_control, test] { return with_control() || test(); };
  };
  const command_line cl{
      "recjoin",
      usage,
      {text_option('a', ipc_key), text_option('c', control_file),
       debug_option(), text_option('f', data_fields),
       text_option('i', input_qelta_name), text_option('j', join_qelta_name),
       text_option('k', sort_key), first_letter('m', inner_outer_join_flag),
       text_option('o', output_qelta_name),
       text_option('s', outer_join_status_field),
       tags_option('t', qelta_tag_tbl, qelta_tag_tbl_cnt),
       flag_option('r', thread_input_flag),
       flag_option('w', thread_output_flag), first_letter('u', unique_join),
       text_option('x', input_filter_file_name),
       text_option('y', join_filter_file_name),
       text_option('z', output_filter_file_name)},
      {{[=] {
          // Only -i, -j, -o, -k and -f are tested here. The remaining options may appear together
          // with -c without this check refusing them.
          return !with_control() ||
                 (*input_qelta_name == nullptr && *join_qelta_name == nullptr &&
                  *output_qelta_name == nullptr && *sort_key == nullptr &&
                  *data_fields == nullptr);
        },
        206, "Cannot specify control file with other arguments.\n"},
       {without_control_or([=] {
          // The first_letter option has already upper-cased the value, so "-m i" and "-m I" both
          // pass.
          return *inner_outer_join_flag == 'I' || *inner_outer_join_flag == 'O';
        }),
        164, "Join flag must be (I)nner or (O)uter.\n"},
       {without_control_or([=] { return *input_qelta_name != nullptr; }), 171,
        "Must specify input qelta name.\n"},
       {without_control_or([=] { return *join_qelta_name != nullptr; }), 178,
        "Must specify join qelta name.\n"},
       {without_control_or([=] { return *output_qelta_name != nullptr; }), 185,
        "Must specify output qelta name.\n"},
       {without_control_or([=] { return *sort_key != nullptr; }), 192,
        "Must specify sort key.\n"},
       {without_control_or([=] {
          // 0 is the value get_args cleared the flag to, so leaving out -u passes this check.
          return *unique_join == 0 || *unique_join == 'F' ||
                 *unique_join == 'L';
        }),
        199, "Unique join must be (F)irst or (L)ast.\n"}},
      {list_text("IPC Key", ipc_key),
       list_text("Control File", control_file),
       list_text("Input Qelta Name", input_qelta_name),
       list_text("Join Qelta Name", join_qelta_name),
       list_text("Output Qelta Name", output_qelta_name),
       list_text("Input Filter File Name", input_filter_file_name),
       list_text("Join Filter File Name", join_filter_file_name),
       list_text("Output Filter File Name", output_filter_file_name),
       list_flag("Thread Input Flag", thread_input_flag),
       list_flag("Thread Output Flag", thread_output_flag),
       list_line("Input files:\n"),
       list_tags("Qelta Tag", qelta_tag_tbl, qelta_tag_tbl_cnt),
       list_text("Sort Key", sort_key),
       list_char("Join Method", inner_outer_join_flag),
       list_text("Outer Join Status Field", outer_join_status_field),
       {[unique_join] {
         // A '-' is printed when no unique join was requested, because the stored value is then 0.
         std::fprintf(stderr, "Unique Join: [%c]\n",
                      *unique_join != 0 ? *unique_join : '-');
       }}}};
  return parse_command_line(argc, argv, cl);
}

// -u is documented with lowercase (f) and (l), but either case is accepted because first_letter
// upper-cases the value before check 199.
void usage(const char *program_name) {
  rectool::print_usage(
      program_name,
      " [-a 0xN] [-c file] [-d] -k field,field... -i qelta -j qelta -f "
      "field,field... -o qelta [-m c] [-t %x=abc] [-r] [-s field] [-u c] [-w] "
      "[-x file] [-y file] [-z file]",
      "\t-a -> shared memory IPC key\n"
      "\t-c -> control file name\n"
      "\t-d -> debug\n"
      "\t-k -> key fields\n"
      "\t-i -> input Qelta\n"
      "\t-j -> join Qelta\n"
      "\t-f -> fields to use from joined qelta\n"
      "\t-o -> output Qelta\n"
      "\t-m -> join method: (I)nner(default) or (O)uter\n"
      "\t-t -> Qelta path tags\n"
      "\t-r -> thread input (default no threading)\n"
      "\t-s -> outer join status field\n"
      "\t-u -> unique join w/ (f)irst or (l)ast\n"
      "\t-w -> thread output (default no threading)\n"
      "\t-x -> input filter file\n"
      "\t-y -> join filter file\n"
      "\t-z -> output filter file\n");
}

// Builds the same input, join and output control records that a control file would give. The
// caller must pass values that get_args has checked without -c; with -c, get_args does not check
// the preconditions below. The input, the output and the single join entry share one tag table.
int assign_cmd_line_information(
    input_ctl_t *input_ctl, join_ctl_t **join_ctl_tbl,
    unsigned short *join_ctl_tbl_cnt, output_ctl_t *output_ctl,
    char *input_qelta_name, char *key_argument, char *data_fields,
    char *input_filter_file_name, char *output_filter_file_name,
    qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
    char *output_qelta_name, char *join_qelta_name, char inner_outer_join_flag,
    char unique_join, char *outer_join_status_field,
    char *join_filter_file_name, char *ipc_key, int thread_input_flag,
    int thread_output_flag) {
  PRECONDITION(input_ctl != nullptr);
  PRECONDITION(join_ctl_tbl != nullptr);
  PRECONDITION(join_ctl_tbl_cnt != nullptr);
  PRECONDITION(output_ctl != nullptr);
  PRECONDITION(input_qelta_name != nullptr);
  PRECONDITION(key_argument != nullptr);
  PRECONDITION(output_qelta_name != nullptr);
  PRECONDITION(join_qelta_name != nullptr);
  PRECONDITION(inner_outer_join_flag == 'I' || inner_outer_join_flag == 'O');
  PRECONDITION(unique_join == 0 || unique_join == 'F' || unique_join == 'L');
  trace_start("assign_cmd_line_information");
  *join_ctl_tbl = nullptr;
  *join_ctl_tbl_cnt = 0;
  *input_ctl = input_ctl_t{};
  input_ctl->qelta_name = input_qelta_name;
  input_ctl->qelta_tag_tbl = qelta_tag_tbl;
  input_ctl->qelta_tag_tbl_cnt = qelta_tag_tbl_cnt;
  input_ctl->blocks_per_buffer_cnt = 2;
  // With -r the input gets 3 buffers, otherwise 1. Each buffer has 2 blocks.
  input_ctl->buffer_cnt = thread_input_flag ? 3 : 1;
  *output_ctl = output_ctl_t{};
  output_ctl->qelta_name = output_qelta_name;
  output_ctl->qelta_tag_tbl = qelta_tag_tbl;
  output_ctl->qelta_tag_tbl_cnt = qelta_tag_tbl_cnt;
  output_ctl->blocks_per_buffer_cnt = 2;
  output_ctl->buffer_cnt = thread_output_flag ? 3 : 1;
  // The output is opened in Qelta_trunc mode, while the input and the join qelta use the default
  // mode that input_ctl_t{} and join_ctl_t{} give.
  output_ctl->qelta_open_mode = Qelta_trunc;
  // The input filter is loaded before the output filter. If the output filter then fails, the
  // input filter stays in input_ctl, and *join_ctl_tbl is still NULL because the join entry has
  // not been allocated yet.
  if ((input_filter_file_name != nullptr &&
       load_record_filter(&input_ctl->record_filter,
                          &input_ctl->record_filter_origin,
                          input_filter_file_name) != 0) ||
      (output_filter_file_name != nullptr &&
       load_record_filter(&output_ctl->record_filter,
                          &output_ctl->record_filter_origin,
                          output_filter_file_name) != 0))
    return trace_end_d("assign_cmd_line_information", -1);

  // The join table always holds exactly one entry when built from the command line.
  join_ctl_t *entry = new_table<join_ctl_t>(1, 95);
  if (entry == nullptr)
    return trace_end_d("assign_cmd_line_information", -1);
  *entry = join_ctl_t{};
  entry->qelta_name = join_qelta_name;
  entry->unique_join_flag = unique_join;
  entry->inner_outer_join_flag = inner_outer_join_flag;
  entry->status_field = outer_join_status_field;
  entry->qelta_tag_tbl = qelta_tag_tbl;
  entry->qelta_tag_tbl_cnt = qelta_tag_tbl_cnt;
  entry->blocks_per_buffer_cnt = 2;
  entry->buffer_cnt = 1;
  entry->ipc_key = ipc_key;
  entry->initial_read_flag = 1;
  // *join_ctl_tbl and its count are set only at the end, so after any -1 from here on the caller
  // still sees NULL and 0.
  if (split_names(&entry->key_field_tbl, &entry->key_field_tbl_cnt,
                  key_argument, "key") != 0 ||
      (data_fields != nullptr &&
       split_names(&entry->copy_field_tbl, &entry->copy_field_tbl_cnt,
                   data_fields, "copy") != 0))
    return trace_end_d("assign_cmd_line_information", -1);
  // This catches a -k value that names no field, such as an empty string, which split_names
  // accepts.
  if (entry->key_field_tbl_cnt == 0) {
    // Every join compares at least one key field.
    put_msg(117, {"Sort key must name at least one field.\n"});
    return trace_end_d("assign_cmd_line_information", -1);
  }
  if (join_filter_file_name != nullptr &&
      load_record_filter(&entry->record_filter, &entry->record_filter_origin,
                         join_filter_file_name) != 0)
    return trace_end_d("assign_cmd_line_information", -1);

  *join_ctl_tbl = entry;
  *join_ctl_tbl_cnt = 1;
  // The dumps run only under -d and only once all three records are complete.
  if (debug_flag) {
    dump_input_ctl(input_ctl);
    dump_join_ctl(*join_ctl_tbl, *join_ctl_tbl_cnt);
    dump_output_ctl(output_ctl);
  }
  return trace_end_d("assign_cmd_line_information", 0);
}

int load_record_filter(sexpr_t **record_filter, const where_origin **origin,
                       const char *file_name) {
  PRECONDITION(origin != nullptr);
  auto *lines = new sexpr_line_table;
  if (rectool::load_filter_file(record_filter, lines, file_name, 162) != 0) {
    delete lines;
    return -1;
  }
  *origin = new where_origin{file_name, lines, false};
  return 0;
}

// Compiles each loaded filter tree against its own qelta; a record with no tree leaves its result
// NULL. The input filter is compiled first, so a failure there leaves *output_filter NULL. A
// failure on the output filter leaves *input_filter already set.
int compile_io_filters(void **input_filter, void **output_filter,
                       const input_ctl_t &input_ctl,
                       const output_ctl_t &output_ctl, qelta_t *input_qelta,
                       qelta_t *output_qelta) {
  PRECONDITION(input_filter != nullptr);
  PRECONDITION(output_filter != nullptr);
  PRECONDITION(input_qelta != nullptr);
  PRECONDITION(output_qelta != nullptr);
  trace_start("compile_io_filters");
  *input_filter = nullptr;
  *output_filter = nullptr;
  // Pairs each result slot with its tree, origin and qelta, and with the two message lines: 51 and
  // 55 for the input, 63 and 65 for the output.
  struct io_filter {
    void **result;
    sexpr_t *tree;
    const where_origin *origin;
    qelta_t *qelta;
    int line;
    int file_line;
  };
  const io_filter filters[] = {
      {input_filter, input_ctl.record_filter, input_ctl.record_filter_origin,
       input_qelta, 51, 55},
      {output_filter, output_ctl.record_filter, output_ctl.record_filter_origin,
       output_qelta, 63, 65},
  };
  // *f.origin is dereferenced only when a tree is present, which relies on load_record_filter
  // setting the tree and the origin together.
  for (const io_filter &f : filters)
    if (f.tree != nullptr &&
        rectool::compile_filter_tree(f.result, f.tree, *f.origin, f.qelta,
                                     nullptr, f.line, f.file_line) != 0)
      return trace_end_d("compile_io_filters", -1);
  return trace_end_d("compile_io_filters", 0);
}

} // namespace recjoin
