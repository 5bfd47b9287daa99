// SPDX-License-Identifier: MIT
// The shared library's translation unit: the three entry points live in the
// static core, which is linked in whole; this file only anchors the target.
#include "ZqHevcParser.h"
