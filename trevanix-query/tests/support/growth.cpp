// The counting global operator new of this test binary.
#include "support/counting_operator_new.hpp"
