// The tables of the numerical building blocks (numerical_blocks.h). No R
// header: a kernel.

#include "numerical_blocks.h"

const LogFactorials kLogFactorial;
