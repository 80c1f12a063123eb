// SPDX-License-Identifier: MIT
#ifndef BREVIO_REPORT_H
#define BREVIO_REPORT_H

// The whole report: a welcome line and six rows, written with one printf.
// Values, in order: user, host, distro, shell, cpu, kernel, uptime.
// Kept a literal so the compiler checks it against the arguments.
#define REPORT_FORMAT                                                   \
	"\n"                                                            \
	"\033[1m\033[37mwelcome, %s\033[1;31m \xe2\x99\xa5\033[0m\n"    \
	"\n"                                                            \
	"  \033[1;37m\xe2\x80\xa2 \033[1;37mhost\033[0m     %s\n"       \
	"  \033[1;33m\xe2\x80\xa2 \033[1;37mdistro\033[0m   %s\n"       \
	"  \033[1;32m\xe2\x80\xa2 \033[1;37mshell\033[0m    %s\n"       \
	"  \033[1;36m\xe2\x80\xa2 \033[1;37mcpu\033[0m      %s\n"       \
	"  \033[1;34m\xe2\x80\xa2 \033[1;37mkernel\033[0m   %s\n"       \
	"  \033[1;35m\xe2\x80\xa2 \033[1;37muptime\033[0m   %s\n"       \
	"\n"

#endif
