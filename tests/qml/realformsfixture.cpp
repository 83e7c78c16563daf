// The meta-object of FormsFixture, compiled once for every record-page test program.
#include "realformsfixture.h"

#include "moc_realformsfixture.cpp"
