// Limb-array routines under the multi-precision layer: add, subtract,
// multiply-accumulate by one limb, shifts, comparison, division (one limb
// and Knuth's Algorithm D) and multiplication, schoolbook below
// KARATSUBA_THRESHOLD limbs and Karatsuba from there. No allocation except
// the Karatsuba work arrays, whose failure is reported as -ENOMEM.
//
// The kernel has no double-width division: a two-limb by one-limb division
// is done in half limbs (Knuth vol. 2, 4.3.1), with 32-bit divides only.
#include <vorix/errno.h>
#include <vorix/mpi.h>
#include <vorix/slab.h>

namespace vorix {
mpi_limb_t limbs_add(mpi_limb_t *r, const mpi_limb_t *a, const mpi_limb_t *b, mpi_size_t n)
{
	mpi_limb_t carry = 0;
	for (mpi_size_t i = 0; i < n; i++) {
		mpi_limb_t x = a[i], s = x + b[i];
		mpi_limb_t c1 = s < x;
		mpi_limb_t t = s + carry;
		carry = c1 | (t < s);
		r[i] = t;
	}
	return carry;
}

mpi_limb_t limbs_sub(mpi_limb_t *r, const mpi_limb_t *a, const mpi_limb_t *b, mpi_size_t n)
{
	mpi_limb_t borrow = 0;
	for (mpi_size_t i = 0; i < n; i++) {
		mpi_limb_t x = a[i], y = b[i];
		mpi_limb_t d = x - y;
		mpi_limb_t b1 = d > x;
		mpi_limb_t t = d - borrow;
		borrow = b1 | (t > d);
		r[i] = t;
	}
	return borrow;
}

mpi_limb_t limbs_mul_limb(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, mpi_limb_t m)
{
	mpi_limb_t carry = 0;
	for (mpi_size_t i = 0; i < n; i++) {
		u64 p = (u64)a[i] * m + carry;
		r[i] = (mpi_limb_t)p;
		carry = (mpi_limb_t)(p >> 32);
	}
	return carry;
}

mpi_limb_t limbs_addmul_limb(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, mpi_limb_t m)
{
	mpi_limb_t carry = 0;
	for (mpi_size_t i = 0; i < n; i++) {
		u64 p = (u64)a[i] * m + carry + r[i];
		r[i] = (mpi_limb_t)p;
		carry = (mpi_limb_t)(p >> 32);
	}
	return carry;
}

mpi_limb_t limbs_submul_limb(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, mpi_limb_t m)
{
	mpi_limb_t borrow = 0;
	for (mpi_size_t i = 0; i < n; i++) {
		u64 p = (u64)a[i] * m + borrow;
		mpi_limb_t lo = (mpi_limb_t)p, x = r[i];
		r[i] = x - lo;
		borrow = (mpi_limb_t)(p >> 32) + (x < lo);
	}
	return borrow;
}

mpi_limb_t limbs_shl(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, unsigned int cnt)
{
	mpi_limb_t out = a[n - 1] >> (32 - cnt);
	for (mpi_size_t i = n - 1; i > 0; i--)
		r[i] = (a[i] << cnt) | (a[i - 1] >> (32 - cnt));
	r[0] = a[0] << cnt;
	return out;
}

mpi_limb_t limbs_shr(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t n, unsigned int cnt)
{
	mpi_limb_t out = a[0] << (32 - cnt);
	for (mpi_size_t i = 0; i < n - 1; i++)
		r[i] = (a[i] >> cnt) | (a[i + 1] << (32 - cnt));
	r[n - 1] = a[n - 1] >> cnt;
	return out;
}

int limbs_cmp(const mpi_limb_t *a, const mpi_limb_t *b, mpi_size_t n)
{
	while (--n >= 0)
		if (a[n] != b[n])
			return a[n] > b[n] ? 1 : -1;
	return 0;
}

// (n1:n0) / d for a normalised d (top bit set) and n1 < d, in half limbs.
static inline mpi_limb_t udiv_qrnnd(mpi_limb_t *rem, mpi_limb_t n1, mpi_limb_t n0, mpi_limb_t d)
{
	mpi_limb_t d1 = d >> 16, d0 = d & 0xffff;
	mpi_limb_t q1 = n1 / d1, r1 = n1 - q1 * d1;
	mpi_limb_t m = q1 * d0;
	r1 = (r1 << 16) | (n0 >> 16);
	if (r1 < m) {
		q1--;
		r1 += d;
		if (r1 >= d && r1 < m) { // no carry out of the addition
			q1--;
			r1 += d;
		}
	}
	r1 -= m;

	mpi_limb_t q0 = r1 / d1, r0 = r1 - q0 * d1;
	m = q0 * d0;
	r0 = (r0 << 16) | (n0 & 0xffff);
	if (r0 < m) {
		q0--;
		r0 += d;
		if (r0 >= d && r0 < m) {
			q0--;
			r0 += d;
		}
	}
	r0 -= m;
	*rem = r0;
	return (q1 << 16) | q0;
}

// Divides a by d limb by limb from the top, shifting the dividend on the
// fly when d is not normalised; q may be null (remainder only).
static mpi_limb_t limbs_div_limb(mpi_limb_t *q, const mpi_limb_t *a, mpi_size_t n, mpi_limb_t d)
{
	if (n == 0)
		return 0;
	unsigned int s = __builtin_clz(d);
	mpi_limb_t r = 0;

	if (s == 0) {
		mpi_size_t i = n - 1;
		if (a[i] < d) {
			r = a[i];
			if (q)
				q[i] = 0;
			i--;
		}
		for (; i >= 0; i--) {
			mpi_limb_t qi = udiv_qrnnd(&r, r, a[i], d);
			if (q)
				q[i] = qi;
		}
		return r;
	}

	d <<= s;
	mpi_limb_t hi = a[n - 1];
	r = hi >> (32 - s);
	for (mpi_size_t i = n - 1; i > 0; i--) {
		mpi_limb_t lo = a[i - 1];
		mpi_limb_t qi = udiv_qrnnd(&r, r, (hi << s) | (lo >> (32 - s)), d);
		if (q)
			q[i] = qi;
		hi = lo;
	}
	mpi_limb_t q0 = udiv_qrnnd(&r, r, hi << s, d);
	if (q)
		q[0] = q0;
	return r >> s;
}

mpi_limb_t limbs_rem_limb(const mpi_limb_t *a, mpi_size_t n, mpi_limb_t d) { return limbs_div_limb(nullptr, a, n, d); }

mpi_limb_t limbs_divrem_limb(mpi_limb_t *q, const mpi_limb_t *a, mpi_size_t n, mpi_limb_t d)
{
	return limbs_div_limb(q, a, n, d);
}

mpi_limb_t limbs_divrem(mpi_limb_t *q, mpi_size_t qextra, mpi_limb_t *a, mpi_size_t n, const mpi_limb_t *d,
			mpi_size_t m)
{
	mpi_limb_t top = 0;

	if (m == 1) {
		// Quotient's top limb: whether a's top limb was not below d.
		mpi_limb_t dl = d[0];
		mpi_limb_t r = a[n - 1];
		if (r >= dl) {
			top = 1;
			r -= dl;
		}
		for (mpi_size_t i = n - 2; i >= 0; i--)
			q[i] = udiv_qrnnd(&r, r, a[i], dl);
		a[0] = r;
		return top;
	}

	mpi_limb_t *np = a + n - m;
	if (limbs_cmp(np, d, m) >= 0) {
		limbs_sub(np, np, d, m);
		top = 1;
	}

	const mpi_limb_t dx = d[m - 1], d1 = d[m - 2];
	for (mpi_size_t i = n - m - 1; i >= 0; i--) {
		np = a + i;
		mpi_limb_t n2 = np[m], n1 = np[m - 1], n0 = np[m - 2];
		mpi_limb_t qhat, rhat;
		bool rhat_overflow = false;

		if (n2 == dx) {
			// The estimate would not fit: start from all ones.
			qhat = ~(mpi_limb_t)0;
			rhat = n1 + dx;
			rhat_overflow = rhat < dx;
		} else {
			qhat = udiv_qrnnd(&rhat, n2, n1, dx);
		}
		while (!rhat_overflow && (u64)qhat * d1 > (((u64)rhat << 32) | n0)) {
			qhat--;
			mpi_limb_t old = rhat;
			rhat += dx;
			rhat_overflow = rhat < old;
		}

		mpi_limb_t borrow = limbs_submul_limb(np, d, m, qhat);
		if (borrow > n2) {
			limbs_add(np, np, d, m);
			qhat--;
		}
		np[m] = 0;
		q[i] = qhat;
	}
	(void)qextra;
	return top;
}

// Schoolbook r = a * b (na + nb limbs), one row per limb of b.
static void mul_basecase(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t na, const mpi_limb_t *b, mpi_size_t nb)
{
	mpi_limb_t v = b[0];
	if (v <= 1) {
		for (mpi_size_t i = 0; i < na; i++)
			r[i] = v ? a[i] : 0;
		r[na] = 0;
	} else {
		r[na] = limbs_mul_limb(r, a, na, v);
	}
	for (mpi_size_t j = 1; j < nb; j++) {
		v = b[j];
		mpi_limb_t c;
		if (v == 0)
			c = 0;
		else if (v == 1)
			c = limbs_add(r + j, r + j, a, na);
		else
			c = limbs_addmul_limb(r + j, a, na, v);
		r[na + j] = c;
	}
}

static void add_1(mpi_limb_t *r, mpi_size_t n, mpi_limb_t c)
{
	for (mpi_size_t i = 0; i < n && c; i++) {
		r[i] += c;
		c = r[i] < c;
	}
}

// Karatsuba on n-limb operands; tspace holds 2n limbs.
static void mul_n_recurse(mpi_limb_t *prod, const mpi_limb_t *a, const mpi_limb_t *b, mpi_size_t n,
			  mpi_limb_t *tspace)
{
	if (n < KARATSUBA_THRESHOLD) {
		mul_basecase(prod, a, n, b, n);
		return;
	}
	if (n & 1) {
		mpi_size_t e = n - 1;
		mul_n_recurse(prod, a, b, e, tspace);
		prod[2 * e] = limbs_addmul_limb(prod + e, a, e, b[e]);
		prod[2 * e + 1] = limbs_addmul_limb(prod + e, b, n, a[e]);
		return;
	}

	mpi_size_t h = n / 2;
	bool negate;
	// hi = a_hi b_hi into the top half of prod.
	mul_n_recurse(prod + n, a + h, b + h, h, tspace);
	// |a_hi - a_lo| and |b_hi - b_lo| into the low half of prod.
	if (limbs_cmp(a + h, a, h) >= 0) {
		limbs_sub(prod, a + h, a, h);
		negate = false;
	} else {
		limbs_sub(prod, a, a + h, h);
		negate = true;
	}
	if (limbs_cmp(b + h, b, h) >= 0) {
		limbs_sub(prod + h, b + h, b, h);
		negate = !negate;
	} else {
		limbs_sub(prod + h, b, b + h, h);
	}
	// Their product into tspace.
	mul_n_recurse(tspace, prod, prod + h, h, tspace + n);

	// prod = hi B^2 + (hi + lo -+ diff) B + lo.
	for (mpi_size_t i = 0; i < h; i++)
		prod[h + i] = prod[n + i];
	mpi_limb_t cy = limbs_add(prod + n, prod + n, prod + n + h, h);
	if (negate)
		cy -= limbs_sub(prod + h, prod + h, tspace, n);
	else
		cy += limbs_add(prod + h, prod + h, tspace, n);

	mul_n_recurse(tspace, a, b, h, tspace + n); // lo
	cy += limbs_add(prod + h, prod + h, tspace, n);
	if (cy)
		add_1(prod + h + n, h, cy);
	for (mpi_size_t i = 0; i < h; i++)
		prod[i] = tspace[i];
	cy = limbs_add(prod + h, prod + h, tspace + h, h);
	if (cy)
		add_1(prod + n, n, 1);
}

int limbs_mul_n(mpi_limb_t *r, const mpi_limb_t *a, const mpi_limb_t *b, mpi_size_t n)
{
	if (n < KARATSUBA_THRESHOLD) {
		mul_basecase(r, a, n, b, n);
		return 0;
	}
	mpi_limb_t *ws = mpi_limbs_alloc(2 * n);
	if (!ws)
		return -ENOMEM;
	mul_n_recurse(r, a, b, n, ws);
	mpi_limbs_free(ws);
	return 0;
}

// Keeps or replaces a work array of at least n limbs.
static int ensure(mpi_limb_t **p, mpi_size_t *have, mpi_size_t n)
{
	if (*p && *have >= n)
		return 0;
	mpi_limbs_free(*p);
	*p = mpi_limbs_alloc(n);
	*have = *p ? n : 0;
	return *p ? 0 : -ENOMEM;
}

int limbs_mul_unbalanced(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t na, const mpi_limb_t *b, mpi_size_t nb,
			 karatsuba_ctx *ctx)
{
	if (ensure(&ctx->scratch, &ctx->scratch_limbs, 2 * nb))
		return -ENOMEM;
	mul_n_recurse(r, a, b, nb, ctx->scratch);
	a += nb;
	r += nb;
	na -= nb;

	while (na >= nb) {
		if (ensure(&ctx->product, &ctx->product_limbs, 2 * nb))
			return -ENOMEM;
		mul_n_recurse(ctx->product, a, b, nb, ctx->scratch);
		mpi_limb_t cy = limbs_add(r, r, ctx->product, nb);
		for (mpi_size_t i = 0; i < nb; i++) {
			mpi_limb_t s = ctx->product[nb + i] + cy;
			cy = s < cy;
			r[nb + i] = s;
		}
		a += nb;
		r += nb;
		na -= nb;
	}

	if (na) {
		// Tail shorter than b: b times the tail, the longer operand first.
		if (na < KARATSUBA_THRESHOLD) {
			mul_basecase(ctx->scratch, b, nb, a, na);
		} else {
			if (!ctx->next) {
				ctx->next = static_cast<karatsuba_ctx *>(kzalloc(sizeof(*ctx->next), GFP_KERNEL));
				if (!ctx->next)
					return -ENOMEM;
			}
			int err = limbs_mul_unbalanced(ctx->scratch, b, nb, a, na, ctx->next);
			if (err)
				return err;
		}
		mpi_limb_t cy = limbs_add(r, r, ctx->scratch, nb);
		for (mpi_size_t i = nb; i < nb + na; i++) {
			mpi_limb_t s = ctx->scratch[i] + cy;
			cy = s < cy;
			r[i] = s;
		}
	}
	return 0;
}

void karatsuba_ctx_release(karatsuba_ctx *ctx)
{
	mpi_limbs_free(ctx->scratch);
	mpi_limbs_free(ctx->product);
	for (karatsuba_ctx *c = ctx->next, *next; c; c = next) {
		next = c->next;
		mpi_limbs_free(c->scratch);
		mpi_limbs_free(c->product);
		kfree(c);
	}
	ctx->next = nullptr;
	ctx->scratch = ctx->product = nullptr;
	ctx->scratch_limbs = ctx->product_limbs = 0;
}

int limbs_mul(mpi_limb_t *r, const mpi_limb_t *a, mpi_size_t na, const mpi_limb_t *b, mpi_size_t nb, mpi_limb_t *top)
{
	if (nb < KARATSUBA_THRESHOLD) {
		mul_basecase(r, a, na, b, nb);
	} else {
		karatsuba_ctx ctx = {};
		int err = limbs_mul_unbalanced(r, a, na, b, nb, &ctx);
		karatsuba_ctx_release(&ctx);
		if (err)
			return err;
	}
	*top = r[na + nb - 1];
	return 0;
}
} // namespace vorix
