#include "qvex.h"
