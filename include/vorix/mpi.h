// Multi-precision integers: sign and magnitude over 32-bit limbs, least
// significant limb first, limb storage wiped when freed (it holds keys).
//
// Records are owned by whoever allocated them and released with mpi_free;
// the six shared constants (mpi_const) are never freed. Everything that
// allocates may sleep: process context only.
//
// Every operation that may allocate reports failure: pointer results are
// null, int results -ENOMEM; a destination that could not grow is left as
// it was (its value is then unspecified only where noted).
#pragma once
#include <vorix/types.h>

#define BITS_PER_MPI_LIMB 32
#define BYTES_PER_MPI_LIMB 4
#define KARATSUBA_THRESHOLD 16
#define MAX_EXTERN_MPI_BITS 16384

namespace vorix {
struct scatterlist;
using mpi_limb_t = u32;
using mpi_size_t = int;

struct mpi {
	int alloc_limbs;
	int used_limbs;
	unsigned int bit_count;
	int sign;
	unsigned int flags; // 0x10 | 0x20: a shared constant
	mpi_limb_t *limbs;
};

struct karatsuba_ctx {
	karatsuba_ctx *next;
	mpi_limb_t *scratch;
	mpi_size_t scratch_limbs;
	mpi_limb_t *product;
	mpi_size_t product_limbs;
};

enum mpi_const_sel { MPI_C_ZERO, MPI_C_ONE, MPI_C_TWO, MPI_C_THREE, MPI_C_FOUR, MPI_C_EIGHT, MPI_NUMBER_OF_CONSTANTS };

// Records.
int mpi_init();
mpi *mpi_alloc(unsigned int nlimbs);
void mpi_free(mpi *a);
void mpi_clear(mpi *a);
mpi *mpi_const(int no);
mpi *mpi_set(mpi *w, const mpi *u);
mpi *mpi_set_ui(mpi *w, unsigned long u);
mpi_limb_t *mpi_limbs_alloc(unsigned int nlimbs);
void mpi_limbs_free(mpi_limb_t *a);
void mpi_limbs_adopt(mpi *a, mpi_limb_t *ap, unsigned int nlimbs);
[[nodiscard]] int mpi_grow(mpi *a, unsigned int nlimbs);
mpi *mpi_dup(const mpi *old);
mpi *mpi_alloc_same_size(const mpi *a);
void mpi_take_over(mpi *w, mpi *u);
mpi *mpi_alloc_with_ui(unsigned int value);
void mpi_cond_swap(mpi *a, mpi *b, unsigned int swap);

// Limb arrays.
mpi_limb_t limbs_add(mpi_limb_t *r, const mpi_limb_t *a, const mpi_limb_t *b, mpi_size_t n);
mpi_limb_t limbs_sub(mpi_limb_t *r, const mpi_limb_t *a, const mpi_limb_t *b, mpi_size_t n);
mpi_limb_t limbs_mul_limb(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, mpi_limb_t m);
mpi_limb_t limbs_addmul_limb(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, mpi_limb_t m);
mpi_limb_t limbs_submul_limb(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, mpi_limb_t m);
mpi_limb_t limbs_shl(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, unsigned int cnt);
mpi_limb_t limbs_shr(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, unsigned int cnt);
int limbs_cmp(const mpi_limb_t *a, const mpi_limb_t *b, mpi_size_t n);
mpi_limb_t limbs_rem_limb(const mpi_limb_t *a, mpi_size_t n, mpi_limb_t d);
mpi_limb_t limbs_divrem_limb(mpi_limb_t *q, const mpi_limb_t *a, mpi_size_t n, mpi_limb_t d);
mpi_limb_t limbs_divrem(mpi_limb_t *q, mpi_size_t qextra, mpi_limb_t *a, mpi_size_t n, const mpi_limb_t *d,
			mpi_size_t m);
[[nodiscard]] int limbs_mul(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t na, const mpi_limb_t *b,
			    mpi_size_t nb, mpi_limb_t *top);
[[nodiscard]] int limbs_mul_n(mpi_limb_t *r, const mpi_limb_t *a, const mpi_limb_t *b, mpi_size_t n);
[[nodiscard]] int limbs_mul_unbalanced(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t na, const mpi_limb_t *b,
				       mpi_size_t nb, karatsuba_ctx *ctx);
void karatsuba_ctx_release(karatsuba_ctx *ctx);

// Arithmetic. Destinations may be operands.
int mpi_cmp(mpi *u, mpi *v);
int mpi_cmpabs(mpi *u, mpi *v);
int mpi_cmp_ui(mpi *u, unsigned long v);
void mpi_normalize(mpi *a);
unsigned int mpi_get_nbits(mpi *a);
int mpi_test_bit(const mpi *a, unsigned int n);
void mpi_clear_bit(mpi *a, unsigned int n);
[[nodiscard]] int mpi_set_highbit(mpi *a, unsigned int n);
[[nodiscard]] int mpi_bit_set(mpi *a, unsigned int n);
void mpi_bits_clear_from(mpi *a, unsigned int n);
void mpi_limbs_shift_down(mpi *a, unsigned int count);
[[nodiscard]] int mpi_limbs_shift_up(mpi *a, unsigned int count);
[[nodiscard]] int mpi_rshift(mpi *x, mpi *a, unsigned int n);
[[nodiscard]] int mpi_shl(mpi *x, mpi *a, unsigned int n);
[[nodiscard]] int mpi_add(mpi *w, mpi *u, mpi *v);
[[nodiscard]] int mpi_sub(mpi *w, mpi *u, mpi *v);
[[nodiscard]] int mpi_add_small(mpi *w, mpi *u, unsigned long v);
[[nodiscard]] int mpi_sub_ui(mpi *w, mpi *u, unsigned long v);
[[nodiscard]] int mpi_mul(mpi *w, mpi *u, mpi *v);
// Division family: -EINVAL for a zero divisor, -ENOMEM on allocation.
[[nodiscard]] int mpi_divmod_trunc(mpi *q, mpi *r, mpi *num, mpi *den);
[[nodiscard]] int mpi_divmod_floor(mpi *q, mpi *r, mpi *num, mpi *den);
[[nodiscard]] int mpi_div_floor(mpi *q, mpi *num, mpi *den);
[[nodiscard]] int mpi_rem_trunc(mpi *r, mpi *num, mpi *den);
[[nodiscard]] int mpi_rem_floor(mpi *r, mpi *num, mpi *den);
[[nodiscard]] int mpi_modulo(mpi *r, mpi *num, mpi *m);
[[nodiscard]] int mpi_addm(mpi *w, mpi *u, mpi *v, mpi *m);
[[nodiscard]] int mpi_subm(mpi *w, mpi *u, mpi *v, mpi *m);
[[nodiscard]] int mpi_mulm(mpi *w, mpi *u, mpi *v, mpi *m);

// Number theory.
struct barrett_ctx {
	mpi *modulus;
	int owns_modulus;
	int k;
	mpi *mu;
	mpi *work1, *work2;
	mpi *radix_power;
};
// 1 with x = a^-1 mod n; 0 when no inverse exists (x untouched), -ENOMEM.
[[nodiscard]] int mpi_invm(mpi *x, mpi *a, mpi *n);
[[nodiscard]] int mpi_powm(mpi *res, mpi *base, mpi *exp, mpi *mod);
barrett_ctx *mpi_barrett_setup(mpi *m, int copy);
void mpi_barrett_release(barrett_ctx *ctx);
[[nodiscard]] int mpi_barrett_reduce(mpi *r, mpi *x, barrett_ctx *ctx);
[[nodiscard]] int mpi_barrett_mul(mpi *w, mpi *u, mpi *v, barrett_ctx *ctx);

// Conversions.
enum mpi_format {
	mpi_fmt_signed = 1,
	mpi_fmt_bitcount = 2,
	mpi_fmt_length_prefixed = 3,
	mpi_fmt_hex = 4,
	mpi_fmt_unsigned = 5,
};
mpi *mpi_read_raw_data(const void *xbuffer, size_t nbytes);
mpi *mpi_read_from_buffer(const void *xbuffer, unsigned int *ret_nread);
[[nodiscard]] int mpi_fromstr(mpi *val, const char *str);
mpi *mpi_scanval(const char *string);
[[nodiscard]] int mpi_read_buffer(mpi *a, u8 *buf, unsigned int buf_len, unsigned int *nbytes, int *sign);
void *mpi_get_buffer(mpi *a, unsigned int *nbytes, int *sign);
// Scatter-gather forms: the walk maps one piece at a time atomically.
[[nodiscard]] int mpi_write_to_sgl(mpi *a, scatterlist *sgl, unsigned int nbytes, int *sign);
mpi *mpi_read_raw_from_sgl(scatterlist *sgl, unsigned int nbytes);
[[nodiscard]] int mpi_print(unsigned int format, u8 *buffer, size_t buflen, size_t *nwritten, mpi *a);
void bytes_negate_be(u8 *p, unsigned int len);
} // namespace vorix
