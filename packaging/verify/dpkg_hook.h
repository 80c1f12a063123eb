// dpkg's pre-invoke hook: brevio-verify --dpkg-hook.
#ifndef BREVIO_VERIFY_DPKG_HOOK_H
#define BREVIO_VERIFY_DPKG_HOOK_H

// The gate's decision on the dpkg run that runs the hook, said on standard
// error, with CHECKER run on brevio's archives: 0 to let dpkg go on, 1 to
// stop it before it acts.
int dpkg_hook(const char *checker);

// apt's update hook: each version of brevio's packages in brevio's
// indexes, but the installed one, checked by its digest (PROGRAM
// --announced); those that do not pass get a pin of -1 in
// /etc/apt/preferences.d/brevio-verify.pref, so that apt leaves them out
// and installs the rest. Only ever leaves brevio's packages out: dpkg's
// hook is the gate. Exits 0, whatever it found.
int apt_pins(const char *program);

#endif
