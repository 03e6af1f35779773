// Registry of known ASN.1 object identifiers: encoded body to registry
// number, and dotted-decimal printing. Pure functions over constant tables.
#pragma once
#include <vorix/types.h>

namespace vorix {
// Registry numbers 0 to 98 are shared with every user; 99 means unknown.
using oid_number = unsigned int;
constexpr oid_number oid_not_found = 99;

oid_number look_up_OID(const void *data, size_t datasize);
// A complete OBJECT IDENTIFIER (tag, one-byte length, body): 0 with the
// number stored (oid_not_found included), or -EBADMSG.
int parse_OID(const void *data, size_t datasize, oid_number *oid);
// Characters written (without the NUL), -EBADMSG or -ENOBUFS.
int sprint_oid(const void *data, size_t datasize, char *buffer, size_t bufsize);
int sprint_OID(oid_number oid, char *buffer, size_t bufsize);
} // namespace vorix
