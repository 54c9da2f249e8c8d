#include "files.h"

#include <gtest/gtest.h>
