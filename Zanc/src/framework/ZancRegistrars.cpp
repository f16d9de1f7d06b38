// Registrars of the modules whose routines the library does not have yet. Each module's own file
// takes its registrar over (and its line leaves this file) when the module comes.
#include "ZancRegistrars.h"

