// The utility library: every module's public interface.
#pragma once

#include "util/alloc.h"
#include "util/cfgfile.h"
#include "util/hashtab.h"
#include "util/loadfile.h"
#include "util/msg.h"
#include "util/partval.h"
#include "util/rbtree.h"
#include "util/sorts.h"
#include "util/strutil.h"
