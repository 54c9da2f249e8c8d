#include "template_model.h"
