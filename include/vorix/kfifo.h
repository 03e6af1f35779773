// First-in first-out rings of fixed-size elements, capacity a power of two.
//
// in_pos and out_pos count elements ever put in and taken out and run
// freely (wrapping modulo 2^32); used = in_pos - out_pos. One producer and
// one consumer may work concurrently without a lock: each copies before it
// publishes its position. Record mode (elem_size 1) prefixes every record
// with a 1- or 2-byte little-endian length; records go in whole or not at
// all, and every record operation checks for room or for a record first.
#pragma once
#include <vorix/gfp.h>
#include <vorix/types.h>
#include <vorix/uaccess.h>

namespace vorix {
struct scatterlist;

struct kfifo {
	unsigned int in_pos;
	unsigned int out_pos;
	unsigned int mask;
	unsigned int elem_size;
	void *data;
};

int __kfifo_init(kfifo *fifo, void *buffer, unsigned int size, size_t esize);
int __kfifo_alloc(kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp);
void __kfifo_free(kfifo *fifo);

unsigned int __kfifo_in(kfifo *fifo, const void *buf, unsigned int len);
unsigned int __kfifo_out(kfifo *fifo, void *buf, unsigned int len);
unsigned int __kfifo_out_peek(kfifo *fifo, void *buf, unsigned int len);
int __kfifo_from_user(kfifo *fifo, const void __user *from, unsigned long len, unsigned int *copied);
int __kfifo_to_user(kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied);

unsigned int __kfifo_max_r(unsigned int len, size_t recsize);
unsigned int __kfifo_in_r(kfifo *fifo, const void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_r(kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_peek_r(kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_len_r(kfifo *fifo, size_t recsize);
void __kfifo_skip_r(kfifo *fifo, size_t recsize);
int __kfifo_from_user_r(kfifo *fifo, const void __user *from, unsigned long len, unsigned int *copied,
			size_t recsize);
int __kfifo_to_user_r(kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied,
		      size_t recsize);

unsigned int __kfifo_dma_in_prepare(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len);
unsigned int __kfifo_dma_out_prepare(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len);
unsigned int __kfifo_dma_in_prepare_r(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize);
unsigned int __kfifo_dma_out_prepare_r(kfifo *fifo, scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize);
void __kfifo_dma_in_finish_r(kfifo *fifo, unsigned int len, size_t recsize);
void __kfifo_dma_out_finish_r(kfifo *fifo, size_t recsize);

inline unsigned int kfifo_used(const kfifo *fifo) { return fifo->in_pos - fifo->out_pos; }
inline unsigned int kfifo_unused(const kfifo *fifo) { return (fifo->mask + 1) - (fifo->in_pos - fifo->out_pos); }
} // namespace vorix
