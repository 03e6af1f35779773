// Base64 (RFC 4648, standard alphabet, '=' padding).
#pragma once

namespace vorix {
int base64_encode(const unsigned char *src, int srclen, char *dst);
int base64_decode(const char *src, int srclen, unsigned char *dst);
} // namespace vorix
