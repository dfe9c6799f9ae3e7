// What the trust lookup costs every start: the check of the system's certificate directory
// (/etc/ssl/certs), which opens and reads every file named by subject hash, as the transport does
// once per process before its first request.

#include "Corvane/MatrixApi/SystemTrust.h"

#include <benchmark/benchmark.h>

namespace {

void hashedDirectoryCheck(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(corvane::matrixapi::holdsCertificatesByHash("/etc/ssl/certs"));
}

}  // namespace

BENCHMARK(hashedDirectoryCheck)->Name("trust/hashed_directory_check")->Unit(benchmark::kMillisecond);
