/*
 * Passes the command line unchanged to run_snipsec, whose result becomes the process's exit
 * status.
 */
#include "snipsec.h"

int
main(int argc, char *argv[])
{
	return run_snipsec(argc, argv);
}
