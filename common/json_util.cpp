#include "json_util.h"
