// Random version-4 UUIDs and GUIDs from the kernel's generator.
#include <vorix/uuid.h>
#include <vorix/random.h>

namespace vorix {
void generate_random_uuid(unsigned char uuid[UUID_SIZE])
{
	get_random_bytes(uuid, UUID_SIZE);
	uuid[6] = (uuid[6] & 0x0F) | 0x40; // version 4
	uuid[8] = (uuid[8] & 0x3F) | 0x80; // RFC 4122 variant
}

void generate_random_guid(unsigned char guid[UUID_SIZE])
{
	get_random_bytes(guid, UUID_SIZE);
	guid[7] = (guid[7] & 0x0F) | 0x40;
	guid[8] = (guid[8] & 0x3F) | 0x80;
}

void uuid_gen(uuid_t *u) { generate_random_uuid(u->b); }
void guid_gen(guid_t *u) { generate_random_guid(u->b); }
} // namespace vorix
