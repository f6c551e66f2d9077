// The partition tool's outputs: the output tag table, the check that every
// partition writes its own file and none a file the run reads, opening a
// partition's output with its binds pointed at the input's values, and the
// closing phase.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recpart.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

namespace recpart {

int assign_output_tags(qelta_tag_t **tag_tbl, unsigned short *tag_cnt,
                       qelta_tag_t *output_qelta_tag_tbl,
                       unsigned short output_qelta_tag_tbl_cnt,
                       qelta_tag_t *qelta_tag_tbl,
                       unsigned short qelta_tag_tbl_cnt,
                       const char *output_partition_tag) {
  static const char fn[] = "assign_output_tags";
  trace_start(fn);
  PRECONDITION(tag_tbl != nullptr);
  PRECONDITION(tag_cnt != nullptr);
  PRECONDITION(output_partition_tag != nullptr);
  *tag_tbl = nullptr;
  *tag_cnt = 0;

  auto *tbl = new_table<qelta_tag_t>(1, 44);
  if (tbl == nullptr)
    return trace_end_d(fn, -1);
  // The library only reads tag texts; the value is replaced by each
  // partition's value before its output is opened.
  tbl[0].tag = const_cast<char *>(output_partition_tag);
  tbl[0].value = const_cast<char *>(output_partition_tag);
  unsigned short cnt = 1;
  if (append_tag(&tbl, &cnt, output_qelta_tag_tbl, output_qelta_tag_tbl_cnt) ==
          -1 ||
      append_tag(&tbl, &cnt, qelta_tag_tbl, qelta_tag_tbl_cnt) == -1) {
    free(tbl);
    return trace_end_d(fn, -1);
  }
  *tag_tbl = tbl;
  *tag_cnt = cnt;
  return trace_end_d(fn, 0);
}

int map_bind(qelta_bind_t **output_sorted_bind, unsigned short output_cnt,
             qelta_bind_t **input_sorted_bind, unsigned short input_cnt) {
  static const char fn[] = "map_bind";
  trace_start(fn);
  PRECONDITION(output_sorted_bind != nullptr);
  PRECONDITION(input_sorted_bind != nullptr);
  unsigned short o = 0;
  unsigned short i = 0;
  while (o < output_cnt && i < input_cnt) {
    int c = qelta_bind_field_name_cmp(&output_sorted_bind[o],
                                      &input_sorted_bind[i]);
    if (c == 0) {
      output_sorted_bind[o]->field_buffer = input_sorted_bind[i]->field_buffer;
      output_sorted_bind[o]->field_length = input_sorted_bind[i]->field_length;
      ++o;
      ++i;
    } else if (c < 0) {
      ++o;
    } else {
      ++i;
    }
  }
  return trace_end_d(fn, 0);
}

namespace {
struct output_path {
  char *path;
  unsigned short partition_ndx;
};

// The partitions' own words for a clash: a partition on a file the run
// reads, or two partitions on one file.
void put_partition_clash(const qelta_file &earlier, const qelta_file &added,
                         int line) {
  if (earlier.output)
    put_msg(line, {"Partitions [", earlier.label, "] and [", added.label,
                   "] would both write one file: data files [", earlier.path,
                   "] and [", added.path, "].\n"});
  else if (earlier.kind == nullptr)
    put_msg(line, {"Partition [", added.label, "] data file [", added.path,
                   "] is the input data file [", earlier.path,
                   "]: it would be lost.\n"});
  else
    put_msg(line, {"Partition [", added.label, "] data file [", added.path,
                   "] is the ", qelta_file_set::describe(earlier),
                   ": it would be lost.\n"});
}

// Refuses a partition whose data file is a file the run reads (opening it
// would truncate it while it is read, or destroy it for the next run),
// then two partitions whose distinct path texts lead to one file, each in
// partition order. 0, or -1 after a message.
int check_output_files(rectool::run_files *files, const char *qelta_name,
                       const output_path *paths, unsigned short path_cnt,
                       char **divvy_text, size_t *output_number) {
  // paths is sorted by text; the partitions are checked in their order.
  std::vector<const char *> path_of(path_cnt);
  for (unsigned short i = 0; i < path_cnt; ++i)
    path_of[paths[i].partition_ndx] = paths[i].path;
  files->set_reporter(put_partition_clash);
  for (unsigned short ndx = 0; ndx < path_cnt; ++ndx)
    if (files->check_output_path(qelta_name, path_of[ndx], divvy_text[ndx],
                                 output_clash_line) != 0)
      return -1;
  for (unsigned short ndx = 0; ndx < path_cnt; ++ndx)
    if (files->add_output_path(qelta_name, path_of[ndx], divvy_text[ndx], 147,
                               &output_number[ndx]) != 0)
      return -1;
  return 0;
}
} // namespace

int check_output_paths(rectool::run_files *files, const qelta_cfg_t *output_cfg,
                       qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                       char **divvy_text, unsigned short divvy_text_cnt,
                       size_t *output_number) {
  static const char fn[] = "check_output_paths";
  trace_start(fn);
  PRECONDITION(files != nullptr);
  PRECONDITION(output_cfg != nullptr);
  PRECONDITION(tag_tbl != nullptr && tag_cnt > 0);
  PRECONDITION(divvy_text != nullptr);
  PRECONDITION(output_number != nullptr);

  auto *paths = new_zeroed_table<output_path>(divvy_text_cnt, 121);
  if (paths == nullptr)
    return trace_end_d(fn, -1);
  int rc = 0;
  unsigned short made = 0;
  // The paths are made exactly as the open will make them, so that the
  // check sees what the library will open.
  for (; made < divvy_text_cnt; ++made) {
    tag_tbl[0].value = divvy_text[made];
    paths[made].path = qelta_data_path(output_cfg, tag_tbl, tag_cnt);
    if (paths[made].path == nullptr) {
      rc = -1;
      break;
    }
    paths[made].partition_ndx = made;
  }
  if (rc == 0) {
    std::sort(paths, paths + made,
              [](const output_path &a, const output_path &b) {
                int c = strcmp(a.path, b.path);
                return c != 0 ? c < 0 : a.partition_ndx < b.partition_ndx;
              });
    for (unsigned short i = 1; i < made; ++i) {
      if (strcmp(paths[i - 1].path, paths[i].path) == 0) {
        put_msg(134, {"Partitions [", divvy_text[paths[i - 1].partition_ndx],
                      "] and [", divvy_text[paths[i].partition_ndx],
                      "] would both write data file [", paths[i].path,
                      "].\n"});
        rc = -1;
        break;
      }
    }
  }
  if (rc == 0)
    rc = check_output_files(files, output_cfg->qelta_name, paths, made,
                            divvy_text, output_number);
  for (unsigned short i = 0; i < made; ++i)
    free(paths[i].path);
  free(paths);
  return trace_end_d(fn, rc);
}

int hold_outputs(partition_run_t *run) {
  // Each partition's file is held from now to the end of the run and,
  // once its first record comes, written through a second descriptor: a
  // soft limit on open files below that is raised as far as the hard one
  // allows (what the run cannot get, an open then reports).
  raise_open_file_limit(2 * static_cast<rlim_t>(run->divvy_text_cnt) + 16);
  // The file opened is refused in the words and at the line of the check
  // of its path, should a link have been swapped in between.
  for (unsigned short i = 0; i < run->divvy_text_cnt; ++i)
    if (run->files->hold_output(run->output_number[i], output_clash_line) !=
        0)
      return -1;
  return 0;
}

qelta_t *open_partition_output(partition_run_t *run,
                               unsigned short partition_ndx,
                               unsigned short blocks_per_buffer_cnt,
                               unsigned short buffer_cnt) {
  PRECONDITION(run->tag_cnt > 0 &&
               run->tag_tbl[0].tag == run->output_partition_tag);
  run->tag_tbl[0].value = run->divvy_text[partition_ndx];
  qelta_t *output;
  if (run->files->open_held_output(
          &output, run->output_number[partition_ndx], run->output_cfg,
          run->tag_tbl, run->tag_cnt, {blocks_per_buffer_cnt, buffer_cnt},
          152) != 0)
    return nullptr;
  return output;
}

int close_outputs(partition_run_t *run) {
  for (unsigned short i = 0; i < run->divvy_text_cnt; ++i) {
    if (run->output[i] == nullptr) {
      // Every partition value gets its file, even without records.
      run->output[i] = open_partition_output(run, i, 1, 1);
      if (run->output[i] == nullptr)
        return Exit_create_empty;
    }
    int rc = qelta_write_close(run->output[i]);
    run->output[i] = nullptr;
    if (rc == -1)
      return Exit_close_output;
  }
  return 0;
}

} // namespace recpart
