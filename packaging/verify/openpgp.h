// OpenPGP read without gpg, for what the gate must know fast and in
// process: the key IDs of a keyring's keys and subkeys, and the key IDs
// that a signature names as its issuer. Nothing here checks a signature:
// gpgv and rpm do that; this only tells whose a signature claims to be.
#ifndef BREVIO_VERIFY_OPENPGP_H
#define BREVIO_VERIFY_OPENPGP_H

#include <stddef.h>
#include <stdint.h>

// TEXT's armoured blocks, one after another, decoded into OUT (up to MAX
// bytes); hex or base64 without armour too, as rpm shows a signature tag.
// The number of bytes written, or 0 where TEXT is none of these.
size_t openpgp_binary(const char *text, size_t size, unsigned char *out, size_t max);

// The whole fingerprints of the primary keys in DATA, in capitals, into
// OUT (up to MAX); the number found, or -1 where DATA is not a run of
// whole packets.
int keyring_fingerprints(const unsigned char *data, size_t size, char (*out)[65], int max);

// The key IDs (the low 64 bits of a v4 fingerprint, the high 64 of a v5
// or v6 one) of every public key and subkey packet in DATA, into IDS (up to
// MAX); the number found, or -1 where DATA is not a run of whole packets.
int keyring_key_ids(const unsigned char *data, size_t size, uint64_t *ids, int max);

// The key IDs that the signature packets in DATA name as their issuers
// (issuer and issuer fingerprint subpackets, hashed or not; a v3
// signature's key ID), into IDS (up to MAX); the number found, or -1 where
// DATA is not a run of whole packets. *UNNAMED counts the signature
// packets that name no issuer the gate can read.
int signature_issuers(const unsigned char *data, size_t size, uint64_t *ids, int max, int *unnamed);

#endif
