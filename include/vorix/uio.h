// The I/O vector iterator: one cursor over whatever memory a read or write
// path moves bytes to or from: user segments (readv/writev), one user
// buffer, kernel segments, page segments, pages of the page cache, or
// nothing (bytes counted and dropped).
//
// Every copy moves piece by piece, advances the iterator by exactly the
// bytes that moved and returns that count; a user fault ends the copy there
// with a short count, and the iterator then points at the first byte not
// transferred. An iterator belongs to one thread and is not locked.
#pragma once
#include <vorix/checksum.h>
#include <vorix/gfp.h>
#include <vorix/compiler.h>
#include <vorix/types.h>
#include <vorix/uaccess.h>

#define MAX_RW_BYTES 0x7FFFF000u
#define IOV_MAX_SEGS 1024
#define UIO_FASTIOV 8

namespace vorix {
struct page;
struct xarray;
struct sg_table;

struct iovec {
	void __user *iov_base;
	size_t iov_len;
};
struct kvec {
	void *kv_base;
	size_t kv_len;
};
static_assert(sizeof(iovec) == 8 && sizeof(kvec) == 8, "segment records");
struct biovec {
	struct page *page;
	unsigned int length;
	unsigned int offset;
};
static_assert(sizeof(biovec) == 12, "page segment");

enum iter_kind : u8 {
	iter_user_vec = 0,
	iter_kernel_vec = 1,
	iter_page_vec = 2,
	iter_xarray = 3,
	iter_discard = 4,
	iter_user_buf = 5,
};

// Direction of the described memory: a destination receives (a read), a
// source supplies (a write).
#define ITER_DEST 0
#define ITER_SOURCE 1

struct iov_iter {
	u8 kind;
	u8 reserved;
	bool nofault;
	bool is_source;
	bool is_user;
	size_t seg_offset;
	const void *segments;
	size_t remaining;
	union {
		u32 segs_left;
		s64 xarray_pos;
	};
};

struct iov_iter_state {
	size_t seg_offset;
	size_t remaining;
	u32 segs_left;
};

struct csum_state {
	__wsum csum;
	size_t off;
};

inline const iovec *iter_iov(const iov_iter *i) { return static_cast<const iovec *>(i->segments); }
inline const kvec *iter_kvec(const iov_iter *i) { return static_cast<const kvec *>(i->segments); }
inline const biovec *iter_bvec(const iov_iter *i) { return static_cast<const biovec *>(i->segments); }
inline size_t iov_iter_count(const iov_iter *i) { return i->remaining; }
inline bool iov_iter_is_discard(const iov_iter *i) { return i->kind == iter_discard; }
inline bool user_backed_iter(const iov_iter *i) { return i->is_user; }

void iov_iter_init(iov_iter *i, unsigned int direction, const iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_kvec(iov_iter *i, unsigned int direction, const kvec *kvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_bvec(iov_iter *i, unsigned int direction, const biovec *bvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_discard(iov_iter *i, unsigned int direction, size_t count);
// Pages of the page cache held in an xarray of folios, from byte position
// start. A hole (or a reserved or value entry) ends a copy short.
void iov_iter_xarray(iov_iter *i, unsigned int direction, xarray *xa, loff_t start, size_t count);

void iov_iter_advance(iov_iter *i, size_t size);
void iov_iter_revert(iov_iter *i, size_t unroll);
size_t iov_iter_single_seg_count(const iov_iter *i);

size_t _copy_to_iter(const void *addr, size_t bytes, iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, iov_iter *i);
size_t _copy_from_iter_nocache(void *addr, size_t bytes, iov_iter *i);
size_t iov_iter_zero(size_t bytes, iov_iter *i);
size_t csum_and_copy_to_iter(const void *addr, size_t bytes, csum_state *cs, iov_iter *i);
size_t csum_and_copy_from_iter(void *addr, size_t bytes, __wsum *csum, iov_iter *i);
inline size_t copy_to_iter(const void *addr, size_t bytes, iov_iter *i) { return _copy_to_iter(addr, bytes, i); }
inline size_t copy_from_iter(void *addr, size_t bytes, iov_iter *i) { return _copy_from_iter(addr, bytes, i); }

size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, iov_iter *i);
size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, iov_iter *i);
size_t copy_page_to_iter_nofault(struct page *page, unsigned int offset, size_t bytes, iov_iter *i);
size_t copy_page_from_iter_atomic(struct page *page, size_t offset, size_t bytes, iov_iter *i);

unsigned long iov_iter_alignment(const iov_iter *i);
bool iov_iter_is_aligned(const iov_iter *i, unsigned int addr_mask, unsigned int len_mask);
unsigned long iov_iter_gap_alignment(const iov_iter *i);
int iov_iter_npages(const iov_iter *i, int maxpages);
size_t fault_in_iov_iter_readable(const iov_iter *i, size_t size);
size_t fault_in_iov_iter_writeable(const iov_iter *i, size_t size);

// Import of user vectors, state and duplication.
int import_ubuf(int type, void __user *buf, size_t len, iov_iter *i);
int import_single_range(int type, void __user *buf, size_t len, iovec *iov, iov_iter *i);
iovec *iovec_from_user(const iovec __user *uvec, unsigned long nr_segs, unsigned long fast_segs,
		       iovec *fast_iov, bool compat);
ssize_t iovec_import(int type, const iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		     iovec **iovp, iov_iter *i, bool compat);
ssize_t import_iovec(int type, const iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		     iovec **iovp, iov_iter *i);
inline void iov_iter_save_state(const iov_iter *i, iov_iter_state *state)
{
	state->seg_offset = i->seg_offset;
	state->remaining = i->remaining;
	state->segs_left = i->segs_left;
}
void iov_iter_restore_state(iov_iter *i, const iov_iter_state *state);
const void *dup_iter(iov_iter *new_iter, const iov_iter *old, gfp_t flags);

// Pages behind kernel-backed iterators.
ssize_t iov_iter_get_pages2(iov_iter *i, struct page **pages, size_t maxsize, unsigned int maxpages,
			    size_t *start);
ssize_t iov_iter_get_pages_alloc2(iov_iter *i, struct page ***pages, size_t maxsize, size_t *start);
ssize_t iov_iter_extract_pages(iov_iter *i, struct page ***pages, size_t maxsize, unsigned int maxpages,
			       unsigned int extraction_flags, size_t *offset0);
ssize_t extract_iter_to_sg(iov_iter *iter, size_t len, sg_table *sgtable, unsigned int sg_max,
			   unsigned int extraction_flags);
} // namespace vorix
