// SPDX-License-Identifier: MIT
#ifndef BREVIO_ANDROID_PASSWD_H
#define BREVIO_ANDROID_PASSWD_H

#include <pwd.h>
#include <sys/types.h>

// Android's user database knows nothing of Termux: these fit the entry to
// the app's prefix before the identity probes read it.
struct passwd *android_polyfill_getpwuid(uid_t uid);
void android_setup_pwd(struct passwd *pw);

#endif
