// crc32c: CRC-32C through the cryptographic API's "crc32c" hash, so that a
// faster provider registered there serves every caller. The transform is
// allocated once at start-up and shared; each call keeps its running value
// in its own stack descriptor, so concurrent callers need no lock.
#include <crypto/hash.h>
#include <vorix/bug.h>
#include <vorix/crc32.h>
#include <vorix/err.h>

namespace vorix {
static crypto_shash *crc32c_hash_tfm;

u32 crc32c(u32 crc, const void *address, unsigned int length)
{
	union {
		shash_desc desc;
		u8 bytes[sizeof(shash_desc) + 8];
	} on_stack = {};
	shash_desc *desc = &on_stack.desc;

	desc->tfm = crc32c_hash_tfm;
	*static_cast<u32 *>(shash_desc_ctx(desc)) = crc;
	int err = crypto_shash_update(desc, static_cast<const u8 *>(address), length);
	BUG_ON(err);
	return *static_cast<u32 *>(shash_desc_ctx(desc));
}

// Runs among the "device"-level initialisations.
int libcrc32c_mod_init()
{
	crypto_shash *tfm = crypto_alloc_shash("crc32c", 0, 0);
	if (IS_ERR(tfm))
		return (int)PTR_ERR(tfm);
	crc32c_hash_tfm = tfm;
	return 0;
}
} // namespace vorix
