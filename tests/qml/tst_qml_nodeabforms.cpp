// The as-built node pages in Qt Quick Test, inside the real main window, over the real
// model on generated format-1 projects. Only the project server is faked.
#include "kvtestmain.h"
#include "realformsfixture.h"

KV_QUICK_TEST_MAIN_WITH_SETUP(tst_qml_nodeabforms, Setup)
