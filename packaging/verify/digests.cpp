/*
 * Computes SHA-1, SHA-256 and SHA-512 over one contiguous buffer and writes digests as hex text.
 * Each digest function starts from fixed state words, folds the input in block by block, and
 * writes the state out big endian; nothing is kept between calls, so the whole input must be given
 * at once. The two digests with 64-byte blocks share one padding routine, while SHA-512 pads for
 * itself because its blocks and length field are twice as large. The gate in dpkg_hook.cpp maps an
 * archive, runs all three over it and compares the hex text with the hashes of apt's indexes.
 */
#include "digests.h"

#include <string.h>

namespace {

// N must be 1 to 31 here and in rotr: with 0 the other shift would be by 32, the full width, which
// C++ leaves undefined. The callers pass constants within that range.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
uint32_t be32(const unsigned char *p)
{
  // The casts come before the shifts because a bare unsigned char is promoted to int, where a top
  // byte of 0x80 or more shifted by 24 would not fit.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Both digests pad alike: a 1 bit, zeros, then the length in bits, big
// endian, to a whole number of 64-byte blocks. BLOCK takes each block.
template <typename Block>
void padded_blocks(const unsigned char *data, size_t size, Block block)
{
  size_t whole = size / 64 * 64;
  for (size_t i = 0; i < whole; i += 64)
    block(data + i);
  // Room for two blocks, zeroed here so that the padding between the 0x80 byte and the length
  // needs no further writing.
  unsigned char tail[128] = {};
  size_t rest = size - whole;
  memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8 length bytes must fit behind the remainder: with 55 bytes left, 55 + 9
  // is 64 and one block is enough; with 56 left it takes a second. An empty input still yields one
  // block.
  size_t end = rest + 1 + 8 <= 64 ? 64 : 128;
  // Widened before multiplying, so that a 32-bit size_t does not wrap for inputs of 512 MiB and
  // more.
  uint64_t bits = uint64_t(size) * 8;
  for (int i = 0; i < 8; i++)
    tail[end - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  block(tail);
  if (end == 128)
    block(tail + 64);
}

// Round i reads entry i, so the order matters as much as the values.
const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint64_t sha512_k[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

} // namespace

void sha1(const unsigned char *data, size_t size, unsigned char out[20])
{
  uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  // The state is captured by reference: padded_blocks takes its callable by value, and each call
  // must go on from the state that the block before it left.
  padded_blocks(data, size, [&h](const unsigned char *b) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
      w[i] = be32(b + 4 * i);
    // Each word depends on words up to 16 places back, so the first 16 must be loaded from the
    // block beforehand.
    for (int i = 16; i < 80; i++)
      w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
      uint32_t f, k;
      if (i < 20) {
        f = (bb & c) | (~bb & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = bb ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (bb & c) | (bb & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = bb ^ c ^ d;
        k = 0xca62c1d6;
      }
      // Needs all five old values, so it is computed before the shifts below, which run from e up
      // to a so that no value is overwritten before it is copied.
      uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(bb, 30);
      bb = a;
      a = t;
    }
    h[0] += a;
    h[1] += bb;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  });
  // Most significant byte first: byte 5 is h[1] >> 16, the second byte of the second word.
  for (int i = 0; i < 20; i++)
    out[i] = static_cast<unsigned char>(h[i / 4] >> (24 - 8 * (i % 4)));
}

void sha256(const unsigned char *data, size_t size, unsigned char out[32])
{
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  padded_blocks(data, size, [&h](const unsigned char *b) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
      w[i] = be32(b + 4 * i);
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    memcpy(v, h, sizeof v);
    for (int i = 0; i < 64; i++) {
      uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      // The sums wrap modulo 2^32, as the digest requires; unsigned arithmetic guarantees it.
      uint32_t t1 = v[7] + s1 + ch + sha256_k[i] + w[i];
      uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      // Moves the eight working words down one place. What was v[3] is then in v[4], where t1 is
      // added, and v[0] is free for its new value; s1, ch, s0 and maj must therefore be taken
      // before the move.
      memmove(v + 1, v, 7 * sizeof v[0]);
      v[4] += t1;
      v[0] = t1 + s0 + maj;
    }
    for (int i = 0; i < 8; i++)
      h[i] += v[i];
  });
  for (int i = 0; i < 32; i++)
    out[i] = static_cast<unsigned char>(h[i / 4] >> (24 - 8 * (i % 4)));
}

void sha512(const unsigned char *data, size_t size, unsigned char out[64])
{
  uint64_t h[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                   0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  // Held in a variable because the loop and the tail below both call it.
  auto block = [&h](const unsigned char *b) {
    uint64_t w[80];
    for (int i = 0; i < 16; i++) {
      w[i] = 0;
      for (int j = 0; j < 8; j++)
        w[i] = w[i] << 8 | b[8 * i + j];
    }
    for (int i = 16; i < 80; i++) {
      uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
      uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint64_t v[8];
    memcpy(v, h, sizeof v);
    for (int i = 0; i < 80; i++) {
      uint64_t s1 = rotr64(v[4], 14) ^ rotr64(v[4], 18) ^ rotr64(v[4], 41);
      uint64_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      uint64_t t1 = v[7] + s1 + ch + sha512_k[i] + w[i];
      uint64_t s0 = rotr64(v[0], 28) ^ rotr64(v[0], 34) ^ rotr64(v[0], 39);
      uint64_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      memmove(v + 1, v, 7 * sizeof v[0]);
      v[4] += t1;
      v[0] = t1 + s0 + maj;
    }
    for (int i = 0; i < 8; i++)
      h[i] += v[i];
  };
  // 128-byte blocks, the length in 128 bits at the end.
  size_t whole = size / 128 * 128;
  for (size_t i = 0; i < whole; i += 128)
    block(data + i);
  unsigned char tail[256] = {};
  size_t rest = size - whole;
  memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  // The same choice with 17 bytes to fit, 0x80 and a 16-byte length: a remainder of 111 bytes
  // fills one block exactly, 112 needs two.
  size_t end = rest + 1 + 16 <= 128 ? 128 : 256;
  uint64_t bits = uint64_t(size) * 8;
  // Writes only the low 8 bytes of the 16-byte length; the upper 8 stay zero from the tail's
  // initialisation, which is right for every size below 2^61 bytes.
  for (int i = 0; i < 8; i++)
    tail[end - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  block(tail);
  if (end == 256)
    block(tail + 128);
  for (int i = 0; i < 64; i++)
    out[i] = static_cast<unsigned char>(h[i / 8] >> (56 - 8 * (i % 8)));
}

void hex(const unsigned char *digest, size_t size, char *out)
{
  // Lower case matters to callers: the gate lowers the index's hashes and compares them with this
  // text by strcmp.
  const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; i++) {
    // High half first, each byte always two digits: 0x0a becomes "0a".
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  out[2 * size] = '\0';
}
