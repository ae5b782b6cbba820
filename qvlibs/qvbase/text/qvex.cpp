#include "text/qvex.h"
