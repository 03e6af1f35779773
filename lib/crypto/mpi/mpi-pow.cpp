// Modular inverse (binary extended Euclid), modular exponentiation (left
// to right, with the modulus normalised once so that every reduction is a
// single long division) and Barrett reduction.
//
// mpi_powm may sleep (allocation, and a reschedule point per exponent
// bit): process context without spin locks held.
//
// mpi_invm reports an absent inverse (a and n not coprime) as 0 and leaves
// x untouched, instead of returning a value that is no inverse.
#include <vorix/errno.h>
#include <vorix/mpi.h>
#include <vorix/sched.h>
#include <vorix/slab.h>

namespace vorix {
#define TRY(expr)                          \
	do {                               \
		if ((err = (expr)) != 0)   \
			goto out;          \
	} while (0)
#define NEW(p, expr)                       \
	do {                               \
		if (!((p) = (expr))) {     \
			err = -ENOMEM;     \
			goto out;          \
		}                          \
	} while (0)

int mpi_invm(mpi *x, mpi *a, mpi *n)
{
	mpi *u = nullptr, *v = nullptr, *u1 = nullptr, *u2 = nullptr, *u3 = nullptr;
	mpi *v1 = nullptr, *v2 = nullptr, *v3 = nullptr, *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
	int err = 0, result = 0;
	unsigned int k = 0;
	bool odd;

	if (!mpi_cmp_ui(a, 0) || !mpi_cmp_ui(n, 1))
		return 0;

	NEW(u, mpi_dup(a));
	NEW(v, mpi_dup(n));
	while (!mpi_test_bit(u, 0) && !mpi_test_bit(v, 0)) {
		k++;
		TRY(mpi_rshift(u, u, 1));
		TRY(mpi_rshift(v, v, 1));
	}
	odd = mpi_test_bit(v, 0);

	NEW(u1, mpi_alloc_with_ui(1));
	NEW(u3, mpi_dup(u));
	NEW(v1, mpi_dup(v));
	NEW(v3, mpi_dup(v));
	if (!odd) {
		NEW(u2, mpi_alloc_with_ui(0));
		NEW(v2, mpi_alloc_with_ui(1));
		TRY(mpi_sub(v2, v2, u));
	}
	if (mpi_test_bit(u, 0)) {
		NEW(t1, mpi_alloc_with_ui(0));
		if (!odd) {
			NEW(t2, mpi_alloc_with_ui(1));
			t2->sign = 1;
		}
		NEW(t3, mpi_dup(v));
		t3->sign = !t3->sign;
		goto test;
	}
	NEW(t1, mpi_alloc_with_ui(1));
	if (!odd)
		NEW(t2, mpi_alloc_with_ui(0));
	NEW(t3, mpi_dup(u));

	do {
		do {
			if (!odd) {
				if (mpi_test_bit(t1, 0) || mpi_test_bit(t2, 0)) {
					TRY(mpi_add(t1, t1, v));
					TRY(mpi_sub(t2, t2, u));
				}
				TRY(mpi_rshift(t1, t1, 1));
				TRY(mpi_rshift(t2, t2, 1));
				TRY(mpi_rshift(t3, t3, 1));
			} else {
				if (mpi_test_bit(t1, 0))
					TRY(mpi_add(t1, t1, v));
				TRY(mpi_rshift(t1, t1, 1));
				TRY(mpi_rshift(t3, t3, 1));
			}
test:;
		} while (!mpi_test_bit(t3, 0));

		if (!t3->sign) {
			TRY(mpi_set(u1, t1) ? 0 : -ENOMEM);
			if (!odd)
				TRY(mpi_set(u2, t2) ? 0 : -ENOMEM);
			TRY(mpi_set(u3, t3) ? 0 : -ENOMEM);
		} else {
			TRY(mpi_sub(v1, v, t1));
			if (!odd) {
				TRY(mpi_set(v2, u) ? 0 : -ENOMEM);
				v2->sign = !v2->sign;
				TRY(mpi_sub(v2, v2, t2));
			}
			TRY(mpi_set(v3, t3) ? 0 : -ENOMEM);
			v3->sign = !v3->sign;
		}
		TRY(mpi_sub(t1, u1, v1));
		if (!odd)
			TRY(mpi_sub(t2, u2, v2));
		TRY(mpi_sub(t3, u3, v3));
		if (t1->sign) {
			TRY(mpi_add(t1, t1, v));
			if (!odd)
				TRY(mpi_sub(t2, t2, u));
		}
	} while (mpi_cmp_ui(t3, 0));

	// u3 is the odd part of gcd(a, n); 2^k its even part.
	if (k || mpi_cmp_ui(u3, 1))
		goto out;
	TRY(mpi_modulo(u1, u1, n));
	TRY(mpi_set(x, u1) ? 0 : -ENOMEM);
	result = 1;
out:
	mpi_free(u);
	mpi_free(v);
	mpi_free(u1);
	mpi_free(u2);
	mpi_free(u3);
	mpi_free(v1);
	mpi_free(v2);
	mpi_free(v3);
	mpi_free(t1);
	mpi_free(t2);
	mpi_free(t3);
	return err ? err : result;
}

// r = a * b for sizes na >= nb >= 1, Karatsuba from the threshold on with a
// work chain kept by the caller.
static int mul_keep(mpi_limb_t *r, const mpi_limb_t *a, int na, const mpi_limb_t *b, int nb, karatsuba_ctx *ctx)
{
	mpi_limb_t top;
	if (na < nb) {
		const mpi_limb_t *t = a;
		a = b;
		b = t;
		int tn = na;
		na = nb;
		nb = tn;
	}
	if (nb < KARATSUBA_THRESHOLD)
		return limbs_mul(r, a, na, b, nb, &top);
	return limbs_mul_unbalanced(r, a, na, b, nb, ctx);
}

int mpi_powm(mpi *res, mpi *base, mpi *exp, mpi *mod)
{
	mpi_limb_t *mp = nullptr, *bp = nullptr, *rp = nullptr, *xp = nullptr, *qp = nullptr;
	karatsuba_ctx ksq = {}, kmul = {};
	int err = 0;

	mpi_normalize(mod);
	mpi_normalize(exp);
	mpi_normalize(base);
	const int msize = mod->used_limbs, esize = exp->used_limbs;
	int bsize = base->used_limbs;

	if (!msize)
		return -EINVAL;
	if (!esize) {
		bool one = msize == 1 && mod->limbs[0] == 1;
		if (mpi_grow(res, 1))
			return -ENOMEM;
		res->limbs[0] = 1;
		res->used_limbs = one ? 0 : 1;
		res->sign = 0;
		return 0;
	}

	const unsigned int s = (unsigned int)__builtin_clz(mod->limbs[msize - 1]);
	const int worksize = 2 * msize + 2;
	const int qsize = (bsize > 2 * msize ? bsize : 2 * msize) + 2;
	const bool negative = (exp->limbs[0] & 1) && base->sign;
	int rsize;

	NEW(mp, mpi_limbs_alloc(msize));
	NEW(bp, mpi_limbs_alloc(bsize + 1));
	NEW(rp, mpi_limbs_alloc(worksize));
	NEW(xp, mpi_limbs_alloc(worksize));
	NEW(qp, mpi_limbs_alloc(qsize));
	if (s)
		limbs_shl(mp, mod->limbs, msize, s);
	else
		for (int i = 0; i < msize; i++)
			mp[i] = mod->limbs[i];

	for (int i = 0; i < bsize; i++)
		bp[i] = base->limbs[i];
	if (bsize > msize) {
		// Reduced modulo m 2^s, which is congruent modulo m.
		limbs_divrem(qp, 0, bp, bsize, mp, msize);
		bsize = msize;
		while (bsize > 0 && bp[bsize - 1] == 0)
			bsize--;
	}
	if (!bsize) {
		rsize = 0;
		goto install;
	}

	for (int i = 0; i < bsize; i++)
		rp[i] = bp[i];
	rsize = bsize;
	{
		int i = esize - 1;
		mpi_limb_t e = exp->limbs[i];
		unsigned int c = (unsigned int)__builtin_clz(e);
		e = c == 31 ? 0 : e << (c + 1); // the leading one is the start value
		int bits = 31 - (int)c;

		for (;;) {
			while (bits-- > 0) {
				TRY(mul_keep(xp, rp, rsize, rp, rsize, &ksq));
				int xsize = 2 * rsize;
				if (xsize > msize) {
					limbs_divrem(qp, 0, xp, xsize, mp, msize);
					xsize = msize;
				}
				mpi_limb_t *t = rp;
				rp = xp;
				xp = t;
				rsize = xsize;
				while (rsize > 0 && rp[rsize - 1] == 0)
					rsize--;
				if (!rsize)
					goto install;

				if (e & 0x80000000u) {
					TRY(mul_keep(xp, rp, rsize, bp, bsize, &kmul));
					xsize = rsize + bsize;
					if (xsize > msize) {
						limbs_divrem(qp, 0, xp, xsize, mp, msize);
						xsize = msize;
					}
					t = rp;
					rp = xp;
					xp = t;
					rsize = xsize;
					while (rsize > 0 && rp[rsize - 1] == 0)
						rsize--;
					if (!rsize)
						goto install;
				}
				e <<= 1;
				cond_resched(); // one reschedule point per exponent bit
			}
			if (--i < 0)
				break;
			e = exp->limbs[i];
			bits = 32;
		}
	}

	// From modulo m 2^s to modulo m: shift up, reduce, shift back.
	if (s) {
		mpi_limb_t carry = limbs_shl(rp, rp, rsize, s);
		rp[rsize] = carry;
		if (carry)
			rsize++;
	}
	if (rsize >= msize) {
		limbs_divrem(qp, 0, rp, rsize, mp, msize);
		rsize = msize;
	}
	if (s)
		limbs_shr(rp, rp, rsize, s);
	while (rsize > 0 && rp[rsize - 1] == 0)
		rsize--;

install:
	{
		int sign = 0;
		if (negative && rsize) {
			// The result of a negative base to an odd power: m - r.
			for (int i = rsize; i < msize; i++)
				rp[i] = 0;
			limbs_sub(rp, mod->limbs, rp, msize);
			rsize = msize;
			while (rsize > 0 && rp[rsize - 1] == 0)
				rsize--;
			sign = mod->sign;
		}
		mpi_limbs_adopt(res, rp, (unsigned int)worksize);
		rp = nullptr;
		res->used_limbs = rsize;
		res->sign = sign;
	}
out:
	karatsuba_ctx_release(&ksq);
	karatsuba_ctx_release(&kmul);
	mpi_limbs_free(mp);
	mpi_limbs_free(bp);
	mpi_limbs_free(rp);
	mpi_limbs_free(xp);
	mpi_limbs_free(qp);
	return err;
}

barrett_ctx *mpi_barrett_setup(mpi *m, int copy)
{
	mpi_normalize(m);
	barrett_ctx *ctx = static_cast<barrett_ctx *>(kzalloc(sizeof(*ctx), GFP_KERNEL));
	if (!ctx)
		return nullptr;
	mpi *tmp = nullptr;
	ctx->k = m->used_limbs;
	if (copy) {
		ctx->modulus = mpi_dup(m);
		ctx->owns_modulus = 1;
		if (!ctx->modulus)
			goto fail;
	} else {
		ctx->modulus = m;
	}
	// mu = floor(b^2k / m)
	tmp = mpi_alloc(2 * ctx->k + 1);
	ctx->mu = mpi_alloc(2 * ctx->k + 1);
	ctx->work1 = mpi_alloc(2 * ctx->k + 1);
	ctx->work2 = mpi_alloc(2 * ctx->k + 1);
	if (!tmp || !ctx->mu || !ctx->work1 || !ctx->work2)
		goto fail;
	for (int i = 0; i < 2 * ctx->k; i++)
		tmp->limbs[i] = 0;
	tmp->limbs[2 * ctx->k] = 1;
	tmp->used_limbs = 2 * ctx->k + 1;
	if (mpi_div_floor(ctx->mu, tmp, m))
		goto fail;
	mpi_free(tmp);
	return ctx;
fail:
	mpi_free(tmp);
	mpi_barrett_release(ctx);
	return nullptr;
}

void mpi_barrett_release(barrett_ctx *ctx)
{
	if (!ctx)
		return;
	mpi_free(ctx->mu);
	mpi_free(ctx->work1);
	mpi_free(ctx->work2);
	mpi_free(ctx->radix_power);
	if (ctx->owns_modulus)
		mpi_free(ctx->modulus);
	kfree(ctx);
}

int mpi_barrett_reduce(mpi *r, mpi *x, barrett_ctx *ctx)
{
	mpi *m = ctx->modulus, *y = ctx->work2, *r1 = ctx->work1;
	const int k = ctx->k;
	int err;

	mpi_normalize(x);
	if (x->used_limbs > 2 * k) {
		err = mpi_rem_floor(r, x, m);
		if (!err)
			r->sign = 0;
		return err;
	}

	int sign = x->sign;
	x->sign = 0;
	// q = floor(floor(x / b^(k-1)) mu / b^(k+1))
	if (!mpi_set(y, x))
		goto nomem;
	mpi_limbs_shift_down(y, k - 1);
	if (mpi_mul(y, y, ctx->mu))
		goto nomem;
	mpi_limbs_shift_down(y, k + 1);
	// r1 = x mod b^(k+1), r2 = q m mod b^(k+1)
	if (!mpi_set(r1, x))
		goto nomem;
	if (r1->used_limbs > k + 1)
		r1->used_limbs = k + 1;
	mpi_normalize(r1);
	if (mpi_mul(y, y, m))
		goto nomem;
	if (y->used_limbs > k + 1)
		y->used_limbs = k + 1;
	mpi_normalize(y);
	if (r != x)
		x->sign = sign;
	if (mpi_sub(r, r1, y))
		goto nomem_restored;
	if (r->sign) {
		if (!ctx->radix_power) {
			mpi *p = mpi_alloc(k + 2);
			if (!p)
				goto nomem_restored;
			for (int i = 0; i < k + 1; i++)
				p->limbs[i] = 0;
			p->limbs[k + 1] = 1;
			p->used_limbs = k + 2;
			ctx->radix_power = p;
		}
		if (mpi_add(r, r, ctx->radix_power))
			goto nomem_restored;
	}
	while (mpi_cmp(r, m) >= 0)
		if (mpi_sub(r, r, m))
			goto nomem_restored;
	r->sign = 0;
	return 0;
nomem:
	x->sign = sign;
nomem_restored:
	return -ENOMEM;
}

int mpi_barrett_mul(mpi *w, mpi *u, mpi *v, barrett_ctx *ctx)
{
	int err = mpi_mul(w, u, v);
	return err ? err : mpi_barrett_reduce(w, w, ctx);
}
} // namespace vorix
