// The run sequence, which a thin main calls.
#ifndef SNIPSEC_H
#define SNIPSEC_H

int run_snipsec(int argc, char *argv[]);

#endif
