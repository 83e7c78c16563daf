// main() of a folder's test batch: runs the one test source named on the command line.
#include "kvtestmain.h"

int main(int argc, char** argv)
{
    return kvtest::runBatch(argc, argv);
}
