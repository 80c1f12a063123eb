// SPDX-License-Identifier: MIT
#include <stdio.h>
#include <stdlib.h>

#include "probes.h"
#include "report.h"

// A probe hands back null only when memory ran out; "%s" must never see it.
static const char *
shown(const char *value)
{
	return value != nullptr ? value : "unknown";
}

int
main(int /*argc*/, char ** /*argv*/)
{
	char *user = get_user();
	char *host = get_hostname();
	char *shell = get_shell();
	char *os = get_os();
	char *kernel = get_kernel();
	char *uptime = get_uptime();
	char *cpu = get_cpu();

	printf(REPORT_FORMAT, shown(user), shown(host), shown(os), shown(shell),
	       shown(cpu), shown(kernel), shown(uptime));

	free(user);
	free(host);
	free(shell);
	free(os);
	free(kernel);
	free(uptime);
	free(cpu);
	return 0;
}
