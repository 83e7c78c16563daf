#pragma once
// A benchmark's entry point: KV_BENCH_MAIN(bench_x) { ... } in place of main(). A program of its
// own has main(); a folder's benchmark batch (KV_BENCH_BATCH, kv_add_bench) registers the body
// under the benchmark's name, and the batch's main (benchbatchmain.cpp) runs the one it is named
// (first argument, or KV_BENCH_NAME).

#include "kvbatch.h"

#ifdef KV_BENCH_BATCH
#define KV_BENCH_MAIN(name)                                                                        \
    static int kvBenchMain_##name(int argc, char** argv);                                          \
    static const kvbatch::Entry kvBenchEntry_##name(#name, kvBenchMain_##name);                    \
    static int kvBenchMain_##name(int argc, char** argv)
#else
#define KV_BENCH_MAIN(name) int main(int argc, char** argv)
#endif
