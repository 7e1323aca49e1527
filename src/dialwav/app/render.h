// SPDX-License-Identifier: MIT
// Deprecated since 1.1: include "dialwav/render/render.h".
#pragma once
#include "dialwav/render/render.h"  // IWYU pragma: export
