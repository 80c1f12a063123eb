#include "openpgp.h"

#include "digests.h"

#include <stdlib.h>
#include <string.h>

namespace {

uint32_t be32(const unsigned char *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int hex_value(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

int base64_value(char c)
{
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// Base64 from TEXT to OUT, blanks and line ends skipped, up to '=' or
// END; the bytes written, or -1 on any other character or no room.
long base64_decode(const char *text, const char *end, unsigned char *out, size_t max)
{
  size_t n = 0;
  uint32_t bits = 0;
  int held = 0;
  for (const char *p = text; p < end && *p != '='; p++) {
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
      continue;
    int v = base64_value(*p);
    if (v < 0)
      return -1;
    bits = bits << 6 | uint32_t(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      if (n >= max)
        return -1;
      out[n++] = static_cast<unsigned char>(bits >> held);
    }
  }
  return static_cast<long>(n);
}

const char *find(const char *from, const char *end, const char *what)
{
  size_t length = strlen(what);
  for (const char *p = from; p + length <= end; p++)
    if (memcmp(p, what, length) == 0)
      return p;
  return nullptr;
}

// One packet of DATA at *AT: its tag and body; false at the end or where
// the packet runs past DATA (or uses partial lengths, which no key or
// signature packet may).
bool next_packet(const unsigned char *data, size_t size, size_t *at, int *tag, const unsigned char **body,
                 size_t *length)
{
  size_t p = *at;
  if (p >= size || !(data[p] & 0x80))
    return false;
  unsigned char first = data[p++];
  size_t n;
  if (first & 0x40) {
    *tag = first & 0x3f;
    if (p >= size)
      return false;
    unsigned char o = data[p++];
    if (o < 192) {
      n = o;
    } else if (o < 224) {
      if (p >= size)
        return false;
      n = (size_t(o - 192) << 8) + data[p++] + 192;
    } else if (o == 255) {
      if (size - p < 4)
        return false;
      n = be32(data + p);
      p += 4;
    } else {
      return false;
    }
  } else {
    *tag = (first >> 2) & 0x0f;
    int type = first & 3;
    if (type == 3) {
      n = size - p;
    } else {
      size_t bytes = size_t(1) << type;
      if (size - p < bytes)
        return false;
      n = 0;
      for (size_t i = 0; i < bytes; i++)
        n = n << 8 | data[p++];
    }
  }
  if (n > size - p)
    return false;
  *body = data + p;
  *length = n;
  *at = p + n;
  return true;
}

uint64_t id_of(const unsigned char *bytes)
{
  uint64_t id = 0;
  for (int i = 0; i < 8; i++)
    id = id << 8 | bytes[i];
  return id;
}

void add_id(uint64_t *ids, int max, int *count, uint64_t id)
{
  if (*count < max)
    ids[(*count)++] = id;
}

// The issuers that a run of subpackets names.
void subpacket_issuers(const unsigned char *p, size_t size, uint64_t *ids, int max, int *count)
{
  size_t at = 0;
  while (at < size) {
    size_t n;
    unsigned char o = p[at++];
    if (o < 192) {
      n = o;
    } else if (o < 255) {
      if (at >= size)
        return;
      n = (size_t(o - 192) << 8) + p[at++] + 192;
    } else {
      if (size - at < 4)
        return;
      n = be32(p + at);
      at += 4;
    }
    if (n == 0 || n > size - at)
      return;
    int type = p[at] & 0x7f;
    const unsigned char *value = p + at + 1;
    size_t length = n - 1;
    if (type == 16 && length == 8)
      add_id(ids, max, count, id_of(value));
    else if (type == 33 && length == 21 && value[0] == 4)
      add_id(ids, max, count, id_of(value + 1 + 12));
    else if (type == 33 && length == 33 && (value[0] == 5 || value[0] == 6))
      add_id(ids, max, count, id_of(value + 1));
    at += n;
  }
}

} // namespace

size_t openpgp_binary(const char *text, size_t size, unsigned char *out, size_t max)
{
  const char *end = text + size;
  const char *armour = find(text, end, "-----BEGIN PGP ");
  if (armour) {
    // Each block: its header lines, a blank line, base64, then an
    // optional "=" checksum line and the END line.
    size_t n = 0;
    while (armour) {
      const char *line_end = static_cast<const char *>(memchr(armour, '\n', size_t(end - armour)));
      if (!line_end)
        return 0;
      const char *body = line_end + 1;
      while (body < end && *body != '\n' && !(*body == '\r' && body + 1 < end && body[1] == '\n')) {
        const char *next = static_cast<const char *>(memchr(body, '\n', size_t(end - body)));
        if (!next)
          return 0;
        // A line without ':' is not a header: the base64 begins at once.
        const char *colon = static_cast<const char *>(memchr(body, ':', size_t(next - body)));
        if (!colon)
          break;
        body = next + 1;
      }
      if (body < end && *body == '\r')
        body++;
      if (body < end && *body == '\n')
        body++;
      const char *stop = find(body, end, "-----END PGP ");
      if (!stop)
        return 0;
      // The checksum line begins with '='; base64 padding ends a line.
      const char *data_end = stop;
      for (const char *p = body; p < stop; p++)
        if (*p == '\n' && p + 1 < stop && p[1] == '=') {
          data_end = p + 1;
          break;
        }
      long got = base64_decode(body, data_end, out + n, max - n);
      if (got <= 0)
        return 0;
      n += size_t(got);
      armour = find(stop + 1, end, "-----BEGIN PGP ");
    }
    return n;
  }
  // Hex, as rpm shows a binary tag.
  bool is_hex = size > 0 && size % 2 == 0;
  for (size_t i = 0; is_hex && i < size; i++)
    is_hex = hex_value(text[i]) >= 0;
  if (is_hex) {
    if (size / 2 > max)
      return 0;
    for (size_t i = 0; i < size; i += 2)
      out[i / 2] = static_cast<unsigned char>(hex_value(text[i]) << 4 | hex_value(text[i + 1]));
    return size / 2;
  }
  long got = base64_decode(text, end, out, max);
  return got > 0 ? size_t(got) : 0;
}

namespace {

// The fingerprint of a key packet's BODY into OUT (20 bytes for v4, 32
// for v5 and v6): its length, or 0 for a version that has none here.
size_t fingerprint(const unsigned char *body, size_t length, unsigned char out[32])
{
  // The fingerprint covers the packet's body after a fixed frame:
  // 0x99 and a 2-byte length for v4, 0x9a or 0x9b and 4 bytes for v5, v6.
  bool v4 = body[0] == 4;
  if ((!v4 && body[0] != 5 && body[0] != 6) || (v4 && length > 0xffff))
    return 0;
  size_t frame = v4 ? 3 : 5;
  unsigned char *framed = static_cast<unsigned char *>(malloc(frame + length));
  if (!framed)
    return 0;
  if (v4) {
    framed[0] = 0x99;
    framed[1] = static_cast<unsigned char>(length >> 8);
    framed[2] = static_cast<unsigned char>(length);
  } else {
    framed[0] = body[0] == 5 ? 0x9a : 0x9b;
    for (int i = 0; i < 4; i++)
      framed[1 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
  }
  memcpy(framed + frame, body, length);
  if (v4)
    sha1(framed, frame + length, out);
  else
    sha256(framed, frame + length, out);
  free(framed);
  return v4 ? 20 : 32;
}

} // namespace

int keyring_fingerprints(const unsigned char *data, size_t size, char (*out)[65], int max)
{
  size_t at = 0;
  int count = 0, tag;
  const unsigned char *body;
  size_t length;
  while (at < size) {
    if (!next_packet(data, size, &at, &tag, &body, &length))
      return -1;
    if (tag != 6 || length < 1)
      continue;
    unsigned char fpr[32];
    size_t n = fingerprint(body, length, fpr);
    if (n && count < max) {
      hex(fpr, n, out[count]);
      for (char *c = out[count]; *c; c++)
        if (*c >= 'a' && *c <= 'f')
          *c = char(*c - 'a' + 'A');
      count++;
    }
  }
  return count;
}

int keyring_key_ids(const unsigned char *data, size_t size, uint64_t *ids, int max)
{
  size_t at = 0;
  int count = 0, tag;
  const unsigned char *body;
  size_t length;
  while (at < size) {
    if (!next_packet(data, size, &at, &tag, &body, &length))
      return -1;
    if ((tag != 6 && tag != 14) || length < 1)
      continue;
    unsigned char fpr[32];
    size_t n = fingerprint(body, length, fpr);
    // The key ID: a v4 fingerprint's low 64 bits, a v5 or v6 one's high.
    if (n == 20)
      add_id(ids, max, &count, id_of(fpr + 12));
    else if (n == 32)
      add_id(ids, max, &count, id_of(fpr));
  }
  return count;
}

int signature_issuers(const unsigned char *data, size_t size, uint64_t *ids, int max, int *unnamed)
{
  size_t at = 0;
  int count = 0, tag;
  *unnamed = 0;
  const unsigned char *body;
  size_t length;
  while (at < size) {
    if (!next_packet(data, size, &at, &tag, &body, &length))
      return -1;
    if (tag != 2)
      continue;
    int before = count;
    if (length < 1) {
    } else if (body[0] == 3 && length >= 15) {
      add_id(ids, max, &count, id_of(body + 7));
    } else if (body[0] == 4 && length >= 6) {
      size_t hashed = size_t(body[4]) << 8 | body[5];
      if (6 + hashed + 2 > length)
        continue;
      subpacket_issuers(body + 6, hashed, ids, max, &count);
      size_t unhashed = size_t(body[6 + hashed]) << 8 | body[7 + hashed];
      if (8 + hashed + unhashed <= length)
        subpacket_issuers(body + 8 + hashed, unhashed, ids, max, &count);
    } else if ((body[0] == 5 || body[0] == 6) && length >= 8) {
      size_t hashed = be32(body + 4);
      if (hashed > length - 8 || length - 8 - hashed < 4)
        continue;
      subpacket_issuers(body + 8, hashed, ids, max, &count);
      size_t unhashed = be32(body + 8 + hashed);
      if (unhashed <= length - 12 - hashed)
        subpacket_issuers(body + 12 + hashed, unhashed, ids, max, &count);
    }
    if (count == before)
      ++*unnamed;
  }
  return count;
}
