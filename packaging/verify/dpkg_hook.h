// dpkg's pre-invoke hook: brevio-verify --dpkg-hook.
#ifndef BREVIO_VERIFY_DPKG_HOOK_H
#define BREVIO_VERIFY_DPKG_HOOK_H

// The gate's decision on the dpkg run that runs the hook, said on standard
// error, with CHECKER run on brevio's archives: 0 to let dpkg go on, 1 to
// stop it before it acts.
int dpkg_hook(const char *checker);

#endif
