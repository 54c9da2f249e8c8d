#include "process.h"

#include <gtest/gtest.h>
