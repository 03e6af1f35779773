// Multiplication in GF(2^128) modulo x^128 + x^7 + x^2 + x + 1 in the three
// bit orders of GHASH (lle), LRW (bbe) and XTS (ble), with optional
// per-multiplier tables. The table initialisers allocate (may sleep); the
// tables are key material and are released with the zeroing free.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct gf128_value {
	u8 b[16];
};

struct gf128_table_4k {
	gf128_value t[256];
};

struct gf128_table_64k {
	gf128_table_4k *t[16];
};

extern const u16 gf128_reduce_be[256];
extern const u16 gf128_reduce_le[256];

void gf128mul_lle(gf128_value *r, const gf128_value *b);
void gf128mul_bbe(gf128_value *r, const gf128_value *b);
void gf128mul_x8_ble(gf128_value *r, const gf128_value *x);

gf128_table_4k *gf128mul_init_4k_lle(const gf128_value *g);
gf128_table_4k *gf128mul_init_4k_bbe(const gf128_value *g);
void gf128mul_4k_lle(gf128_value *a, const gf128_table_4k *t);
void gf128mul_4k_bbe(gf128_value *a, const gf128_table_4k *t);

gf128_table_64k *gf128mul_init_64k_bbe(const gf128_value *g);
void gf128mul_64k_bbe(gf128_value *a, const gf128_table_64k *t);
void gf128mul_free_64k(gf128_table_64k *t);
} // namespace vorix
