#include "framing.h"

#include <gtest/gtest.h>
