// The open-file record and the I/O request block, as far as the code that
// uses them has grown so far.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct inode;

// Mode bits of filp::f_mode.
#define FM_READ 0x1u
#define FM_WRITE 0x2u
#define FM_LSEEK 0x4u
#define FM_PREAD 0x8u
#define FM_PWRITE 0x10u

// One open of a file. The record grows field by field as the code that
// touches each field lands; the order of what is here is final.
struct filp {
	u32 f_mode;
	loff_t f_pos;
	void *f_private;
};

// An I/O request of read_iter/write_iter: the file and the position the
// transfer starts at (advanced by the callee).
struct kiocb {
	filp *ki_filp;
	loff_t ki_pos;
	int ki_flags;
};

inline void init_sync_kiocb(kiocb *kiocb, filp *file)
{
	kiocb->ki_filp = file;
	kiocb->ki_pos = 0;
	kiocb->ki_flags = 0;
}
} // namespace vorix
