// QvHashTable against std::unordered_map<std::string, void*> on the same keys
// in the same run: inserting every key into a fresh table, and looking every
// key up (in a shuffled order) in a full one. Both are sized for the key count
// up front, as the suite sizes its tables. Rounds of each side are taken in
// turns with the other's (the main is in qvstring_bench.cpp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvbench_support.h"
#include "text/qvhashtable.h"

namespace {

// Keys shaped like the upload engine's: a letter and 16 hexadecimal digits,
// spread by a mixing function so that neighbours share no prefix pattern.
const std::vector<std::string>& Keys(size_t count) {
    static std::map<size_t, std::unique_ptr<std::vector<std::string>>> cache;
    auto& keys = cache[count];
    if (!keys) {
        keys = std::make_unique<std::vector<std::string>>();
        keys->reserve(count);
        char text[32];
        for (uint64_t i = 0; i < count; i++) {
            uint64_t z = i + 0x9E3779B97F4A7C15ull;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            snprintf(text, sizeof(text), "f%016llx", static_cast<unsigned long long>(z));
            keys->emplace_back(text);
        }
    }
    return *keys;
}

// The same keys in a shuffled order, for lookups.
const std::vector<std::string>& ShuffledKeys(size_t count) {
    static std::map<size_t, std::unique_ptr<std::vector<std::string>>> cache;
    auto& keys = cache[count];
    if (!keys) {
        keys = std::make_unique<std::vector<std::string>>(Keys(count));
        std::shuffle(keys->begin(), keys->end(), std::mt19937_64(42));
    }
    return *keys;
}

void BM_QvHashTableInsert(benchmark::State& state) {
    const auto& keys = Keys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        QvHashTable table(static_cast<int32_t>(keys.size()), nullptr);
        for (const std::string& key : keys) {
            table.Insert(key.c_str(), const_cast<std::string*>(&key));
        }
        benchmark::DoNotOptimize(table.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_StdUnorderedMapInsert(benchmark::State& state) {
    const auto& keys = Keys(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, void*> map;
        map.reserve(keys.size());
        for (const std::string& key : keys) {
            map.emplace(key, const_cast<std::string*>(&key));
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

void BM_QvHashTableLookup(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const auto& keys = Keys(count);
    const auto& probes = ShuffledKeys(count);
    QvHashTable table(static_cast<int32_t>(count), nullptr);
    for (const std::string& key : keys) {
        table.Insert(key.c_str(), const_cast<std::string*>(&key));
    }
    int64_t found = 0;
    for (auto _ : state) {
        for (const std::string& probe : probes) {
            void* value;
            found += table.Lookup(probe.c_str(), &value);
            benchmark::DoNotOptimize(value);
        }
    }
    if (found != state.iterations() * static_cast<int64_t>(count)) {
        state.SkipWithError("a key was not found");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_StdUnorderedMapLookup(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const auto& keys = Keys(count);
    const auto& probes = ShuffledKeys(count);
    std::unordered_map<std::string, void*> map;
    map.reserve(count);
    for (const std::string& key : keys) {
        map.emplace(key, const_cast<std::string*>(&key));
    }
    int64_t found = 0;
    for (auto _ : state) {
        for (const std::string& probe : probes) {
            auto it = map.find(probe);
            found += it != map.end();
            benchmark::DoNotOptimize(it);
        }
    }
    if (found != state.iterations() * static_cast<int64_t>(count)) {
        state.SkipWithError("a key was not found");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

constexpr int64_t kOneMillion = 1000000;
constexpr int64_t kTenMillion = 10000000;

BENCHMARK(BM_QvHashTableInsert)->Arg(kOneMillion)->Arg(kTenMillion)->Apply(qvbench::FiveRounds);
BENCHMARK(BM_StdUnorderedMapInsert)
    ->Arg(kOneMillion)
    ->Arg(kTenMillion)
    ->Apply(qvbench::FiveRounds);
BENCHMARK(BM_QvHashTableLookup)->Arg(kOneMillion)->Arg(kTenMillion)->Apply(qvbench::FiveRounds);
BENCHMARK(BM_StdUnorderedMapLookup)
    ->Arg(kOneMillion)
    ->Arg(kTenMillion)
    ->Apply(qvbench::FiveRounds);

}  // namespace
