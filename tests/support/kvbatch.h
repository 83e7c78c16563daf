#pragma once
// A batch: one program holding several test or benchmark sources, each registered before main()
// runs under its name, of which the program runs the one it is named. The name comes first on
// the command line (and is then left out of the arguments the test or benchmark reads), or in
// an environment variable, which ctest sets and the program's own children inherit.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kvbatch {

using Runner = int (*)(int argc, char** argv);

struct Member
{
    std::string name;
    Runner run;
};

inline std::vector<Member>& members()
{
    static std::vector<Member> all;
    return all;
}

struct Entry
{
    Entry(std::string name, Runner run) { members().push_back({std::move(name), run}); }
};

// A source file's name without its folder and extension: tst_paste for .../tst_paste.cpp.
inline std::string sourceName(const char* file)
{
    std::string name = file;
    const std::string::size_type slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// The member named by the first argument (then taken out of argc/argv and put in `variable`
// for the children) or by `variable`; null, with the members listed, when neither names one.
inline Runner choose(int& argc, char** argv, const char* variable)
{
    if (argc > 1) {
        for (const Member& member : members()) {
            if (member.name == argv[1]) {
                ::setenv(variable, argv[1], 1);
                for (int i = 1; i < argc; ++i)
                    argv[i] = argv[i + 1]; // argv[argc] is the terminating null
                --argc;
                return member.run;
            }
        }
    }
    if (const char* named = std::getenv(variable)) {
        for (const Member& member : members()) {
            if (member.name == named)
                return member.run;
        }
    }
    std::fprintf(stderr, "%s: name the one to run (first argument or %s):", argc > 0 ? argv[0] : "batch",
                 variable);
    for (const Member& member : members())
        std::fprintf(stderr, " %s", member.name.c_str());
    std::fprintf(stderr, "\n");
    return nullptr;
}

} // namespace kvbatch
