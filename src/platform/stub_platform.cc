// STUB: replaced by the platform implementation.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/fault.h"
#include "platform/file.h"
#include "platform/process.h"
