// Closing the change-data tool's outputs after the merge. The inputs are
// never closed: the program ends instead.
#include "recdiff.h"
#include "util/msg.h"

namespace recdiff {

int close_outputs(diff_run_t *run) {
  PRECONDITION(run != nullptr);
  // In the order the outputs were opened, each with its phase's exit code.
  const struct {
    qelta_t *qelta;
    int exit_code;
  } outputs[] = {
      {run->added.qelta, Exit_close_added},
      {run->deleted.qelta, Exit_close_deleted},
      {run->key_qelta, Exit_close_key},
      {run->change_data_qelta, Exit_close_change_data},
  };
  for (const auto &output : outputs)
    if (output.qelta != nullptr && qelta_write_close(output.qelta) != 0)
      return output.exit_code;
  return Exit_ok;
}

} // namespace recdiff
