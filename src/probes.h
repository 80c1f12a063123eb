// SPDX-License-Identifier: MIT
#ifndef BREVIO_PROBES_H
#define BREVIO_PROBES_H

// Every function here returns owned text: a NUL-terminated heap string that
// the caller frees. The result is null only when memory ran out.

/* fallback */
char *dup_or_unknown(const char *text);

/* identity */
char *get_user(void);
char *get_hostname(void);
char *get_shell(void);
char *hostname_with_limit(long limit);

/* kernel */
char *get_kernel(void);

/* distribution */
char *get_os(void);
char *os_from_file(const char *path);

/* uptime */
char *get_uptime(void);
char *uptime_from_file(const char *path);

/* cpu */
char *get_cpu(void);
char *cpu_from_file(const char *path);

#endif
