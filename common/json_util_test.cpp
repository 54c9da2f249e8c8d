#include "json_util.h"

#include <gtest/gtest.h>
