#include "plist.h"

#include <gtest/gtest.h>
