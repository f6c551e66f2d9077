// The record loop: every input record that the input filter accepts is
// given the output layout by field name, transformed, and written through
// the output filter.
#include "rectrans.h"

#include "rectool/records.h"
#include "rectool/skeleton.h"
#include "util/msg.h"

namespace rectrans {

// For each record the input filter accepts, the same-named input values are first copied into the
// output binds through field_ndx_tbl, then the entries run, so a transformed value replaces the
// copied one. Only after both steps is the record written through the output filter.
int process_file(trnsfrm_t *trnsfrm, unsigned short trnsfrm_cnt,
                 qelta_t *output, qelta_t *input,
                 const unsigned short *field_ndx_tbl, void *input_filter,
                 void *output_filter) {
  PRECONDITION(trnsfrm != nullptr);
  PRECONDITION(output != nullptr);
  PRECONDITION(input != nullptr);
  PRECONDITION(field_ndx_tbl != nullptr);
  static const char fn[] = "process_file";
  trace_start(fn);
  int got;
  while ((got = rectool::read_accepted(input, input_filter, 58,
                                       "input where_condition() failed [")) ==
         1) {
    rectool::copy_record_to_bind(output->bind, input->bind, field_ndx_tbl,
                                 output->bind_cnt);
    unsigned short failed = 0;
    // failed gives the index of the entry that stopped, so the follow-up message can name its
    // field, the input record and the control-file line.
    if (process_trnsfrm(trnsfrm, trnsfrm_cnt, &failed) != 0) {
      const trnsfrm_t &t = trnsfrm[failed];
      put_msg(86, {"That is field [", t.input_field_name, "] of record ",
                   input->record_cnt, " of file [", input->file_name,
                   "], transformed by the entry on line ", t.control_line,
                   " of control file [", t.control_file, "].\n"});
      return trace_end_d(fn, -1);
    }
    if (rectool::output_record(output, output_filter, 52) != 0)
      return trace_end_d(fn, -1);
  }
  // -1 from read_accepted has already been reported. Any other end of the loop is accepted only
  // when the input says all of its data was read.
  if (got == -1)
    return trace_end_d(fn, -1);
  if (input->error != Qelta_all_data_processed) {
    put_msg(84, {"Failed to read all data.\n"});
    return trace_end_d(fn, -1);
  }
  return trace_end_d(fn, 0);
}

} // namespace rectrans
