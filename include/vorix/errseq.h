// Error sequences: one word that lets every opener of a file learn about a
// write-back error exactly once. Bits 0-11 hold the last error (positive
// errno), bit 12 says someone has seen it, bits 13-31 count errors recorded
// after the previous one was seen. A cursor is a value sampled earlier.
#pragma once
#include <vorix/types.h>

namespace vorix {
using errseq_t = u32;

errseq_t errseq_set(errseq_t *eseq, int err);
errseq_t errseq_sample(errseq_t *eseq);
int errseq_check(errseq_t *eseq, errseq_t since);
int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);
} // namespace vorix
