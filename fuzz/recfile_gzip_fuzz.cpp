// Fuzzes the gzip member reader under delimited and variable-length
// records. The first input byte chooses the record type, the field count
// and the read buffer's length; the rest is the gzip data file. What it
// gives must write (as a gzip member) and read back unchanged; every
// outcome must be records or a message, never a crash, a hang or an access
// out of bounds.
#include "recfile_fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  recfile_fuzz::quiet_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  recfile_fuzz::run((data[0] & 2) ? recfile_fuzz::VarLength
                                  : recfile_fuzz::Delimited,
                    true, 1 + (data[0] & 1), data[0] >> 2, data + 1, size - 1);
  return 0;
}
