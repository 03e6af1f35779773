// The kernel log's record ring: a lock-free ring of descriptors with their
// metadata, and a byte ring holding the texts as id-tagged blocks.
//
// Writers reserve, fill and commit (or finalize); a record is readable only
// once finalized, and a committed record may be reopened by the same caller
// while it is still the newest (continuation lines). Readers never write.
// Every shared word changes by compare-and-exchange with full ordering, and
// readers re-check a descriptor's state after copying.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct dev_printk_info {
	char subsystem[16];
	char device[48];
};

// flags of printk_info
enum { LOG_NEWLINE = 2, LOG_CONT = 8 };

struct printk_info {
	u64 seq;
	u64 ts_nsec;
	u16 text_len;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
	u32 caller_id;
	dev_printk_info dev_info;
};

struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

struct prb_desc {
	unsigned long state_var;
	prb_data_blk_lpos text_blk_lpos;
};

struct prb_desc_ring {
	unsigned int count_bits;
	prb_desc *descs;
	printk_info *infos;
	unsigned long head_id;
	unsigned long tail_id;
	unsigned long last_finalized_id;
};

struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	unsigned long head_lpos;
	unsigned long tail_lpos;
};

struct printk_ringbuffer {
	prb_desc_ring desc_ring;
	prb_data_ring text_data_ring;
	unsigned long fail;
};

struct prb_reservation {
	printk_ringbuffer *rb;
	unsigned long irqflags;
	unsigned long id;
	unsigned int text_space;
};

struct prb_record_view {
	printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

enum desc_state { desc_miss = -1, desc_reserved = 0, desc_committed = 1, desc_finalized = 2, desc_reusable = 3 };

void prb_setup(printk_ringbuffer *rb, char *text_buf, unsigned int text_buf_bits, prb_desc *descs,
	       unsigned int desc_bits, printk_info *infos);
bool prb_record_reserve(prb_reservation *e, printk_ringbuffer *rb, prb_record_view *r);
bool prb_record_reopen(prb_reservation *e, printk_ringbuffer *rb, prb_record_view *r, u32 caller_id,
		       unsigned int max_size);
void prb_record_commit(prb_reservation *e);
void prb_record_finalize(prb_reservation *e);
unsigned int prb_record_space(const prb_reservation *e);
bool prb_record_read(printk_ringbuffer *rb, u64 seq, prb_record_view *r);
bool prb_record_read_info(printk_ringbuffer *rb, u64 seq, printk_info *info, unsigned int *line_count);
u64 prb_oldest_seq(printk_ringbuffer *rb);
u64 prb_upcoming_seq(printk_ringbuffer *rb);

// Record view over caller buffers for reading.
inline void prb_record_view_init(prb_record_view *r, printk_info *info, char *buf, unsigned int size)
{
	r->info = info;
	r->text_buf = buf;
	r->text_buf_size = size;
}
} // namespace vorix
