// The digests that fingerprints, rpm headers and Debian's indexes are
// made with, over bytes held in memory.
#ifndef BREVIO_VERIFY_DIGESTS_H
#define BREVIO_VERIFY_DIGESTS_H

#include <stddef.h>
#include <stdint.h>

void sha1(const unsigned char *data, size_t size, unsigned char out[20]);
void sha256(const unsigned char *data, size_t size, unsigned char out[32]);
void sha512(const unsigned char *data, size_t size, unsigned char out[64]);
// DIGEST in lower-case hex, NUL-terminated, into OUT (2 * SIZE + 1 bytes).
void hex(const unsigned char *digest, size_t size, char *out);

#endif
