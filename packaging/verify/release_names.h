// The names of the packages that brevio's releases make: what the gates
// take as brevio's by name alone, whatever signed them.
#ifndef BREVIO_VERIFY_RELEASE_NAMES_H
#define BREVIO_VERIFY_RELEASE_NAMES_H

extern const char *const release_names[4];

// Whether NAME is one of them.
bool release_package(const char *name);

#endif
