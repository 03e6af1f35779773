// UUIDs (RFC 4122 byte order) and GUIDs (first three fields
// little-endian): validation, parsing and random generation. Printing is
// the formatting engine's '%pU'.
#pragma once
#include <vorix/types.h>

namespace vorix {
constexpr int UUID_SIZE = 16;
constexpr int UUID_STRING_LEN = 36;

struct uuid_t {
	u8 b[UUID_SIZE];
};
struct guid_t {
	u8 b[UUID_SIZE];
};

extern const u8 uuid_index[UUID_SIZE];
extern const u8 guid_index[UUID_SIZE];

bool uuid_is_valid(const char *uuid);
int uuid_parse(const char *uuid, uuid_t *u);
int guid_parse(const char *uuid, guid_t *u);
int uuid_text_to_bytes(const char *uuid, u8 b[UUID_SIZE], const u8 ei[UUID_SIZE]);
void generate_random_uuid(unsigned char uuid[UUID_SIZE]);
void generate_random_guid(unsigned char guid[UUID_SIZE]);
void uuid_gen(uuid_t *u);
void guid_gen(guid_t *u);
} // namespace vorix
