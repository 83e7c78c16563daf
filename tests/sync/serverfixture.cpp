// The meta-object of ServerTestCase, compiled once for every test program that builds on it.
#include "serverfixture.h"

#include "moc_serverfixture.cpp"
