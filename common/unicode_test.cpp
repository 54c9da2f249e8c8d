#include "unicode.h"

#include <gtest/gtest.h>
