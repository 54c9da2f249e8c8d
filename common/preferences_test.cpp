#include "preferences.h"

#include <gtest/gtest.h>
