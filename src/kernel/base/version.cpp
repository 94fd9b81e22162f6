// Anchors the kernel library while it has no other translation unit.
#include "kernel/base/version.hpp"
