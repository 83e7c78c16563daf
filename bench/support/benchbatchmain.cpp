// main() of a folder's benchmark batch: runs the one benchmark named on the command line.
#include "kvbatch.h"

int main(int argc, char** argv)
{
    const kvbatch::Runner run = kvbatch::choose(argc, argv, "KV_BENCH_NAME");
    return run ? run(argc, argv) : 2;
}
