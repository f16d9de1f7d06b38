#pragma once
// The particle property views live with the structured arrays they read.
#include "Ky/particles/KyStructuredArrays.h"
