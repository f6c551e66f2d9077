// TEMPORARY until the shared s-expression accessors land.
#include "recjoin.h"

int assign_control_information(input_ctl_t *, join_ctl_t **, unsigned short *,
                               output_ctl_t *, const char *, qelta_tag_t *,
                               unsigned short) {
  return -1;
}
