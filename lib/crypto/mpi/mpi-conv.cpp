// Conversions of multi-precision values: unsigned big-endian bytes in (from
// memory or a scatter-gather list), the OpenPGP bit-count form in,
// hexadecimal text in, bytes out (to memory or a scatter-gather list) and
// the five formats of mpi_print. Byte input is limited to 16384 significant
// bits.
//
// Bytes are packed most significant first: the lowest limb takes the last
// four bytes and the top limb the 1 to 4 leading ones.
//
// The scatter-gather walks map one piece at a time in atomic mode: nothing
// may sleep between sg_miter_next and sg_miter_stop, so the reader stops the
// walk before it allocates and resumes it afterwards.
#include <vorix/errno.h>
#include <vorix/err.h>
#include <vorix/mpi.h>
#include <vorix/printk.h>
#include <vorix/scatterlist.h>
#include <vorix/slab.h>

namespace vorix {
static void pack_bytes(mpi *a, const u8 *p, unsigned int n)
{
	int nlimbs = (int)((n + 3) / 4);
	for (int i = 0; i < nlimbs; i++) {
		mpi_limb_t v = 0;
		// Limb i covers bytes n-4i-4 .. n-4i-1.
		for (int b = 3; b >= 0; b--) {
			int idx = (int)n - 4 * i - 1 - b;
			v = (v << 8) | (idx >= 0 ? p[idx] : 0);
		}
		a->limbs[i] = v;
	}
	a->used_limbs = nlimbs;
}

mpi *mpi_read_raw_data(const void *xbuffer, size_t nbytes)
{
	const u8 *buf = static_cast<const u8 *>(xbuffer);
	while (nbytes > 0 && buf[0] == 0) {
		buf++;
		nbytes--;
	}
	if (!nbytes) {
		mpi *z = mpi_alloc(0);
		return z;
	}
	if (nbytes * 8 > MAX_EXTERN_MPI_BITS) {
		pr_info("MPI: mpi too large (%u bits)\n", (unsigned int)(nbytes * 8));
		return nullptr;
	}
	mpi *a = mpi_alloc((unsigned int)(nbytes + 3) / 4);
	if (!a)
		return nullptr;
	a->bit_count = (unsigned int)nbytes * 8 - (unsigned int)(__builtin_clz(buf[0]) - 24);
	a->sign = 0;
	pack_bytes(a, buf, (unsigned int)nbytes);
	return a;
}

mpi *mpi_read_from_buffer(const void *xbuffer, unsigned int *ret_nread)
{
	const u8 *buf = static_cast<const u8 *>(xbuffer);
	if (*ret_nread < 2)
		return ERR_PTR<mpi>(-EINVAL);
	unsigned int nbits = (unsigned int)buf[0] << 8 | buf[1];
	if (nbits > MAX_EXTERN_MPI_BITS) {
		pr_info("MPI: mpi too large (%u bits)\n", nbits);
		return ERR_PTR<mpi>(-EINVAL);
	}
	unsigned int nbytes = (nbits + 7) / 8;
	if (nbytes + 2 > *ret_nread) {
		pr_info("MPI: mpi larger than buffer nbytes=%u ret_nread=%u\n", nbytes, *ret_nread);
		return ERR_PTR<mpi>(-EINVAL);
	}
	mpi *val = mpi_read_raw_data(buf + 2, nbytes);
	if (!val)
		return ERR_PTR<mpi>(-ENOMEM);
	*ret_nread = nbytes + 2;
	return val;
}

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int mpi_fromstr(mpi *val, const char *str)
{
	int sign = 0;
	if (*str == '-') {
		sign = 1;
		str++;
	}
	if (str[0] == '0' && str[1] == 'x')
		str += 2;

	size_t len = 0;
	while (str[len])
		len++;
	if (len > 16777216) {
		mpi_clear(val);
		return -EINVAL;
	}
	unsigned int nbytes = (unsigned int)((len * 4 + 7) / 8);
	unsigned int nlimbs = (nbytes + 3) / 4;
	if (mpi_grow(val, nlimbs))
		return -ENOMEM;

	// Bytes most significant first; an odd digit count makes the first
	// byte from one digit.
	unsigned int bi = 0;
	size_t pos = 0;
	u8 *bytes = static_cast<u8 *>(kmalloc(nbytes ? nbytes : 1, GFP_KERNEL));
	if (!bytes)
		return -ENOMEM;
	if (len % 2) {
		int d = hex_digit(str[0]);
		if (d < 0)
			goto bad;
		bytes[bi++] = (u8)d;
		pos = 1;
	}
	for (; pos < len; pos += 2) {
		int hi = hex_digit(str[pos]), lo = hex_digit(str[pos + 1]);
		if (hi < 0 || lo < 0)
			goto bad;
		bytes[bi++] = (u8)(hi << 4 | lo);
	}
	pack_bytes(val, bytes, nbytes);
	val->sign = sign;
	kfree_sensitive(bytes);
	return 0;
bad:
	kfree_sensitive(bytes);
	mpi_clear(val);
	return -EINVAL;
}

mpi *mpi_scanval(const char *string)
{
	mpi *a = mpi_alloc(0);
	if (!a)
		return nullptr;
	if (mpi_fromstr(a, string)) {
		mpi_free(a);
		return nullptr;
	}
	mpi_normalize(a);
	return a;
}

int mpi_read_buffer(mpi *a, u8 *buf, unsigned int buf_len, unsigned int *nbytes, int *sign)
{
	if (!buf || !nbytes)
		return -EINVAL;
	if (sign)
		*sign = a->sign;

	unsigned int n = 4u * (unsigned int)a->used_limbs;
	for (int i = a->used_limbs - 1; i >= 0; i--) {
		mpi_limb_t l = a->limbs[i];
		if (l) {
			n -= (unsigned int)__builtin_clz(l) / 8;
			break;
		}
		n -= 4;
	}
	*nbytes = n;
	if (buf_len < n)
		return -EOVERFLOW;
	for (unsigned int i = 0; i < n; i++) {
		unsigned int byte = n - 1 - i; // byte index from the least significant
		buf[i] = (u8)(a->limbs[byte / 4] >> (8 * (byte % 4)));
	}
	return 0;
}

void *mpi_get_buffer(mpi *a, unsigned int *nbytes, int *sign)
{
	if (!nbytes)
		return nullptr;
	unsigned int n = 4u * (unsigned int)a->used_limbs;
	u8 *buf = static_cast<u8 *>(kmalloc(n ? n : 1, GFP_KERNEL));
	if (!buf)
		return nullptr;
	if (mpi_read_buffer(a, buf, n ? n : 1, nbytes, sign)) {
		kfree(buf);
		return nullptr;
	}
	return buf;
}

int mpi_write_to_sgl(mpi *a, scatterlist *sgl, unsigned int nbytes, int *sign)
{
	if (sign)
		*sign = a->sign;
	// The whole limbs must fit, not only the significant bytes.
	const unsigned int limb_bytes = 4u * (unsigned int)a->used_limbs;
	if (nbytes < limb_bytes)
		return -EOVERFLOW;
	int nents = sg_nents_for_len(sgl, nbytes);
	if (nents < 0)
		return -EINVAL;

	sg_miter miter;
	sg_miter_start(&miter, sgl, (unsigned int)nents, MITER_ATOMIC | MITER_TO_SG);
	// Byte k of the output (k < nbytes): zero padding, then the limbs from
	// the top, each big-endian.
	unsigned int k = 0;
	const unsigned int pad = nbytes - limb_bytes;
	while (k < nbytes && sg_miter_next(&miter)) {
		u8 *p = static_cast<u8 *>(miter.addr);
		size_t n = miter.length < nbytes - k ? miter.length : nbytes - k;
		for (size_t i = 0; i < n; i++, k++) {
			if (k < pad) {
				p[i] = 0;
				continue;
			}
			unsigned int byte = nbytes - 1 - k; // from the least significant
			p[i] = (u8)(a->limbs[byte / 4] >> (8 * (byte % 4)));
		}
		miter.consumed = n;
	}
	sg_miter_stop(&miter);
	return 0;
}

mpi *mpi_read_raw_from_sgl(scatterlist *sgl, unsigned int nbytes)
{
	int nents = sg_nents_for_len(sgl, nbytes);
	if (nents < 0)
		return nullptr;

	sg_miter miter;
	sg_miter_start(&miter, sgl, (unsigned int)nents, MITER_ATOMIC | MITER_FROM_SG);
	// Skip the leading zero bytes; the walk stops inside the piece holding
	// the first significant byte, before anything is allocated.
	unsigned int lzeros = 0;
	u8 first = 0;
	while (lzeros < nbytes && sg_miter_next(&miter)) {
		const u8 *p = static_cast<const u8 *>(miter.addr);
		size_t n = miter.length < nbytes - lzeros ? miter.length : nbytes - lzeros;
		size_t x = 0;
		while (x < n && !p[x])
			x++;
		lzeros += (unsigned int)x;
		miter.consumed = x;
		if (x < n) {
			first = p[x];
			break;
		}
	}
	sg_miter_stop(&miter);

	const unsigned int n = nbytes - lzeros;
	if (!n)
		return mpi_alloc(0);
	if ((u64)n * 8 > MAX_EXTERN_MPI_BITS) {
		pr_info("MPI: mpi too large (%u bits)\n", n * 8);
		return nullptr;
	}
	const unsigned int nlimbs = (n + 3) / 4;
	mpi *val = mpi_alloc(nlimbs);
	if (!val)
		return nullptr;
	val->bit_count = n * 8 - (unsigned int)(__builtin_clz(first) - 24);
	val->sign = 0;
	val->used_limbs = (int)nlimbs;

	// The top limb takes the 1 to 4 leftover leading bytes.
	unsigned int z = (4 - n % 4) % 4;
	int j = (int)nlimbs - 1;
	mpi_limb_t limb = 0;
	unsigned int left = n;
	while (left && sg_miter_next(&miter)) {
		const u8 *p = static_cast<const u8 *>(miter.addr);
		size_t len = miter.length < left ? miter.length : left;
		for (size_t i = 0; i < len; i++) {
			limb = limb << 8 | p[i];
			if (++z == 4) {
				val->limbs[j--] = limb;
				limb = 0;
				z = 0;
			}
		}
		left -= (unsigned int)len;
		miter.consumed = len;
	}
	sg_miter_stop(&miter);
	return val;
}

void bytes_negate_be(u8 *p, unsigned int len)
{
	unsigned int i = len;
	while (i > 0 && p[i - 1] == 0)
		i--;
	if (!i)
		return;
	p[i - 1] = (u8)(256 - p[i - 1]);
	for (unsigned int j = 0; j + 1 < i; j++)
		p[j] = (u8)~p[j];
}

int mpi_print(unsigned int format, u8 *buffer, size_t buflen, size_t *nwritten, mpi *a)
{
	size_t dummy;
	if (!nwritten)
		nwritten = &dummy;
	*nwritten = 0;
	const bool negative = a->sign && mpi_cmp_ui(a, 0) != 0;
	unsigned int n;
	u8 *tmp = static_cast<u8 *>(mpi_get_buffer(a, &n, nullptr));
	if (!tmp)
		return -EINVAL;
	int err = 0;
	size_t len = 0;

	switch (format) {
	case mpi_fmt_signed:
	case mpi_fmt_length_prefixed: {
		bool extra = false;
		u8 fill = 0;
		if (negative) {
			bytes_negate_be(tmp, n);
			if (n && !(tmp[0] & 0x80)) {
				extra = true;
				fill = 0xff;
			}
		} else if (n && (tmp[0] & 0x80)) {
			extra = true;
		}
		size_t body = n + extra;
		len = body + (format == mpi_fmt_length_prefixed ? 4 : 0);
		if (!buffer)
			break;
		if (buflen < len) {
			err = -E2BIG;
			break;
		}
		u8 *p = buffer;
		if (format == mpi_fmt_length_prefixed) {
			*p++ = (u8)(body >> 24);
			*p++ = (u8)(body >> 16);
			*p++ = (u8)(body >> 8);
			*p++ = (u8)body;
		}
		if (extra)
			*p++ = fill;
		for (unsigned int i = 0; i < n; i++)
			*p++ = tmp[i];
		break;
	}
	case mpi_fmt_bitcount: {
		if (negative) {
			err = -EINVAL;
			break;
		}
		unsigned int nbits = mpi_get_nbits(a);
		len = 2 + (nbits + 7) / 8;
		if (!buffer)
			break;
		if (buflen < len) {
			err = -E2BIG;
			break;
		}
		buffer[0] = (u8)(nbits >> 8);
		buffer[1] = (u8)nbits;
		for (unsigned int i = 0; i < n; i++)
			buffer[2 + i] = tmp[i];
		break;
	}
	case mpi_fmt_hex: {
		static const char digits[] = "0123456789ABCDEF";
		bool extra = !n || (tmp[0] & 0x80);
		len = (negative ? 1 : 0) + (extra ? 2 : 0) + 2 * (size_t)n + 1;
		if (!buffer)
			break;
		if (buflen < len) {
			err = -E2BIG;
			break;
		}
		u8 *p = buffer;
		if (negative)
			*p++ = '-';
		if (extra) {
			*p++ = '0';
			*p++ = '0';
		}
		for (unsigned int i = 0; i < n; i++) {
			*p++ = (u8)digits[tmp[i] >> 4];
			*p++ = (u8)digits[tmp[i] & 15];
		}
		*p = 0;
		break;
	}
	case mpi_fmt_unsigned:
		len = n;
		if (!buffer)
			break;
		if (buflen < len) {
			err = -E2BIG;
			break;
		}
		for (unsigned int i = 0; i < n; i++)
			buffer[i] = tmp[i];
		break;
	default:
		err = -EINVAL;
	}
	kfree_sensitive(tmp);
	// The length needed is reported even when the buffer is too small.
	if (!err || err == -E2BIG)
		*nwritten = len;
	return err;
}
} // namespace vorix
