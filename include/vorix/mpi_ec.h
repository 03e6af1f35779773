// Elliptic-curve point arithmetic over prime fields on the multi-precision
// layer: short Weierstrass (Jacobian coordinates), Montgomery (x-only
// ladder) and twisted Edwards (projective) curves, with fast reductions for
// 2^255 - 19 and 2^448 - 2^224 - 1. Process context only (allocates).
//
// Operations that the original design left without a result return 0 or
// -ENOMEM here (-EINVAL for operands the special reductions cannot take).
#pragma once
#include <vorix/mpi.h>

namespace vorix {
struct mpi_point {
	mpi *x, *y, *z;
};

enum ec_model { ec_model_weierstrass, ec_model_montgomery, ec_model_edwards };
enum ec_dialect { ec_dialect_standard, ec_dialect_ed25519 };

struct ec_context;
struct ec_field_ops {
	int (*addm)(mpi *w, mpi *u, mpi *v, ec_context *ctx);
	int (*subm)(mpi *w, mpi *u, mpi *v, ec_context *ctx);
	int (*mulm)(mpi *w, mpi *u, mpi *v, ec_context *ctx);
	int (*pow2)(mpi *w, mpi *u, ec_context *ctx);
	int (*mul2)(mpi *w, mpi *u, ec_context *ctx);
};

#define EC_SCRATCH 11

struct ec_context {
	ec_model model;
	ec_dialect dialect;
	unsigned int flags;
	unsigned int nbits;
	mpi *p, *a, *b;
	// Owner slots: never read here; g and q released as points, n and d
	// as numbers by mpi_ec_deinit.
	mpi_point *g;
	mpi *n;
	unsigned int h;
	mpi_point *q;
	mpi *d;
	const char *name;
	unsigned int valid; // bit 0: a_is_p_minus_3, bit 1: two_inverse
	int a_is_p_minus_3;
	mpi *two_inverse;
	barrett_ctx *p_barrett;
	mpi *scratch[EC_SCRATCH];
	ec_field_ops ops;
};

[[nodiscard]] int mpi_point_init(mpi_point *p);
void mpi_point_free_parts(mpi_point *p);
mpi_point *mpi_point_new(unsigned int nbits);
void mpi_point_release(mpi_point *p);

[[nodiscard]] int mpi_ec_init(ec_context *ctx, ec_model model, ec_dialect dialect, int flags, mpi *p, mpi *a,
			      mpi *b);
void mpi_ec_deinit(ec_context *ctx);
int mpi_ec_get_affine(mpi *x, mpi *y, mpi_point *point, ec_context *ctx);
[[nodiscard]] int mpi_ec_dup_point(mpi_point *result, mpi_point *point, ec_context *ctx);
[[nodiscard]] int mpi_ec_add_points(mpi_point *result, mpi_point *p1, mpi_point *p2, ec_context *ctx);
[[nodiscard]] int mpi_ec_mul_point(mpi_point *result, mpi *scalar, mpi_point *point, ec_context *ctx);
int mpi_ec_curve_point(mpi_point *point, ec_context *ctx);
} // namespace vorix
