/*
 * The program's entry point: hands the arguments to the shell and exits with its result.
 */
#include "shell.h"

int main(int argc, char** argv) { return trevla::shell::run(argc, argv); }
